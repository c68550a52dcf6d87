/*
 * Blocking HTTP/1.1 client built on Boost.Beast with its own io_context. request and raw build a
 * request with make_request and full_path, then pass it to send, which reads the whole response
 * into an HttpResponse and parses its body as JSON. stream sends a request and returns once the
 * header arrives, handing its own socket to a StreamingResponse whose body is read piece by piece
 * with next. With keep-alive on, one connection and read buffer carry over between send calls;
 * otherwise each request connects anew and the connection is shut down after the response.
 */
#include "support/http_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <stdexcept>

namespace veyra::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// Returns -1 for a non-object body, a missing field or a non-integer code, so a body that failed
// to parse (a discarded value) also gives -1.
int HttpResponse::code() const {
  if (json_body.is_object() && json_body.contains("code") && json_body["code"].is_number_integer())
    return json_body["code"].get<int>();
  return -1;
}
std::string HttpResponse::message() const {
  if (json_body.is_object() && json_body.contains("message") && json_body["message"].is_string())
    return json_body["message"].get<std::string>();
  return {};
}
const json& HttpResponse::data() const {
  // A static null lets callers always get a valid reference, even when the body has no "data"
  // member.
  static const json null_json;
  if (json_body.is_object() && json_body.contains("data")) return json_body["data"];
  return null_json;
}
std::string HttpResponse::header(const std::string& n) const {
  auto it = headers.find(n);
  return it == headers.end() ? std::string() : it->second;
}

// Names are lower-cased so header() lookups ignore the server's casing; a repeated field keeps
// only its last value.
static std::map<std::string, std::string> header_map(const bhttp::fields& f) {
  std::map<std::string, std::string> out;
  for (auto& h : f) {
    std::string name(h.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out[name] = std::string(h.value());
  }
  return out;
}

// Sets SO_RCVTIMEO and SO_SNDTIMEO so blocking reads and writes fail after t instead of waiting
// forever; only whole seconds are used.
static void set_timeouts(tcp::socket& s, std::chrono::seconds t) {
  timeval tv{static_cast<time_t>(t.count()), 0};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

HttpClient::HttpClient(std::string host, uint16_t port)
    : host_(std::move(host)), port_(port), io_(std::make_unique<asio::io_context>()) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;

// rfind(root, 0) is a prefix test: "/auth/login" becomes "/api/v1/auth/login", while "/api/v2/x"
// and "/app-version.json" pass unchanged.
std::string HttpClient::full_path(const std::string& path) {
  for (const char* root : {"/api/", "/v1/", "/releases/", "/app-version.json"})
    if (path.rfind(root, 0) == 0) return path;
  return "/api/v1" + path;
}

// Uses the client's shared io_context; make_address takes a literal IP, so host_ is never resolved
// as a name. no_delay sends small requests without delay.
tcp::socket HttpClient::connect() {
  tcp::socket s(*io_);
  s.connect(tcp::endpoint(asio::ip::make_address(host_), port_));
  s.set_option(tcp::no_delay(true));
  set_timeouts(s, timeout_);
  return s;
}

static bhttp::request<bhttp::string_body> make_request(const std::string& method, const std::string& target,
                                                         const std::string& host) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(bhttp::field::host, host);
  req.set(bhttp::field::user_agent, "veyra-test");
  return req;
}

// At most two attempts. The second happens only when a reused keep-alive connection fails, because
// the server may have closed it while idle; a failure on a fresh connection throws.
HttpResponse HttpClient::send(bhttp::request<bhttp::string_body>& req) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool reused = keep_alive_ && conn_ && conn_->is_open();
    if (!reused) {
      conn_ = std::make_unique<tcp::socket>(connect());
      // Bytes left over from the old connection would otherwise be parsed as the start of the new
      // response.
      buf_.clear();
    }
    req.keep_alive(keep_alive_);
    req.prepare_payload();
    beast::error_code ec;
    bhttp::write(*conn_, req, ec);
    bhttp::response_parser<bhttp::string_body> p;
    // Caps the body at 256 MiB and the header at 64 KiB; a larger response fails the read and is
    // reported as an error.
    p.body_limit(256 * 1024 * 1024);
    p.header_limit(64 * 1024);
    // Even when the server refused the body early (write error), its answer may be there.
    bool write_failed = static_cast<bool>(ec);
    // The write error is cleared so the server's early answer is still read. Only when that read
    // also fails on a fresh connection is the error reported as broken_pipe.
    ec = {};
    bhttp::read(*conn_, buf_, p, ec);
    if (ec && write_failed && !reused) ec = asio::error::broken_pipe;
    if (ec) {
      conn_.reset();
      if (reused) continue;  // the server closed an idle connection: once more on a new one
      throw std::runtime_error("HTTP " + std::string(req.method_string()) + " " + std::string(req.target()) +
                               " failed: " + ec.message());
    }
    auto res = p.release();
    HttpResponse out;
    out.status = static_cast<int>(res.result_int());
    out.headers = header_map(res.base());
    out.body = std::move(res.body());
    // Exceptions are off here, so a non-JSON body yields a discarded value instead of throwing.
    out.json_body = json::parse(out.body, nullptr, false);
    // The connection is kept only when both this client and the server's response allow
    // keep-alive; otherwise the next send connects again.
    if (!keep_alive_ || !res.keep_alive()) {
      beast::error_code ignored;
      conn_->shutdown(tcp::socket::shutdown_both, ignored);
      conn_.reset();
    }
    return out;
  }
  throw std::runtime_error("unreachable");
}

