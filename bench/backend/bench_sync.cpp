// Sync push and pull throughput and latency with 50 concurrent clients on loopback, against
// the real veyra-backend executable (temporary data directory). GET /api/v1/health is measured
// the same way as a baseline.
//   bench-backend-sync [seconds-per-phase=5] [clients=50]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"

using namespace veyra::test;
using Clock = std::chrono::steady_clock;

struct Figures {
  double rps = 0, p50_ms = 0, p99_ms = 0;
  size_t requests = 0, failures = 0;
};

template <class Fn>
Figures run_phase(int clients, double seconds, Fn make_request) {
  std::vector<std::vector<double>> lat(clients);
  std::atomic<size_t> failures{0};
  auto start = Clock::now();
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      int n = 0;
      auto send = make_request(i);
      while (Clock::now() < end && n < 1000000) {
        auto t0 = Clock::now();
        bool ok = false;
        try {
          ok = send(n++);
        } catch (const std::exception&) {
        }
        lat[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!ok) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.requests = all.size();
  f.failures = failures;
  f.rps = all.size() / elapsed;
  if (!all.empty()) {
    f.p50_ms = all[all.size() / 2];
    f.p99_ms = all[std::min(all.size() - 1, static_cast<size_t>(all.size() * 0.99))];
  }
  return f;
}

void print(const char* name, const Figures& f, const Figures* base) {
  std::printf("%-22s %9.0f req/s   p50 %7.2f ms   p99 %7.2f ms   (%zu requests, %zu failed)", name, f.rps, f.p50_ms, f.p99_ms,
              f.requests, f.failures);
  if (base && base->rps > 0) std::printf("   %.2fx health throughput", f.rps / base->rps);
  std::printf("\n");
}

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  int clients = argc > 2 ? std::atoi(argv[2]) : 50;
  ServerProcess srv;
  srv.start();
  std::printf("[bench] veyra-backend on port %u, %d clients, %.1f s per phase\n", srv.port(), clients, seconds);

  std::vector<Account> users(clients);
  {
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([&, t] {
        auto c = srv.client();
        for (int i = t; i < clients; i += 4) users[i] = register_user(c, unique_phone());
      });
    for (auto& t : ts) t.join();
  }

  auto health = run_phase(clients, seconds, [&](int) {
    auto c = std::make_shared<HttpClient>(srv.client());
    c->set_keep_alive(true);
    return [c](int) { return c->get("/health").code() == 0; };
  });

  std::string content(400, 'x');
  auto push = run_phase(clients, seconds, [&](int i) {
    auto c = std::make_shared<HttpClient>(srv.client());
    c->set_keep_alive(true);
    auto token = users[i].access;
    return [c, token, i, content](int n) {
      json body = {{"conversations",
                    json::array({{{"id", "conv-" + std::to_string(n % 20)},
                                  {"topic", "bench"},
                                  {"lastUpdate", n},
                                  {"messages", json::array({{{"id", "m-" + std::to_string(n)}, {"role", "user"}, {"content", content}},
                                                            {{"id", "r-" + std::to_string(n)}, {"role", "assistant"}, {"content", content}}})}}})},
                   {"configs", {{"app-config", {{"theme", "dark"}, {"n", n}}}}},
                   {"lastSyncTime", 0},
                   {"deletedConversationIds", json::array()}};
      return c->post("/sync/push", body, token).code() == 0;
    };
  });

  // Steady state: each device pulls since the stamp of its previous pull.
  auto pull = run_phase(clients, seconds, [&](int i) {
    auto c = std::make_shared<HttpClient>(srv.client());
    c->set_keep_alive(true);
    auto token = users[i].access;
    auto stamp = std::make_shared<int64_t>(c->get("/sync/pull?lastSyncTime=0", token).data()["syncTime"].get<int64_t>());
    return [c, token, stamp](int) {
      auto r = c->get("/sync/pull?lastSyncTime=" + std::to_string(*stamp), token);
      if (r.code() != 0) return false;
      *stamp = r.data()["syncTime"].get<int64_t>();
      return true;
    };
  });
  // A new device: everything of the account (20 conversations, all pushed messages).
  auto full = run_phase(clients, seconds / 2, [&](int i) {
    auto c = std::make_shared<HttpClient>(srv.client());
    c->set_keep_alive(true);
    auto token = users[i].access;
    return [c, token](int) { return c->get("/sync/pull?lastSyncTime=0", token).code() == 0; };
  });
  size_t per_user = push.requests / std::max(1, clients);

  std::printf("\n");
  print("GET /health (baseline)", health, nullptr);
  print("POST /sync/push", push, &health);
  print("GET /sync/pull", pull, &health);
  print("GET /sync/pull (since 0)", full, &health);
  std::printf("(push: 1 of 20 conversations, 2 new messages of 400 bytes and one config each, committed durably;\n"
              " pull: since the previous pull's stamp; since 0: about %zu messages of 400 bytes per account)\n",
              2 * per_user);
  srv.stop();
  return 0;
}
