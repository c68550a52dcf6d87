/*
 * Opens HTTP or HTTPS connections to upstream model services and streams their responses back in
 * pieces. open parses the URL and resolves the host unless it is a literal address. It then
 * connects, adding TLS with SNI and host-name checks for https, and exchange sends the request and
 * reads only the response head. The returned Handle shares a Connection whose read_some pulls the
 * body chunk by chunk; destroying the Handle or calling the on_connection canceller closes the
 * socket on the connection's executor. Timeouts come from the request: connect, then header, then
 * an idle timer restarted on each read.
 */
#include "gateway/upstream_client.h"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace veyra::gateway {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Completion handlers return the error code in a tuple instead of throwing, so each step maps its
// own failure to a 502 or a 504.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::optional<Url> parse_url(const std::string& url) {
  Url u;
  std::string rest;
  if (url.rfind("https://", 0) == 0) {
    u.tls = true;
    rest = url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (!u.target.empty() && u.target.front() == '?') u.target = "/" + u.target;
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') u.port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) u.port = authority.substr(colon + 1);
  }
  if (u.port.empty()) u.port = u.tls ? "443" : "80";
  // Capping the port at five digits keeps std::stoi in range; the value must then lie between 1
  // and 65535.
  if (u.port.size() > 5) return std::nullopt;
  for (char c : u.port)
    if (c < '0' || c > '9') return std::nullopt;
  if (const int p = std::stoi(u.port); p < 1 || p > 65535) return std::nullopt;
  if (u.host.empty()) return std::nullopt;
  return u;
}

// Appends chunks until read_some reports the end. The size check runs after each append, so the
// string can pass the limit by up to one chunk before 502 is returned.
asio::awaitable<Result<std::string>> UpstreamResponse::read_all(std::size_t limit) {
  std::string all;
  for (;;) {
    auto r = co_await read_some();
    if (!r) co_return r.error();
    if (!r.value()) break;
    all += *r.value();
    if (all.size() > limit) co_return fail(502, "上游服务的回答过大");
  }
  co_return all;
}

namespace {

template <class Stream>
class Connection : public UpstreamResponse, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  template <class... Args>
  explicit Connection(std::chrono::milliseconds idle, Args&&... args)
      : stream_(std::forward<Args>(args)...), idle_(idle) {
    // The parser has no body limit; the caller bounds the size, as read_all does.
    parser_.body_limit(boost::none);
  }

  Stream& stream() { return stream_; }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
  beast::flat_buffer& buffer() { return buf_; }
  http::response_parser<http::buffer_body>& parser() { return parser_; }
  void set_head(int status, std::string ct) {
    status_ = status;
    content_type_ = std::move(ct);
  }

  // The body is parsed straight into a 16 KiB stack buffer, and the bytes read are its size minus
  // the part left unfilled.
  asio::awaitable<Result<std::optional<std::string>>> read_some() override {
    std::array<char, 16384> tmp;
    for (;;) {
      if (parser_.is_done() || closed_) co_return std::optional<std::string>{};
      parser_.get().body().data = tmp.data();
      parser_.get().body().size = tmp.size();
      // The idle timer restarts before every read, so a slow but steady stream does not time out.
      lowest().expires_after(idle_);
      auto [ec, n] = co_await http::async_read_some(stream_, buf_, parser_, tuple_awaitable);
      std::size_t got = tmp.size() - parser_.get().body().size;
      // need_buffer only means the 16 KiB buffer filled up, so it counts as success.
      if (ec == http::error::need_buffer) ec = {};
      // An error with no bytes read is a normal end only when the parser holds a complete message.
      // Otherwise the connection is marked closed, and a timeout answers 504 while anything else
      // answers 502.
      if (ec && got == 0) {
        if (ec == http::error::end_of_stream || ec == asio::ssl::error::stream_truncated) {
          if (parser_.is_done()) co_return std::optional<std::string>{};
        }
        closed_ = true;
        if (ec == beast::error::timeout) co_return fail(504, "上游服务响应超时");
        co_return fail(502, "上游服务连接中断");
      }
      // A read that made progress without body bytes, such as one that parsed only chunk framing,
      // loops again.
      if (got > 0) co_return std::optional<std::string>{std::string(tmp.data(), got)};
    }
  }

  // Closing is posted to the connection's executor instead of running in the caller's context. The
  // captured shared pointer keeps the connection alive until the posted work runs, and shutdown
  // errors are ignored.
  void cancel() override {
    auto self = this->shared_from_this();
    asio::post(lowest().get_executor(), [self] {
      self->closed_ = true;
      beast::error_code ec;
      self->lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
      self->lowest().close();
    });
  }

 private:
  Stream stream_;
  beast::flat_buffer buf_;
  http::response_parser<http::buffer_body> parser_;
  std::chrono::milliseconds idle_;
  bool closed_ = false;
};

// Holds a shared connection so that cancel() can outlive the caller's handle safely.
template <class Stream>
class Handle : public UpstreamResponse {
 public:
  // Status and content type are copied once, after exchange has read the head.
  explicit Handle(std::shared_ptr<Connection<Stream>> c) : c_(std::move(c)) {
    status_ = c_->status();
    content_type_ = c_->content_type();
  }
  ~Handle() override {
    beast::error_code ec;
    // Closing on destruction ends an upstream request the client no longer wants.
    c_->cancel();
  }
  asio::awaitable<Result<std::optional<std::string>>> read_some() override { return c_->read_some(); }
  void cancel() override { c_->cancel(); }

