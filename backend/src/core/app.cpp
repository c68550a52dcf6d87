#include "core/app.h"

#include <boost/asio/signal_set.hpp>
#include <iostream>
#include <thread>
#include <vector>

#include "core/http/server.h"

namespace veyra {

App::App(Config cfg) : config(std::move(cfg)), sms(std::make_unique<StdoutSms>()) {}

App::~App() {
  stop();
  cpu_pool_.join();
  db.close();
}

void App::open_database() { db.open(config.data_dir, 2); }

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
  asio::signal_set signals(io_, SIGINT, SIGTERM);
  signals.async_wait([this](auto, int) { stop(); });
  std::cout << "[Server] listening on " << config.listen_host << ":" << port << std::endl;
  int n = config.io_threads > 0 ? config.io_threads
                                : static_cast<int>(std::max(2u, std::min(4u, std::thread::hardware_concurrency())));
  std::vector<std::thread> threads;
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
    hooks.swap(stop_hooks_);
  }
  for (auto& f : hooks) f();
  io_.stop();
}

void App::on_stop(std::function<void()> f) {
  std::lock_guard l(stop_mu_);
  stop_hooks_.push_back(std::move(f));
}

void App::note_pull(int64_t session_id, int64_t stamp) {
  std::lock_guard l(pull_mu_);
  pulls_[session_id] = stamp;
}

int64_t App::last_pull(int64_t session_id) {
  std::lock_guard l(pull_mu_);
  auto it = pulls_.find(session_id);
  return it == pulls_.end() ? -1 : it->second;
}

}  // namespace veyra