HttpResponse HttpClient::request(const std::string& method, const std::string& path, const std::optional<json>& body,
                                 const std::string& token, const std::map<std::string, std::string>& headers) {
  auto req = make_request(method, full_path(path), host_);
  if (body) {
    req.set(bhttp::field::content_type, "application/json");
    req.body() = body->dump();
  }
  if (!token.empty()) req.set(bhttp::field::authorization, "Bearer " + token);
  // Caller headers are set last, so they replace any Content-Type or Authorization set above.
  for (auto& [k, v] : headers) req.set(k, v);
  return send(req);
}

HttpResponse HttpClient::raw(const std::string& method, const std::string& path, const std::string& body,
                             const std::map<std::string, std::string>& headers) {
  // No Content-Type is added; send sets Content-Length through prepare_payload.
  auto req = make_request(method, full_path(path), host_);
  req.body() = body;
  for (auto& [k, v] : headers) req.set(k, v);
  return send(req);
}

// Has its own io_context and socket, separate from the client's. The buffer_body parser writes
// body bytes into whatever array next() supplies.
struct StreamingResponse::Impl {
  asio::io_context io;
  tcp::socket sock{io};
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::buffer_body> parser;
  bool done = false;
};

StreamingResponse::~StreamingResponse() { close(); }

std::string StreamingResponse::header(const std::string& n) const {
  auto it = headers_.find(n);
  return it == headers_.end() ? std::string() : it->second;
}

// Points the parser at a local 16 KiB array and reads until some body bytes land in it. n is the
// part of the array used, since body().size shrinks as bytes are written. Returns nullopt when the
// message is complete or on a read error such as a timeout, and on every later call.
std::optional<std::string> StreamingResponse::next() {
  if (!impl_ || impl_->done) return std::nullopt;
  char chunk[16384];
  for (;;) {
    if (impl_->parser.is_done()) {
      impl_->done = true;
      return std::nullopt;
    }
    impl_->parser.get().body().data = chunk;
    impl_->parser.get().body().size = sizeof chunk;
    beast::error_code ec;
    bhttp::read_some(impl_->sock, impl_->buf, impl_->parser, ec);
    // need_buffer only means the array is full, not that the read failed.
    if (ec && ec != bhttp::error::need_buffer) {
      impl_->done = true;
      return std::nullopt;
    }
    size_t n = sizeof chunk - impl_->parser.get().body().size;
    if (n > 0) return std::string(chunk, n);
  }
}

// Blocks until the body ends or the connection fails; an error mid-stream only cuts the result
// short.
std::string StreamingResponse::rest() {
  std::string all;
  while (auto piece = next()) all += *piece;
  return all;
}

// Once the socket is closed, further calls do nothing, including the one from the destructor.
void StreamingResponse::close() {
  if (impl_ && impl_->sock.is_open()) {
    beast::error_code ec;
    impl_->sock.shutdown(tcp::socket::shutdown_both, ec);
    impl_->sock.close(ec);
  }
}

std::unique_ptr<StreamingResponse> HttpClient::stream(const std::string& method, const std::string& path,
                                                      const std::optional<json>& body, const std::string& token,
                                                      const std::map<std::string, std::string>& headers) {
  auto out = std::unique_ptr<StreamingResponse>(new StreamingResponse());
  out->impl_ = std::make_unique<StreamingResponse::Impl>();
  auto& im = *out->impl_;
  im.sock.connect(tcp::endpoint(asio::ip::make_address(host_), port_));
  set_timeouts(im.sock, timeout_);
  auto req = make_request(method, full_path(path), host_);
  if (body) {
    req.set(bhttp::field::content_type, "application/json");
    req.body() = body->dump();
  }
  if (!token.empty()) req.set(bhttp::field::authorization, "Bearer " + token);
  for (auto& [k, v] : headers) req.set(k, v);
  // Connection: close, because this socket carries only this one response.
  req.keep_alive(false);
  req.prepare_payload();
  bhttp::write(im.sock, req);
  // No body limit, since an event stream may run for as long as the server keeps writing.
  im.parser.body_limit(boost::none);
  // Unlike send, connect, write and header-read errors throw here; the body is left unread for
  // next().
  bhttp::read_header(im.sock, im.buf, im.parser);
  out->status_ = static_cast<int>(im.parser.get().result_int());
  out->headers_ = header_map(im.parser.get().base());
  return out;
}

}  // namespace veyra::test
