/*
 * Accepts TCP connections and serves HTTP/1.1 on them, one coroutine per connection on its own
 * strand. Each session loops: read the headers, resolve the route under the API prefix or as an
 * absolute path, run its guard, check the body size against the route limit and the shared
 * body-memory budget, read the body, run the handler and write the reply. The connection is kept
 * only when the client asked for it and the body was read. Handlers that stream through
 * ResponseStream write their own headers and body, after which the connection closes.
 */
#include "core/http/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <iostream>

#include "core/app.h"
#include "data/errors.h"

namespace veyra::http {

namespace bhttp = boost::beast::http;
using asio::use_awaitable;
// Completions return (error_code, result) tuples instead of throwing, so each step checks ec
// itself.
constexpr auto as_tuple_aw = asio::as_tuple(asio::use_awaitable);

static const std::string kApiPrefix = "/api/v1";

asio::awaitable<bool> ResponseStream::begin(unsigned status, std::string content_type,
                                            std::vector<std::pair<std::string, std::string>> headers) {
  // Headers go out once; a repeated call only reports whether the stream is still open.
  if (started_) co_return !closed_;
  started_ = true;
  bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(status), version_};
  res.set(bhttp::field::server, "veyra-backend");
  res.set(bhttp::field::content_type, content_type);
  res.set(bhttp::field::cache_control, "no-cache");
  res.set("X-Accel-Buffering", "no");
  for (auto& [k, v] : cors_) res.set(k, v);
  for (auto& [k, v] : headers) res.set(k, v);
  // The stream ends by closing the connection, so keep-alive is off; when chunked() holds, the
  // body is framed as chunks instead.
  res.keep_alive(false);
  if (chunked()) res.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> sr{res};
  s_.expires_after(std::chrono::seconds(120));
  auto [ec, n] = co_await bhttp::async_write_header(s_, sr, as_tuple_aw);
  if (ec) closed_ = true;
  co_return !closed_;
}

asio::awaitable<bool> ResponseStream::write(std::string_view data) {
  if (!started_ || closed_) co_return false;
  // Empty data is skipped because an empty chunk would mark the end of a chunked body.
  if (data.empty()) co_return true;
  s_.expires_after(std::chrono::seconds(120));
  auto piece = asio::buffer(data.data(), data.size());
  auto [ec, n] = chunked() ? co_await asio::async_write(s_, bhttp::make_chunk(piece), as_tuple_aw)
                           : co_await asio::async_write(s_, piece, as_tuple_aw);
  if (ec) closed_ = true;
  co_return !closed_;
}

asio::awaitable<bool> ResponseStream::finish() {
  // finished_ makes repeat calls return without writing the last chunk a second time.
  if (!started_ || closed_ || finished_) co_return !closed_;
  finished_ = true;
  if (!chunked()) co_return true;  // the body ends when the connection closes
  s_.expires_after(std::chrono::seconds(30));
  auto [ec, n] = co_await asio::async_write(s_, bhttp::make_chunk_last(), as_tuple_aw);
  if (ec) closed_ = true;
  co_return !closed_;
}

// Reads and discards whatever the client sends until a read fails; a cancelled read
// (operation_aborted) leaves closed_ unset, and any other error marks the client gone.
asio::awaitable<void> ResponseStream::wait_disconnect() {
  char buf[512];
  for (;;) {
    auto [ec, n] = co_await s_.socket().async_read_some(asio::buffer(buf), as_tuple_aw);
    if (ec) {
      if (ec != asio::error::operation_aborted) closed_ = true;
      co_return;
    }
  }
}

Server::Server(App& app) : app_(app) {}

// Returns the bound port, which differs from the argument when port 0 lets the system choose.
uint16_t Server::listen(const std::string& host, uint16_t port) {
  auto addr = asio::ip::make_address(host);
  tcp::endpoint ep{addr, port};
  acceptor_ = std::make_unique<tcp::acceptor>(app_.io());
  acceptor_->open(ep.protocol());
  acceptor_->set_option(asio::socket_base::reuse_address(true));
  acceptor_->bind(ep);
  acceptor_->listen(asio::socket_base::max_listen_connections);
  return acceptor_->local_endpoint().port();
}

void Server::start() { asio::co_spawn(app_.io(), accept_loop(), asio::detached); }

// Closing the acceptor makes the pending accept finish with an error, which ends accept_loop.
void Server::stop() {
  if (acceptor_) {
    boost::system::error_code ec;
    acceptor_->close(ec);
  }
}

