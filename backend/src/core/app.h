// The application context every module and route handler works with.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <functional>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include "core/async.h"
#include "core/config.h"
#include "core/http/router.h"
#include "core/sms.h"
#include "data/files.h"
#include "data/store.h"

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
  http::Router router;
  std::unique_ptr<SmsProvider> sms;  // default: StdoutSms ("[SMS] <phone> <type> <code>")

  asio::io_context& io() { return io_; }
  // Pool for CPU-heavy work (password hashing): `auto job = [..]{..}; co_await app.cpu(job);`
  // (named callables only: see async.h).
  template <class F>
  auto cpu(F& fn) {
    return run_on(cpu_pool_, fn);
  }

  // The database (config.database) and its repositories: `co_await app.data().read(job)`.
  data::Store& data() { return data_; }
  // Where uploaded files are kept (config.upload_dir, else the data folder).
  data::FileStore& files() { return *files_; }

  // Opens the database named by config.database (running pending migrations) and the file store.
  void open_database();
  // Listens and serves until SIGINT/SIGTERM. Prints "[Server] listening on HOST:PORT".
  int serve();
  void stop();
  // Runs `f` when the server stops (before the pools are joined): modules cancel long work here.
  void on_stop(std::function<void()> f);
  // The port serve() listens on, once it listens (0 before).
  uint16_t bound_port() const { return bound_port_.load(); }

 private:
  // Forgets rate-limit events older than the longest window, now and every ten minutes.
  void forget_old_limits();

  asio::io_context io_;
  asio::thread_pool cpu_pool_{2};
  std::unique_ptr<http::Server> server_;
  std::atomic<uint16_t> bound_port_{0};
  data::Store data_;
  std::unique_ptr<data::FileStore> files_;
  std::unique_ptr<asio::steady_timer> sweep_timer_;
  std::mutex stop_mu_;
  std::vector<std::function<void()>> stop_hooks_;
};

}  // namespace veyra