 private:
  std::shared_ptr<Connection<Stream>> c_;
};

// Connection: close means the server ends the stream after its reply, and read_some treats that
// end as normal once the message is complete.
http::request<http::string_body> build_request(const Url& u, const UpstreamRequest& r) {
  http::request<http::string_body> req;
  req.method(http::string_to_verb(r.method));
  req.target(u.target);
  req.version(11);
  bool default_port = (u.tls && u.port == "443") || (!u.tls && u.port == "80");
  // A host that contains ':' is IPv6 and is put back in brackets; the port is written only when it
  // is not the scheme's default.
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  req.set(http::field::host, default_port ? host : host + ":" + u.port);
  req.set(http::field::user_agent, "veyra-backend");
  req.set(http::field::connection, "close");
  // Caller headers are set after the defaults, so they replace the same fields.
  for (auto& [k, v] : r.headers) req.set(k, v);
  // A POST always gets a body and a Content-Length, even when empty (Content-Length: 0).
  if (!r.body.empty() || r.method == "POST") {
    req.body() = r.body;
    req.prepare_payload();
  }
  return req;
}

template <class Stream>
asio::awaitable<Result<std::unique_ptr<UpstreamResponse>>> exchange(std::shared_ptr<Connection<Stream>> c,
                                                                    const Url& u,
                                                                    const UpstreamRequest& r) {
  auto req = build_request(u, r);
  // header_timeout covers both writing the request and reading the response head; read_some then
  // switches to the idle timeout.
  c->lowest().expires_after(r.header_timeout);
  auto [wec, wn] = co_await http::async_write(c->stream(), req, tuple_awaitable);
  if (wec) co_return fail(502, "无法连接上游模型服务");
  auto [hec, hn] = co_await http::async_read_header(c->stream(), c->buffer(), c->parser(), tuple_awaitable);
  if (hec) {
    if (hec == beast::error::timeout) co_return fail(504, "上游模型服务响应超时");
    co_return fail(502, "上游模型服务没有返回有效的响应");
  }
  auto& msg = c->parser().get();
  // The head is stored before the Handle is made because its constructor copies status and content
  // type.
  c->set_head(static_cast<int>(msg.result_int()), std::string(msg[http::field::content_type]));
  co_return std::unique_ptr<UpstreamResponse>(std::make_unique<Handle<Stream>>(std::move(c)));
}

}  // namespace

// Peers are verified against the system's default certificate paths.
UpstreamClient::UpstreamClient() : tls_(std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client)) {
  tls_->set_default_verify_paths();
  tls_->set_verify_mode(asio::ssl::verify_peer);
}
UpstreamClient::~UpstreamClient() = default;

asio::awaitable<Result<std::unique_ptr<UpstreamResponse>>> UpstreamClient::open(UpstreamRequest r) {
  auto url = parse_url(r.url);
  if (!url) co_return fail(502, "上游模型服务地址无效");
  auto ex = co_await asio::this_coro::executor;
  // A literal address needs no resolver round trip (the resolver runs on its own thread).
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code aec;
  // A host that parses as an IP address is used directly. Otherwise it is resolved, and every
  // resolved endpoint is offered to async_connect, which tries them in order.
  auto literal = asio::ip::make_address(url->host, aec);
  if (!aec) {
    // std::stoi stays in range here because parse_url checked the port.
    endpoints.emplace_back(literal, static_cast<unsigned short>(std::stoi(url->port)));
  } else {
    tcp::resolver resolver(ex);
    auto [rec, found] = co_await resolver.async_resolve(url->host, url->port, tuple_awaitable);
    if (rec) co_return fail(502, "无法解析上游模型服务地址");
    for (const auto& e : found) endpoints.push_back(e.endpoint());
  }

  if (!url->tls) {
    auto c = std::make_shared<Connection<beast::tcp_stream>>(r.idle_timeout, ex);
    // The canceller holds only a weak pointer, so it neither keeps the connection alive nor acts
    // once it is gone. It is handed over before connecting, so the caller can abort the connect
    // too.
    if (r.on_connection) r.on_connection([w = std::weak_ptr(c)] { if (auto s = w.lock()) s->cancel(); });
    c->lowest().expires_after(r.connect_timeout);
    auto [cec, ep] = co_await c->lowest().async_connect(endpoints, tuple_awaitable);
    if (cec) co_return fail(502, "无法连接上游模型服务");
    co_return co_await exchange(c, *url, r);
  }
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  auto c = std::make_shared<Connection<TlsStream>>(r.idle_timeout, ex, *tls_);
  if (r.on_connection) r.on_connection([w = std::weak_ptr(c)] { if (auto s = w.lock()) s->cancel(); });
  // SNI carries the host name in the handshake, and host_name_verification checks the certificate
  // against the same name.
  if (!SSL_set_tlsext_host_name(c->stream().native_handle(), url->host.c_str()))
    co_return fail(502, "无法连接上游模型服务");
  c->stream().set_verify_callback(asio::ssl::host_name_verification(url->host));
  // The timer is not reset before the handshake, so connect_timeout covers connecting and the TLS
  // handshake together.
  c->lowest().expires_after(r.connect_timeout);
  auto [cec, ep] = co_await c->lowest().async_connect(endpoints, tuple_awaitable);
  if (cec) co_return fail(502, "无法连接上游模型服务");
  auto [hec] = co_await c->stream().async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
  if (hec) co_return fail(502, "与上游模型服务的安全连接失败");
  co_return co_await exchange(c, *url, r);
}

}  // namespace veyra::gateway