asio::awaitable<void> Server::accept_loop() {
  auto pause = std::chrono::milliseconds(0);
  asio::steady_timer timer(app_.io());
  for (;;) {
    // Each accepted socket gets its own strand, so the handlers of one session run one at a time.
    auto [ec, sock] = co_await acceptor_->async_accept(asio::make_strand(app_.io()), as_tuple_aw);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor_->is_open()) co_return;
      // Out of file descriptors (or another transient failure): wait before trying again
      // instead of spinning, longer each time up to a second.
      pause = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000),
                                                  std::max<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(10)));
      // The pause doubles from 10 ms (10, 20, 40, … 640, then 1000), so only failures that have
      // reached the one-second cap are logged.
      if (pause.count() >= 1000) std::cerr << "[Server] accept failed: " << ec.message() << std::endl;
      timer.expires_after(pause);
      co_await timer.async_wait(as_tuple_aw);
      continue;
    }
    // A successful accept resets the backoff.
    pause = std::chrono::milliseconds(0);
    boost::system::error_code opt_ec;
    sock.set_option(tcp::no_delay(true), opt_ec);
    auto ex = sock.get_executor();
    // Past the limit the connection still gets a 503 answer rather than a silent close.
    if (connections_.load() >= app_.config.max_connections) {
      asio::co_spawn(ex, refuse_connection(std::move(sock)), asio::detached);
      continue;
    }
    asio::co_spawn(ex, session(std::move(sock)), asio::detached);
  }
}

// A short plain answer written before closing (refused connections, unreadable headers).
static asio::awaitable<void> write_and_close(beast::tcp_stream& stream, unsigned version, unsigned status, int code,
                                             const std::string& message) {
  // Write, shutdown and close errors are ignored; the 5 s timeout bounds a client that does not
  // read.
  auto reply = fail(status, code, message);
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), version};
  res.set(bhttp::field::server, "veyra-backend");
  res.set(bhttp::field::content_type, reply.content_type);
  res.body() = std::move(reply.body);
  res.keep_alive(false);
  res.prepare_payload();
  stream.expires_after(std::chrono::seconds(5));
  co_await bhttp::async_write(stream, res, as_tuple_aw);
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream.socket().close(ec);
}

asio::awaitable<void> Server::refuse_connection(tcp::socket sock) {
  beast::tcp_stream stream(std::move(sock));
  const auto e = err::unavailable("服务繁忙，请稍后再试");
  // No request was read, so the answer is sent as HTTP/1.1 (version 11).
  co_await write_and_close(stream, 11, e.status, e.code, e.what());
}

// Holds a request body's share of the server's body memory until the handler is done.
struct BodyReservation {
  std::atomic<size_t>* total = nullptr;
  size_t bytes = 0;
  // Adds n only if the pool stays within max; compare_exchange_weak reloads cur when another
  // session changed the pool, and the check repeats. Example: with 900 KiB in use of a 1 MiB max,
  // a 200 KiB body is refused.
  bool take(std::atomic<size_t>& pool, size_t n, size_t max) {
    size_t cur = pool.load();
    do {
      if (cur + n > max) return false;
    } while (!pool.compare_exchange_weak(cur, cur + n));
    total = &pool;
    bytes = n;
    return true;
  }
  // Only a successful take sets total, so a refused reservation releases nothing.
  ~BodyReservation() {
    if (total) *total -= bytes;
  }
};

// Header errors that deserve an answer before the connection closes.
static std::optional<std::pair<unsigned, std::string>> header_error_answer(const boost::system::error_code& ec) {
  // Oversized headers get 431; errors outside Beast's HTTP category, such as socket errors and
  // timeouts, get no answer.
  if (ec == bhttp::error::header_limit) return std::make_pair(431u, std::string("请求头过大"));
  if (ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) return std::nullopt;
  // These mean the client stopped sending mid-header or closed, so nobody is left to read an
  // answer.
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == bhttp::error::need_more ||
      ec == bhttp::error::short_read)
    return std::nullopt;
  return std::make_pair(400u, std::string("请求格式错误"));
}

static std::vector<std::pair<std::string, std::string>> cors_headers(const App& app, const std::string& origin) {
  std::vector<std::pair<std::string, std::string>> h;
  // No Origin header means no CORS headers. The request's own origin is echoed even when the list
  // allows "*", and Vary: Origin tells caches the answer depends on it.
  if (origin.empty()) return h;
  for (auto& o : app.config.allow_origins) {
    if (o == origin || o == "*") {
      h.emplace_back("Access-Control-Allow-Origin", origin);
      h.emplace_back("Vary", "Origin");
      h.emplace_back("Access-Control-Expose-Headers", "Content-Type");
      break;
    }
  }
  return h;
}

