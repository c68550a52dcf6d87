// Sign-in under hostile load: /health and password login measured alone, then again while
// 500 model streams are open and document bombs keep the parse pool full. Prints p50/p99 of
// both and exits 1 when a p99 under load is over 100 ms.
//
//   bench-gateway-load [streams] [rounds]
#include <atomic>
#include <cstdio>
#include <thread>

#include "common.h"
#include "gateway/document.h"
#include "test_files.h"

using namespace bench;
using json = nlohmann::json;

namespace {

struct Figures {
  std::vector<double> health, login;
};

Figures probe(uint16_t port, const veyra::test::Account& user, int rounds) {
  Figures f;
  veyra::test::HttpClient c("127.0.0.1", port);
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    auto h = c.get("/health");
    if (h.status == 200) f.health.push_back(ms_since(t0));
    t0 = Clock::now();
    auto l = c.post("/auth/login", {{"phone", user.name}, {"password", user.password}});
    if (l.status == 200) f.login.push_back(ms_since(t0));
  }
  return f;
}

void print(const char* label, const Figures& f) {
  std::printf("%-34s health p50 %7.2f ms  p99 %7.2f ms (%zu)   login p50 %7.2f ms  p99 %7.2f ms (%zu)\n", label,
              percentile(f.health, 50), percentile(f.health, 99), f.health.size(), percentile(f.login, 50),
              percentile(f.login, 99), f.login.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int streams = argc > 1 ? std::atoi(argv[1]) : 500;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 100;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  raise_fd_limit();
  const std::string model = "slow;chunks=40;delay=500;text=" + std::string(40, 'a');
  Setup s({model});
  const uint16_t port = s.server->port();
  auto c = s.server->client();
  auto user = veyra::test::register_user(c, veyra::test::unique_phone());

  const auto alone = probe(port, user, rounds);
  print("alone", alone);

  std::atomic<bool> stop{false};
  std::atomic<int> opened{0}, bombs_sent{0}, bombs_refused{0};
  // The streams: each client thread holds a few streams open.
  std::vector<std::thread> threads;
  const json body = {{"model", model}, {"stream", true}, {"messages", {{{"role", "user"}, {"content", "慢慢说"}}}}};
  constexpr int kPerThread = 25;
  for (int t = 0; t < (streams + kPerThread - 1) / kPerThread; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<veyra::test::StreamingResponse>> open;
      veyra::test::HttpClient hc("127.0.0.1", port);
      try {
        for (int i = t * kPerThread; i < std::min(streams, (t + 1) * kPerThread); ++i) {
          auto r = hc.stream("POST", "/api/chat/completions", body, kKey);
          if (r && r->status() == 200) {
            ++opened;
            open.push_back(std::move(r));
          }
        }
        while (!stop) {
          for (auto& r : open)
            if (r) r->next();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      } catch (const std::exception&) {  // the server went away at the end of the run
      }
    });
  // Document bombs: nested forms, sent again as soon as one is answered.
  const std::string bomb =
      "data:application/pdf;base64," + veyra::gateway::base64_encode(veyra::gateway::testing::nested_forms_pdf(16));
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      veyra::test::HttpClient hc("127.0.0.1", port);
      hc.set_timeout(std::chrono::seconds(120));
      while (!stop) {
        try {
          ++bombs_sent;
          auto r = hc.post("/document/parse", {{"filename", "bomb.pdf"}, {"dataUrl", bomb}}, user.access);
          if (r.status != 503) continue;
          ++bombs_refused;
        } catch (const std::exception&) {  // the server went away at the end of the run
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto loaded = probe(port, user, rounds);
  std::printf("open streams: %d of %d; document bombs sent %d, refused at once (pool full) %d\n", opened.load(), streams,
              bombs_sent.load(), bombs_refused.load());
  print("under streams and document bombs", loaded);
  std::printf("p99 under load / alone: health %.2f, login %.2f (login is mostly its password hash)\n",
              percentile(loaded.health, 99) / std::max(0.001, percentile(alone.health, 99)),
              percentile(loaded.login, 99) / std::max(0.001, percentile(alone.login, 99)));
  stop = true;
  s.server->kill(SIGKILL);  // ends the streams and the parses at once
  for (auto& t : threads) t.join();
  const bool ok = percentile(loaded.health, 99) <= 100 && percentile(loaded.login, 99) <= 100;
  std::printf("%s\n", ok ? "within 100 ms p99" : "OVER 100 ms p99");
  return ok ? 0 : 1;
}
