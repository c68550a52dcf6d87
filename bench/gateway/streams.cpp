// 500 slow streams open through the gateway while the latency of GET /api/v1/health and of
// a sync pull is measured; the same probes without the streams give the baseline.
#include <atomic>
#include <iostream>
#include <thread>

#include "common.h"

using namespace bench;
using nlohmann::json;

namespace {

// Latencies in milliseconds, one entry per round for each of the two requests.
struct Probe {
  std::vector<double> health, pull;
};

// Each round makes a health request and then a full pull since 0, in sequence on one connection.
// Latency is recorded before the status check. Any non-200 status ends the whole process with exit
// code 1.
Probe probe(uint16_t port, const std::string& token, int rounds) {
  Probe p;
  veyra::test::HttpClient c("127.0.0.1", port);
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    auto h = c.get("/health");
    p.health.push_back(ms_since(t0));
    auto t1 = Clock::now();
    auto s = c.get("/sync/pull?lastSyncTime=0", token);
    p.pull.push_back(ms_since(t1));
    if (h.status != 200 || s.status != 200) {
      std::cerr << "probe failed: health " << h.status << ", pull " << s.status << "\n";
      std::exit(1);
    }
  }
  return p;
}

void print(const char* label, const Probe& p) {
  std::printf("%-34s health p50 %6.2f ms p99 %6.2f ms | sync pull p50 %6.2f ms p99 %6.2f ms\n", label,
              percentile(p.health, 50), percentile(p.health, 99), percentile(p.pull, 50), percentile(p.pull, 99));
}

}  // namespace

int main(int argc, char** argv) {
  const int streams = argc > 1 ? std::atoi(argv[1]) : 500;
  // 30 chunks × 400 ms ≈ 12 s per stream, the figure printed at the end as the expected duration.
  const int chunks = 30, delay_ms = 400;  // each stream lasts about 12 s
  raise_fd_limit();
  const std::string model =
      "slow;chunks=" + std::to_string(chunks) + ";delay=" + std::to_string(delay_ms) + ";text=" + std::string(chunks, 'a');
  Setup s({model});
  auto c = s.server->client();
  auto user = veyra::test::register_user(c, veyra::test::unique_phone());
  // A little synchronised data so that a pull has something to read.
  json convs = json::array();
  // Twenty conversations of one message each give the probe's pull something to read. The push
  // response is not checked.
  for (int i = 0; i < 20; ++i)
    convs.push_back({{"id", "bench-conv-" + std::to_string(i)},
                     {"topic", "会话" + std::to_string(i)},
                     {"lastUpdate", 1000 + i},
                     {"messages", {{{"id", "m" + std::to_string(i)}, {"role", "user"}, {"content", "你好"}, {"date", "x"}}}}});
  c.post("/sync/push", json{{"conversations", convs}, {"configs", json::object()}, {"lastSyncTime", 0},
                            {"deletedConversationIds", json::array()}},
         user.access);

  // 300 rounds before any stream exists, as the reference figures.
  print("baseline (no streams)", probe(s.server->port(), user.access, 300));

  std::atomic<int> opened{0}, finished{0}, failed{0}, chunks_seen{0};
  json body = {{"model", model},
               {"stream", true},
               {"messages", {{{"role", "user"}, {"content", "慢慢说"}}}}};
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  for (int i = 0; i < streams; ++i) {
    // One thread and one connection per stream. The 120 s timeout comfortably exceeds the ~12 s a
    // stream should last.
    threads.emplace_back([&, port = s.server->port()] {
      try {
        veyra::test::HttpClient hc("127.0.0.1", port);
        hc.set_timeout(std::chrono::seconds(120));
        auto r = hc.stream("POST", "/api/chat/completions", body, kKey);
        // A non-200 status counts as failed without reading the body. Exceptions also count as
        // failed.
        if (r->status() != 200) {
          ++failed;
          return;
        }
        ++opened;
        while (auto piece = r->next()) chunks_seen += static_cast<int>(std::count(piece->begin(), piece->end(), '\n'));
        ++finished;
      } catch (...) {
        ++failed;
      }
    });
  }
  // Probe once every stream is open (or after a generous wait).
  while (opened + failed < streams && ms_since(t0) < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::printf("%d streams open after %.0f ms (%d failed to open)\n", opened.load(), ms_since(t0), failed.load());
  auto loaded = probe(s.server->port(), user.access, 300);
  // Evaluated after the loaded probe, so the label tells whether any opened stream was still
  // unfinished at that point.
  const bool still_open = finished < streams - failed;
  print(still_open ? "with the streams open" : "with streams (some had ended)", loaded);
  // Blocks until every stream has ended or failed, so the finish count and time cover all of them.
  for (auto& t : threads) t.join();
  std::printf("streams finished: %d of %d in %.1f s (%d failed); expected about %.1f s each\n", finished.load(), streams,
              ms_since(t0) / 1000, failed.load(), chunks * delay_ms / 1000.0);
  return 0;
}
