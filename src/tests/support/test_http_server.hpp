// A small HTTP/1.1 server on loopback for the host's tests and benchmarks:
// one thread per connection, handlers write raw response bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veyra::testing {

// One parsed request. When a header name repeats, the last value wins, and lookups must use
// lower-case names.
struct HttpRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool has_header(const std::string& n) const { return headers.count(n) > 0; }
  // With no '?', find returns npos and substr keeps the whole target.
  std::string path() const { return target.substr(0, target.find('?')); }
};

class HttpConnection {
 public:
  explicit HttpConnection(int fd) : fd_(fd) {}
  // Loops because send may write fewer bytes than asked; MSG_NOSIGNAL turns a closed peer into a
  // false return instead of a SIGPIPE.
  bool send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // Head with Transfer-Encoding: chunked; follow with chunk() and end_chunks().
  bool start_chunked(int status, const std::string& extra_headers = "") {
    // The reason phrase is always "X"; Connection: close marks the end of the response as the
    // socket closing.
    return send("HTTP/1.1 " + std::to_string(status) + " X\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n" +
                extra_headers + "\r\n");
  }
  bool chunk(std::string_view data) {
    char size[32];
    // Each chunk is its length in hex on its own line, then the data and CRLF, e.g. 26 bytes give
    // "1a\r\n". Empty data would write the terminating "0" line, so end_chunks is the way to
    // finish.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return send(size) && send(data) && send("\r\n");
  }
  bool end_chunks() { return send("0\r\n\r\n"); }
  bool respond(int status, std::string_view body, const std::string& extra_headers = "") {
    return send("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n" + extra_headers + "\r\n") &&
           send(body);
  }

 private:
  int fd_;
};

class TestHttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;

  explicit TestHttpServer(Handler handler) : handler_(std::move(handler)) {
    // The zeroed address leaves port 0, so the kernel picks a free loopback port, which
    // getsockname reads back into port_.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_fd_, 64);
    // The acceptor starts last, after listen_fd_ and port_ are set.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~TestHttpServer() {
    // Shutdown runs in order: set stopping_, shut the listening socket so accept4 returns, join
    // the acceptor so threads_ stops growing, then shut down open connections so blocked recv
    // calls return and each serve thread can end.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
      // Threads are moved out under the lock and joined after it, because each serve thread takes
      // mutex_ to remove its fd before it finishes.
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  // A port on which nothing listens.
  static int closed_port() {
    // Binds to port 0 for a kernel-chosen port and closes the socket without listening, so nothing
    // listens on the returned number.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept retries, unless stopping_ shows the failure came from shutdown.
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      open_fds_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    HttpRequest req;
    if (read_request(fd, req)) {
      HttpConnection conn(fd);
      handler_(req, conn);
    }
    ::shutdown(fd, SHUT_WR);
    char sink[256];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    std::lock_guard lock(mutex_);
    // The fd leaves open_fds_ under mutex_ before it is closed, so the destructor only shuts down
    // descriptors that are still open.
    std::erase(open_fds_, fd);
    ::close(fd);
  }

  static bool read_request(int fd, HttpRequest& req) {
    std::string data;
    char buf[4096];
    size_t head_end;
    // Reads until the blank line ending the head; bytes past it that came in the same recv are the
    // start of the body.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, size_t(n));
    }
    std::string_view head(data.data(), head_end);
    size_t eol = head.find("\r\n");
    std::string_view first = head.substr(0, eol);
    // The request line is split at its first and last space, e.g. "GET /a?b=1 HTTP/1.1" gives
    // method "GET" and target "/a?b=1".
    const size_t s1 = first.find(' '), s2 = first.rfind(' ');
    req.method = std::string(first.substr(0, s1));
    req.target = std::string(first.substr(s1 + 1, s2 - s1 - 1));
    // eol points at the CRLF before each header line; start skips it, and next is the following
    // CRLF or npos for the last line, which ends the loop.
    while (eol != std::string_view::npos && eol < head.size()) {
      const size_t start = eol + 2;
      const size_t next = head.find("\r\n", start);
      std::string_view line = head.substr(start, next == std::string_view::npos ? head.size() - start : next - start);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        // Leading spaces of the value are dropped; trailing ones are kept.
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        req.headers[name] = std::string(value);
      }
      eol = next;
    }
    req.body = data.substr(head_end + 4);
    size_t want = 0;
    // Without content-length, the body is only what arrived with the head; std::stoul throws on a
    // non-numeric value.
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) want = std::stoul(it->second);
    // Reads until the body has at least want bytes; any extra bytes from the last recv stay in the
    // body.
    while (req.body.size() < want) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      req.body.append(buf, size_t(n));
    }
    return true;
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
};

}  // namespace veyra::testing
