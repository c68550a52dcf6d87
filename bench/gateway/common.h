// Shared set-up of the gateway benchmarks: the scripted model service, a backend that uses it
// as its upstream, and small statistics helpers.
#pragma once
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model_service.h"
#include "support/server_process.h"

namespace bench {

using Clock = std::chrono::steady_clock;
constexpr const char* kKey = "bench-gateway-key-0123456789";

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p / 100.0 * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Many open streams need many descriptors in this process and in the children it starts.
inline void raise_fd_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 65536);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

struct Setup {
  veyra::gateway::testing::ModelService svc;
  veyra::test::TempDir dir;
  std::unique_ptr<veyra::test::ServerProcess> server;

  // `models`: the scripted models the benchmark asks the model gateway for (only configured
  // models are served).
  explicit Setup(const std::vector<std::string>& models = {}) {
    nlohmann::json cfg = {
        {"upstreams",
         {{{"name", "main"}, {"kind", "openai"}, {"baseUrl", svc.base() + "/v1"}, {"defaultModel", "echo"},
           {"models", models}}}},
        {"gatewayKeys", {kKey}}};
    auto path = dir.path() / "upstreams.json";
    std::ofstream(path) << cfg.dump();
    veyra::test::ServerOptions o;
    o.args = {"--upstreams", path.string()};
    server = std::make_unique<veyra::test::ServerProcess>(o);
    server->start();
  }
};

}  // namespace bench
