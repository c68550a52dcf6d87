// Sync push and pull throughput and latency with 50 concurrent clients on loopback, against
// the real veyra-backend executable, on each database engine in one run: SQLite (temporary data
// directory), PostgreSQL with one instance, and PostgreSQL with two instances sharing one database
// (client i talks to instance i mod 2). GET /api/v1/health is measured the same way as a baseline.
// PostgreSQL runs in a throw-away cluster started for the run (durable commits: fsync on).
//   bench-backend-sync [seconds-per-phase=5] [clients=50] [engines=sqlite,postgresql,postgresql-2]
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pg_test_db.h"
#include "support/server_process.h"

using namespace veyra::test;
using Clock = std::chrono::steady_clock;

namespace {

// Result of one phase. `requests` counts every attempt, failed ones included. `rps` is that count
// over the whole phase's elapsed time. The two latencies are in milliseconds.
struct Figures {
  double rps = 0, p50_ms = 0, p99_ms = 0;
  size_t requests = 0, failures = 0;
};

// Each of `clients` threads calls `make_request(i)` once to build its own sender, then calls the
// sender with a rising counter until the deadline. Each attempt's latency is recorded, and a
// thrown exception counts as a failure. Results are merged only after every thread has joined.
template <class Fn>
Figures run_phase(int clients, double seconds, Fn make_request) {
  // One vector per client, sized before any thread starts and never resized, so each thread
  // appends only to its own slot and needs no lock.
  std::vector<std::vector<double>> lat(clients);
  std::atomic<size_t> failures{0};
  auto start = Clock::now();
  // The cast keeps fractional seconds, so the 2.5 s full-pull phase at the default of 5 s is not
  // cut down to whole seconds.
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      int n = 0;
      // The sender is built inside the thread after the deadline is fixed, so per-client setup
      // work such as the pull phase's first pull uses up time from the phase.
      auto send = make_request(i);
      // The cap of 1,000,000 bounds each client's counter and latency vector if the deadline has
      // not come first.
      while (Clock::now() < end && n < 1000000) {
        auto t0 = Clock::now();
        bool ok = false;
        try {
          // `n++` hands every call a distinct sequence number; the push sender uses it to make new
          // ids.
          ok = send(n++);
        } catch (const std::exception&) {
        }
        // Latency is recorded before the success check, so failed and throwing attempts are part
        // of the percentiles too.
        lat[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!ok) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Elapsed time runs from before the threads were created until all have joined, so thread
  // start-up and setup are inside the divisor of `rps`.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.requests = all.size();
  f.failures = failures;
  f.rps = all.size() / elapsed;
  if (!all.empty()) {
    // For an even count this takes the upper of the two middle samples: with 4 samples, index 2.
    f.p50_ms = all[all.size() / 2];
    // The index is floor(size × 0.99), clamped to the last sample. With 1000 samples it is 990.
    // With 50 samples it is 49, the maximum.
    f.p99_ms = all[std::min(all.size() - 1, static_cast<size_t>(all.size() * 0.99))];
  }
  return f;
}

// When a base with nonzero throughput is given, the line also shows the ratio to it. For example,
// 3000 req/s against a health base of 12000 prints 0.25x.
void print(const char* name, const Figures& f, const Figures* base) {
  std::printf("  %-24s %9.0f req/s   p50 %7.2f ms   p99 %7.2f ms   (%zu requests, %zu failed)", name, f.rps, f.p50_ms,
              f.p99_ms, f.requests, f.failures);
  if (base && base->rps > 0) std::printf("   %.2fx health throughput", f.rps / base->rps);
  std::printf("\n");
}

// Figures of the four phases for one deployment. `per_user` is the average number of pushes per
// client account.
struct Results {
  Figures health, push, pull, full;
  size_t per_user = 0;
};

// The four phases against a set of instances of one deployment.
Results measure(const std::vector<ServerProcess*>& instances, int clients, double seconds) {
  // Client i always goes to instance i mod the instance count, so with two instances even clients
  // use the first and odd clients the second. Keep-alive lets each phase thread reuse one
  // connection.
  auto client_for = [&](int i) {
    auto c = std::make_shared<HttpClient>(instances[i % instances.size()]->client());
    c->set_keep_alive(true);
    return c;
  };
  std::vector<Account> users(clients);
  {
    std::vector<std::thread> ts;
    // Four threads register one account per client, thread t taking clients t, t+4, t+8 and so on.
    // Each `users` slot is therefore written by one thread only.
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([&, t] {
        for (int i = t; i < clients; i += 4) {
          auto c = client_for(i);
          users[i] = register_user(*c, unique_phone());
        }
      });
    for (auto& t : ts) t.join();
  }
  Results r;
  r.health = run_phase(clients, seconds, [&](int i) {
    auto c = client_for(i);
    // The sender captures the shared client by value, so the connection lives as long as the
    // sender does.
    return [c](int) { return c->get("/health").code() == 0; };
  });

  std::string content(400, 'x');
  r.push = run_phase(clients, seconds, [&](int i) {
    auto c = client_for(i);
    auto token = users[i].access;
    // Push n writes conversation `conv-(n mod 20)` with two new messages, `m-n` and `r-n`. For n =
    // 23 that is `conv-3`, `m-23` and `r-23`. After 20 pushes, conversations are rewritten rather
    // than added, while messages keep accumulating.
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
  r.pull = run_phase(clients, seconds, [&](int i) {
    auto c = client_for(i);
    auto token = users[i].access;
    // An untimed full pull first gives the starting stamp. The stamp is held in a `shared_ptr`
    // because the by-value sender must update it between calls.
    auto stamp = std::make_shared<int64_t>(c->get("/sync/pull?lastSyncTime=0", token).data()["syncTime"].get<int64_t>());
    return [c, token, stamp](int) {
      // The stamp advances only after a successful pull, so a failed pull is retried next time
      // from the same stamp.
      auto res = c->get("/sync/pull?lastSyncTime=" + std::to_string(*stamp), token);
      if (res.code() != 0) return false;
      *stamp = res.data()["syncTime"].get<int64_t>();
      return true;
    };
  });
  // A new device: everything of the account (20 conversations, all pushed messages).
  r.full = run_phase(clients, seconds / 2, [&](int i) {
    auto c = client_for(i);
    auto token = users[i].access;
    return [c, token](int) { return c->get("/sync/pull?lastSyncTime=0", token).code() == 0; };
  });
  // The average includes failed pushes. `max(1, clients)` keeps a count of 0 from dividing by
  // zero. For example, 10000 pushes over 50 clients gives 200.
  r.per_user = r.push.requests / std::max(1, clients);
  return r;
}

// The three sync lines are shown relative to the same deployment's health throughput.
void print(const std::string& label, const Results& r) {
  std::printf("\n%s\n", label.c_str());
  print("GET /health (baseline)", r.health, nullptr);
  print("POST /sync/push", r.push, &r.health);
  print("GET /sync/pull", r.pull, &r.health);
  print("GET /sync/pull (since 0)", r.full, &r.health);
}

// A throw-away PostgreSQL cluster for the run (support/pg_cluster.sh), removed at the end.
class Cluster {
 public:
  // The pid in the directory name keeps concurrent runs apart. The script's first output line
  // becomes the URL, with trailing CR/LF stripped and at most 511 bytes read. A failed `popen`, no
  // output, or a nonzero exit status throws.
  Cluster() : dir_("/tmp/veyra-pg-bench-" + std::to_string(getpid())) {
    std::string cmd = "bash '" + std::string(VEYRA_PG_CLUSTER_SCRIPT) + "' start " + dir_;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512] = {0};
    if (!p || !fgets(buf, sizeof buf, p) || pclose(p) != 0) throw std::runtime_error("cannot start PostgreSQL");
    url_ = buf;
    while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) url_.pop_back();
  }
  // Stops the cluster in the same directory. A failure is only reported, since a destructor cannot
  // throw.
  ~Cluster() {
    std::string cmd = "bash '" + std::string(VEYRA_PG_CLUSTER_SCRIPT) + "' stop " + dir_;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "[bench] stopping PostgreSQL failed\n");
  }
  const std::string& url() const { return url_; }

 private:
  std::string dir_, url_;
};

}  // namespace

