// The application context every module and route handler works with.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <functional>
#include <vector>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/async.h"
#include "core/config.h"
#include "core/db/database.h"
#include "core/http/router.h"
#include "core/ratelimit.h"
#include "core/sms.h"

namespace veyra {

namespace http {
class Server;
}

class App {
 public:
  explicit App(Config cfg);
  ~App();
  App(const App&) = delete;

  Config config;
  db::Database db;
  http::Router router;
  RateLimiter limiter;
  std::unique_ptr<SmsProvider> sms;  // default: StdoutSms ("[SMS] <phone> <type> <code>")

  asio::io_context& io() { return io_; }
  // Pool for CPU-heavy work (password hashing): `auto job = [..]{..}; co_await app.cpu(job);`
  // (named callables only: see async.h).
  template <class F>
  auto cpu(F& fn) {
    return run_on(cpu_pool_, fn);
  }

  // Opens the database in the data directory and runs every registered migration.
  void open_database();
  // Listens and serves until SIGINT/SIGTERM. Prints "[Server] listening on HOST:PORT".
  int serve();
  void stop();
  // Runs `f` when the server stops (before the pools are joined): modules cancel long work here.
  void on_stop(std::function<void()> f);
  // The port serve() listens on, once it listens (0 before).
  uint16_t bound_port() const { return bound_port_.load(); }

  // Sync bookkeeping: the stamp of each session's last pull (see sync module).
  void note_pull(int64_t session_id, int64_t stamp);
  int64_t last_pull(int64_t session_id);

 private:
  asio::io_context io_;
  asio::thread_pool cpu_pool_{2};
  std::unique_ptr<http::Server> server_;
  std::atomic<uint16_t> bound_port_{0};
  std::mutex pull_mu_;
  std::unordered_map<int64_t, int64_t> pulls_;
  std::mutex stop_mu_;
  std::vector<std::function<void()>> stop_hooks_;
};

}  // namespace veyra
