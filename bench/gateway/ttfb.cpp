// Time to first byte of a streamed answer: through the gateway against straight to the
// scripted model service, measured in the same run.
#include <iostream>

#include "common.h"

using namespace bench;
using nlohmann::json;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  raise_fd_limit();
  // The backend only serves configured models, so the scripted model must be listed in the setup.
  Setup s({"text;chunks=4"});
  json body = {{"model", "text;chunks=4"}, {"stream", true}, {"messages", {{{"role", "user"}, {"content", "你好"}}}}};

  // Uses one client for `rounds` + 20 streamed requests. First-byte time is taken when the first
  // piece arrives and total time after the rest is drained. A failed request or non-200 status
  // exits with 1, checked only after timing.
  auto measure = [&](const std::string& host, uint16_t port, const std::string& path) {
    std::vector<double> ttfb, total;
    veyra::test::HttpClient c(host, port);
    for (int i = 0; i < rounds + 20; ++i) {
      auto t0 = Clock::now();
      auto r = c.stream("POST", path, body, kKey);
      auto first = r->next();
      double t_first = ms_since(t0);
      r->rest();
      double t_all = ms_since(t0);
      if (!first || r->status() != 200) {
        std::cerr << "request failed on " << path << "\n";
        std::exit(1);
      }
      // The first 20 requests of each call are warm-up and are dropped.
      if (i >= 20) {  // warm-up rounds are not counted
        ttfb.push_back(t_first);
        total.push_back(t_all);
      }
    }
    return std::pair{ttfb, total};
  };

  // Interleave the two measurements in blocks so that machine noise hits both alike.
  std::vector<double> d_ttfb, g_ttfb, d_total, g_total;
  // Three blocks of direct-then-gateway runs. With the default of 300 rounds, each list ends up
  // with 900 samples.
  for (int block = 0; block < 3; ++block) {
    // The direct run calls the model service's own port and `/v1` path. The gateway run uses the
    // backend port and `/api` path, with the same body and key.
    auto [dt, dtot] = measure("127.0.0.1", static_cast<uint16_t>(s.svc.port()), "/v1/chat/completions");
    auto [gt, gtot] = measure("127.0.0.1", s.server->port(), "/api/chat/completions");
    d_ttfb.insert(d_ttfb.end(), dt.begin(), dt.end());
    g_ttfb.insert(g_ttfb.end(), gt.begin(), gt.end());
    d_total.insert(d_total.end(), dtot.begin(), dtot.end());
    g_total.insert(g_total.end(), gtot.begin(), gtot.end());
  }
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("%-28s p50 %7.3f ms   p90 %7.3f ms   p99 %7.3f ms   (n=%zu)\n", name, percentile(v, 50),
                percentile(v, 90), percentile(v, 99), v.size());
  };
  std::printf("Time to first byte of a streamed answer (new connection per request, loopback)\n");
  row("direct to model service", d_ttfb);
  row("through the gateway", g_ttfb);
  row("whole answer, direct", d_total);
  row("whole answer, gateway", g_total);
  // `percentile` rounds to the nearest index: for 900 samples, p50 is index 0.5 × 899 + 0.5 = 450.
  const double d50 = percentile(d_ttfb, 50), g50 = percentile(g_ttfb, 50);
  std::printf("ratio gateway/direct (p50): %.2f   added by the gateway (p50): %.3f ms   (p90): %.3f ms\n", g50 / d50,
              g50 - d50, percentile(g_ttfb, 90) - percentile(d_ttfb, 90));
  return 0;
}