// The one place where a handler's exception becomes an answer.
static Reply error_reply(const std::exception_ptr& ep, const Request& req, ErrorShape shape) {
  // Catch clauses are tried in order; ApiError derives from std::runtime_error and must come
  // before std::exception to keep its status. Database and other failures are logged here while
  // the client sees only the generic text.
  try {
    std::rethrow_exception(ep);
  } catch (const ApiError& e) {
    return fail(e, shape);
  } catch (const data::Conflict&) {
    return fail(err::conflict(), shape);
  } catch (const data::Unavailable& e) {
    std::cerr << "[Server] database unavailable on " << req.method << " " << req.path << ": " << e.what() << std::endl;
    return fail(err::unavailable(), shape);
  } catch (const data::StoreError& e) {
    std::cerr << "[Server] database error on " << req.method << " " << req.path << ": " << e.what() << std::endl;
    return fail(err::internal(), shape);
  } catch (const std::exception& e) {
    std::cerr << "[Server] error on " << req.method << " " << req.path << ": " << e.what() << std::endl;
    return fail(err::internal(), shape);
  } catch (...) {
    return fail(err::internal(), shape);
  }
}

asio::awaitable<void> Server::session(tcp::socket sock) {
  struct Count {
    std::atomic<int>& n;
    // Counts this session in connections_ for the whole coroutine, including any final drain.
    explicit Count(std::atomic<int>& c) : n(c) { ++n; }
    ~Count() { --n; }
  } counted(connections_);
  beast::tcp_stream stream(std::move(sock));
  beast::flat_buffer buf;
  bool drain = false;
  std::string remote_ip;
  {
    boost::system::error_code ec;
    auto ep = stream.socket().remote_endpoint(ec);
    if (!ec) remote_ip = ep.address().to_string();
  }
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(boost::none);  // the route's limit is set once the route is known
    // 75 s is the idle limit both between requests on a kept-alive connection and for the header
    // itself.
    stream.expires_after(std::chrono::seconds(75));
    auto [ec, n] = co_await bhttp::async_read_header(stream, buf, parser, as_tuple_aw);
    // The API code passed below is the status times 100, e.g. 43100 or 40000.
    if (ec) {
      // Closed or timed out: just close. A header too large or unreadable: say so first.
      if (auto answer = header_error_answer(ec))
        co_await write_and_close(stream, 11, answer->first, answer->first * 100, answer->second);
      break;
    }

    auto& hdr = parser.get();
    Request req;
    req.method = std::string(hdr.method_string());
    req.target = std::string(hdr.target());
    req.remote_ip = remote_ip;
    for (auto& f : hdr) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      req.headers.emplace(std::move(name), std::string(f.value()));
    }
    const bool keep_alive = hdr.keep_alive();
    const unsigned version = hdr.version();
    auto cors = cors_headers(app_, req.header("origin"));

    Reply reply;
    bool read_body = true;
    const Route* route = nullptr;
    ErrorShape shape = ErrorShape::envelope;
    if (hdr.find(bhttp::field::transfer_encoding) != hdr.end() && !parser.chunked()) {
      // A body whose end cannot be told (the last coding is not chunked): never guess.
      reply = fail(err::bad_request("不支持的传输编码"));
      read_body = false;
    } else if (!split_target(req)) {
      reply = fail(err::bad_request());
      read_body = false;
    } else if (req.method == "OPTIONS") {
      // CORS preflight: answered only for configured origins.
      if (!cors.empty()) {
        reply.status = 204;
        reply.content_type.clear();
        reply.headers = {{"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
                         {"Access-Control-Allow-Headers",
                          "Authorization, Content-Type, Accept, X-Requested-With, X-Relay-Authorization, Depth"},
                         {"Access-Control-Max-Age", "600"}};
      } else {
        reply = fail(err::forbidden("来源不被允许"));
      }
    } else {
      std::string_view path = req.path;
      Router::Match m;
      // Only "/api/v1" followed by '/' or nothing counts as the prefix: "/api/v1/users/7" looks up
      // "/users/7" among relative routes, while "/api/v1x" is looked up as an absolute path.
      if (path.rfind(kApiPrefix, 0) == 0 && (path.size() == kApiPrefix.size() || path[kApiPrefix.size()] == '/'))
        m = app_.router.find(req.method, path.substr(kApiPrefix.size()), false, req.params);
      else
        m = app_.router.find(req.method, path, true, req.params);
      route = m.route;
      if (route) shape = route->options.errors;
      // 405 when another method matches this path, otherwise 404.
      if (!route) reply = m.path_known ? fail(405, 40500, "不支持的请求方法") : fail(err::not_found("接口不存在"));
    }

    ResponseStream rs(stream, version, cors);
    Ctx ctx(app_, req, rs);
    // Lives until the end of this loop pass, so the body's share stays held through the handler
    // and the reply write.
    BodyReservation reservation;

    // Before any body is read: the route's guard (who may send it), the body's size against
    // the route's limit and against the memory all bodies in flight may take.
    if (route && route->options.guard) {
      std::exception_ptr ep;
      try {
        co_await route->options.guard(ctx);
      } catch (...) {
        ep = std::current_exception();
      }
      if (ep) {
        reply = error_reply(ep, req, shape);
        // Clearing route keeps the handler from running, and clearing read_body closes the
        // connection after the answer.
        route = nullptr;
        read_body = false;
      }
    }
    if (read_body) {
      size_t limit = route && route->options.body_limit ? route->options.body_limit : app_.config.max_body;
      // With Content-Length the declared size is reserved; a chunked body of unknown size reserves
      // the whole limit; no body reserves nothing and skips the pool.
      const size_t expected = parser.content_length() ? static_cast<size_t>(*parser.content_length())
                              : parser.chunked()      ? limit
                                                      : 0;
      if (parser.content_length() && *parser.content_length() > limit) {
        reply = fail(err::too_large(), shape);
        route = nullptr;
        read_body = false;
      } else if (expected > 0 && !reservation.take(buffered_bytes_, expected, app_.config.max_body_memory)) {
        reply = fail(err::unavailable("服务繁忙，请稍后再试"), shape);
        route = nullptr;
        read_body = false;
      } else {
        parser.body_limit(limit);
        // 100 Continue is sent only after the guard and size checks pass, so a refused client is
        // never invited to send its body.
        if (hdr[bhttp::field::expect] == "100-continue") {
          bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, version};
          auto [wec, wn] = co_await bhttp::async_write(stream, cont, as_tuple_aw);
          if (wec) break;
        }
        stream.expires_after(std::chrono::seconds(120));
        // The parser also enforces the limit on the bytes actually read, which catches chunked
        // bodies that run past it; any other read error drops the connection without a reply.
        auto [rec, rn] = co_await bhttp::async_read(stream, buf, parser, as_tuple_aw);
        if (rec == bhttp::error::body_limit) {
          reply = fail(err::too_large(), shape);
          route = nullptr;
          read_body = false;
        } else if (rec) {
          break;
        } else {
          req.body = std::move(parser.get().body());
        }
      }
    }

    // When the body was not read its bytes are still on the socket, so the connection cannot carry
    // another request.
    bool close_after = !keep_alive || !read_body;
    if (route) {
      std::exception_ptr ep;
      try {
        reply = co_await route->handler(ctx);
      } catch (...) {
        ep = std::current_exception();
      }
      // Once a stream has started its headers are on the wire, so an exception cannot become an
      // error reply; the stream is ended and the connection closed.
      if (rs.started()) {
        if (!rs.closed() && !rs.finished()) co_await rs.finish();
        break;  // streamed responses close the connection
      }
      if (ep) reply = error_reply(ep, req, shape);
      // A handler that took over the socket has written its own response, so nothing more is sent.
      if (reply.taken_over) break;
    }

    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), version};
    res.set(bhttp::field::server, "veyra-backend");
    if (!reply.content_type.empty()) res.set(bhttp::field::content_type, reply.content_type);
    res.set(bhttp::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    for (auto& [k, v] : cors) res.set(k, v);
    for (auto& [k, v] : reply.headers) res.set(k, v);
    res.body() = std::move(reply.body);
    res.keep_alive(!close_after);
    res.prepare_payload();
    // 60 s bounds the write of the reply to a slow reader.
    stream.expires_after(std::chrono::seconds(60));
    auto [wec, wn] = co_await bhttp::async_write(stream, res, as_tuple_aw);
    if (wec) break;
    if (close_after) {
      // Draining is only needed when a body was refused and may still be in flight.
      drain = !read_body;
      break;
    }
  }
  boost::system::error_code ec;
  // Only the sending side is shut, so the drain below can still read.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (drain) {
    // A refused body may still be arriving: read and drop it for a moment so that closing
    // does not reset the connection before the client has read the answer.
    char sink[16384];
    size_t total = 0;
    stream.expires_after(std::chrono::seconds(2));
    // Reads at most 64 MiB within the 2 s deadline before closing.
    while (total < (64u << 20)) {
      auto [rec, rn] = co_await stream.async_read_some(asio::buffer(sink), as_tuple_aw);
      if (rec) break;
      total += rn;
    }
  }
  stream.socket().close(ec);
}

}  // namespace veyra::http
