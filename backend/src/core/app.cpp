/*
 * Runs the application's lifetime. The constructor installs the stdout SMS provider, open_database
 * opens the store and file store, and serve binds the HTTP server, starts a recurring rate-limit
 * sweep and runs the io_context on several threads until stop. stop halts the server, runs the
 * on_stop hooks, then stops the io_context so every run() returns. The destructor calls stop
 * again, joins the CPU pool and only then closes the data store.
 */
#include "core/app.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <iostream>
#include <thread>
#include <vector>

#include "core/http/server.h"
#include "core/limits.h"
#include "core/util.h"

namespace veyra {

App::App(Config cfg) : config(std::move(cfg)), sms(std::make_unique<StdoutSms>()) {}

App::~App() {
  // stop may already have run from a signal; a second call finds no hooks left to run.
  stop();
  cpu_pool_.join();
  data_.close();
}

void App::open_database() {
  // A configuration built in code (not parsed from flags) gets the same default as the command line.
  const std::string url = config.database.empty() ? "sqlite:" + config.data_dir : config.database;
  data_.reset(data::open_engine(url, {.readers = 2}));
  files_ = data::open_file_store(config.data_dir, config.upload_dir);
}

int App::serve() {
  server_ = std::make_unique<http::Server>(*this);
  uint16_t port = 0;
  try {
    port = server_->listen(config.listen_host, config.listen_port);
  } catch (const std::exception& e) {
    std::cerr << "[Server] cannot listen on " << config.listen_host << ":" << config.listen_port << ": " << e.what()
              << std::endl;
    return 1;
  }
  server_->start();
  bound_port_ = port;
  forget_old_limits();
  asio::signal_set signals(io_, SIGINT, SIGTERM);
  signals.async_wait([this](auto, int) { stop(); });
  std::cout << "[Server] listening on " << config.listen_host << ":" << port << std::endl;
  // For example, 8 hardware threads give min(4, 8) = 4 and then max(2, 4) = 4, while a report of 0
  // (unknown) gives min(4, 0) = 0 and then 2.
  int n = config.io_threads > 0 ? config.io_threads
                                : static_cast<int>(std::max(2u, std::min(4u, std::thread::hardware_concurrency())));
  std::vector<std::thread> threads;
  // The loop starts at 1 because the calling thread runs io_ itself as the n-th thread.
  for (int i = 1; i < n; ++i) threads.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& t : threads) t.join();
  std::cout << "[Server] stopped" << std::endl;
  return 0;
}

void App::stop() {
  if (server_) server_->stop();
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard l(stop_mu_);
    // Swapping the hooks out under the lock lets them run without holding it, and a later stop
    // finds the list empty.
    hooks.swap(stop_hooks_);
  }
  for (auto& f : hooks) f();
  io_.stop();
}

void App::forget_old_limits() {
  // Events older than now minus the longest window can no longer count against any limit.
  data_.write_detached([before = now_ms() - limits::kMaxWindowMs](data::Session& s) { s.rate_limits().prune(before); });
  if (!sweep_timer_) sweep_timer_ = std::make_unique<asio::steady_timer>(io_);
  sweep_timer_->expires_after(std::chrono::minutes(10));
  sweep_timer_->async_wait([this](boost::system::error_code ec) {
    // On an error such as cancellation the sweep is not rescheduled.
    if (!ec) forget_old_limits();
  });
}

void App::on_stop(std::function<void()> f) {
  std::lock_guard l(stop_mu_);
  stop_hooks_.push_back(std::move(f));
}

}  // namespace veyra
