// HTTP/1.1 server on Boost.Beast: one coroutine per connection, each on its own strand.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/http/router.h"

namespace veyra {
class App;
}

namespace veyra::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Lets a handler write its own response incrementally (chunked transfer), e.g. an event stream.
// Use it from the handler's coroutine only. After begin() the handler's returned Reply is ignored
// and the connection closes when the handler returns.
class ResponseStream {
 public:
  ResponseStream(beast::tcp_stream& s, unsigned version, std::vector<std::pair<std::string, std::string>> cors)
      : s_(s), version_(version), cors_(std::move(cors)) {}

  // Sends the status line and headers with "Transfer-Encoding: chunked" (an HTTP/1.0 client gets
  // a body that ends when the connection closes). False when the client is gone.
  asio::awaitable<bool> begin(unsigned status, std::string content_type,
                              std::vector<std::pair<std::string, std::string>> headers = {});
  // Sends one chunk (empty data is skipped). False when the client is gone.
  asio::awaitable<bool> write(std::string_view data);
  // Sends the terminating chunk.
  asio::awaitable<bool> finish();
  // Completes when the client closes the connection (or it breaks). Race it against the
  // upstream work with `co_await (work() || stream.wait_disconnect())` (awaitable_operators)
  // to cancel the work when the client goes away.
  asio::awaitable<void> wait_disconnect();

  bool started() const { return started_; }
  bool closed() const { return closed_; }
  bool finished() const { return finished_; }

 private:
  beast::tcp_stream& s_;
  unsigned version_;
  std::vector<std::pair<std::string, std::string>> cors_;
  bool chunked() const { return version_ >= 11; }
  bool started_ = false, closed_ = false, finished_ = false;
};

class Server {
 public:
  explicit Server(App& app);
  // Binds and listens; returns the bound port (useful with port 0).
  uint16_t listen(const std::string& host, uint16_t port);
  void start();  // starts accepting on the app's io_context
  void stop();

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> session(tcp::socket sock);
  asio::awaitable<void> refuse_connection(tcp::socket sock);
  App& app_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::atomic<int> connections_{0};
  std::atomic<size_t> buffered_bytes_{0};  // request bodies held in memory right now
  friend struct BodyReservation;
};

}  // namespace veyra::http
