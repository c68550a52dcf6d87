// Asynchronous HTTP(S) client for upstream model services. The body is read as it
// arrives, so an event stream can be relayed event by event.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "gateway/result.h"

namespace veyra::gateway {

namespace asio = boost::asio;

struct Url {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;  // path and query, at least "/"
};
std::optional<Url> parse_url(const std::string& url);

struct UpstreamRequest {
  std::string url;
  std::string method = "POST";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds header_timeout{std::chrono::seconds(300)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(600)};
  // Called once the connection exists, with a function that closes it: lets a caller end a
  // request that is still connecting or waiting for the response headers.
  std::function<void(std::function<void()>)> on_connection;
};

class UpstreamResponse {
 public:
  virtual ~UpstreamResponse() = default;
  int status() const { return status_; }
  const std::string& content_type() const { return content_type_; }
  // The next body bytes as they arrive; nullopt at the end of the body.
  virtual asio::awaitable<Result<std::optional<std::string>>> read_some() = 0;
  // The whole body, failing when it grows past `limit` bytes.
  asio::awaitable<Result<std::string>> read_all(std::size_t limit = 16u << 20);
  // Closes the connection from any thread; a pending read then ends with an error.
  virtual void cancel() = 0;

 protected:
  int status_ = 0;
  std::string content_type_;
};

class UpstreamClient {
 public:
  UpstreamClient();
  ~UpstreamClient();
  // Connects, sends the request and reads the response headers, on the caller's executor.
  asio::awaitable<Result<std::unique_ptr<UpstreamResponse>>> open(UpstreamRequest request);

 private:
  std::unique_ptr<asio::ssl::context> tls_;
};

}  // namespace veyra::gateway