int run(int argc, char** argv) {
  // `atof`/`atoi` yield 0 for text that is not a number.
  double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  int clients = argc > 2 ? std::atoi(argv[2]) : 50;
  std::vector<std::string> engines;
  {
    std::stringstream in(argc > 3 ? argv[3] : "sqlite,postgresql,postgresql-2");
    // Items are split on commas as given. An empty item such as the middle of "sqlite,,postgresql"
    // fails later as an unknown engine.
    for (std::string e; std::getline(in, e, ',');) engines.push_back(e);
  }
  std::printf("[bench] %d clients, %.1f s per phase, %u cores\n", clients, seconds, std::thread::hardware_concurrency());

  // The cluster is started lazily by the first PostgreSQL engine, shared by both PostgreSQL
  // engines, and stopped only when `run` returns.
  std::unique_ptr<Cluster> cluster;
  std::map<std::string, Results> results;
  for (const auto& engine : engines) {
    std::vector<std::unique_ptr<ServerProcess>> instances;
    std::unique_ptr<PgTestDatabase> db;
    if (engine == "sqlite") {
      instances.push_back(std::make_unique<ServerProcess>());
    } else if (engine == "postgresql" || engine == "postgresql-2") {
      if (!cluster) cluster = std::make_unique<Cluster>();
      db = std::make_unique<PgTestDatabase>(cluster->url());
      // "postgresql-2" starts two servers on the same database URL, so both instances share one
      // database.
      for (int i = 0; i < (engine == "postgresql" ? 1 : 2); ++i)
        instances.push_back(std::make_unique<ServerProcess>(ServerOptions{.args = {"--database", db->url()}}));
    } else {
      std::fprintf(stderr, "unknown engine %s (sqlite, postgresql, postgresql-2)\n", engine.c_str());
      // Exits with 2 right away. Engines already measured have been printed, and locals still
      // unwind, so the cluster is stopped.
      return 2;
    }
    std::vector<ServerProcess*> raw;
    // Every server is started before measuring begins. `raw` only borrows them; `instances` still
    // owns them.
    for (auto& s : instances) {
      s->start();
      raw.push_back(s.get());
    }
    auto r = measure(raw, clients, seconds);
    print(engine + " (" + std::to_string(raw.size()) + (raw.size() == 1 ? " instance)" : " instances)"), r);
    results[engine] = r;
    for (auto& s : instances) s->stop();
  }

  // Ratios are printed only when both deployments ran in this run.
  if (results.count("postgresql") && results.count("postgresql-2")) {
    const auto &one = results["postgresql"], &two = results["postgresql-2"];
    std::printf("\nPostgreSQL, 1 -> 2 instances (throughput growth):\n");
    std::printf("  health %.2fx   push %.2fx   pull %.2fx   full pull %.2fx\n", two.health.rps / one.health.rps,
                two.push.rps / one.push.rps, two.pull.rps / one.pull.rps, two.full.rps / one.full.rps);
  }
  if (results.count("sqlite") && results.count("postgresql")) {
    const auto &s = results["sqlite"], &p = results["postgresql"];
    std::printf("PostgreSQL / SQLite, 1 instance (throughput):\n");
    std::printf("  health %.2fx   push %.2fx   pull %.2fx   full pull %.2fx\n", p.health.rps / s.health.rps,
                p.push.rps / s.push.rps, p.pull.rps / s.pull.rps, p.full.rps / s.full.rps);
  }
  std::printf("(push: 1 of 20 conversations, 2 new messages of 400 bytes and one config each, committed durably;\n"
              " pull: since the previous pull's stamp; since 0: every message the account pushed, 400 bytes each)\n");
  return 0;
}

// Errors end the run through run()'s scope, so the cluster and the servers are always stopped.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[bench] %s\n", e.what());
    return 1;
  }
}
