// Small blocking HTTP/1.1 client for tests and benchmarks, with JSON helpers.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace veyra::test {

using json = nlohmann::json;

struct HttpResponse {
  int status = 0;
  std::string body;
  json json_body;                              // discarded value when the body is not JSON
  std::map<std::string, std::string> headers;  // lower-case names

  int code() const;           // envelope code (or -1)
  std::string message() const;
  const json& data() const;   // envelope data (null when absent)
  std::string header(const std::string& lower_name) const;
};

// A response read piece by piece as the server sends it (chunked event streams).
class StreamingResponse {
 public:
  ~StreamingResponse();
  int status() const { return status_; }
  std::string header(const std::string& lower_name) const;
  // The next piece of body as it arrives; nothing at the end of the body or on error.
  std::optional<std::string> next();
  // Reads everything that is left.
  std::string rest();
  void close();  // drops the connection (a client that goes away)

 private:
  friend class HttpClient;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int status_ = 0;
  std::map<std::string, std::string> headers_;
};

class HttpClient {
 public:
  HttpClient(std::string host, uint16_t port);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;

  // Paths beginning with "/api/", "/v1/" or "/releases/", and "/app-version.json", are sent
  // as they are; any other path is relative to "/api/v1" (e.g. "/auth/login").
  HttpResponse request(const std::string& method, const std::string& path, const std::optional<json>& body = {},
                       const std::string& token = "", const std::map<std::string, std::string>& headers = {});
  HttpResponse get(const std::string& path, const std::string& token = "") { return request("GET", path, {}, token); }
  HttpResponse post(const std::string& path, const json& body, const std::string& token = "") {
    return request("POST", path, body, token);
  }
  HttpResponse put(const std::string& path, const json& body, const std::string& token = "") {
    return request("PUT", path, body, token);
  }
  HttpResponse patch(const std::string& path, const json& body, const std::string& token = "") {
    return request("PATCH", path, body, token);
  }
  HttpResponse del(const std::string& path, const std::string& token = "") { return request("DELETE", path, {}, token); }
  // A body sent exactly as given (for unreadable or oversized bodies).
  HttpResponse raw(const std::string& method, const std::string& path, const std::string& body,
                   const std::map<std::string, std::string>& headers = {});
  // Sends a request and returns as soon as the response header has arrived.
  std::unique_ptr<StreamingResponse> stream(const std::string& method, const std::string& path,
                                            const std::optional<json>& body = {}, const std::string& token = "",
                                            const std::map<std::string, std::string>& headers = {});

  // Reuse one connection for consecutive requests (benchmarks). Off by default.
  void set_keep_alive(bool on) { keep_alive_ = on; }
  void set_timeout(std::chrono::seconds s) { timeout_ = s; }
  static std::string full_path(const std::string& path);

 private:
  HttpResponse send(boost::beast::http::request<boost::beast::http::string_body>& req);
  boost::asio::ip::tcp::socket connect();
  std::string host_;
  uint16_t port_;
  bool keep_alive_ = false;
  std::chrono::seconds timeout_{60};
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<boost::asio::ip::tcp::socket> conn_;
  boost::beast::flat_buffer buf_;
};

}  // namespace veyra::test
