// Start-up benchmark: exec -> first paint, exec -> page loaded and idle memory
// of the whole process tree (program and its web processes), for the host on
// its embedded application and for the bare web view program on a small
// inline page (the floor), in one run with the runs interleaved. Each host
// variant applies some of the web view's start-up settings
// (VEYRA_WEBVIEW_TUNING), so every setting's effect shows on its own.
//
// bench-host-startup [runs per variant, default 3] [all | quick]
// VEYRA_BENCH_HOST=/path/to/veyra measures another build of the host.
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_common.hpp"
#include "support/child_process.hpp"

using namespace std::chrono;
using veyra::testing::ChildProcess;

namespace {

struct Variant {
  Variant(std::string n, bool b, const char* t = nullptr) : name(std::move(n)), bare(b), tuning(t) {}
  std::string name;
  bool bare = false;
  const char* tuning = nullptr;  // VEYRA_WEBVIEW_TUNING; nullptr: the host's defaults
  std::vector<double> paint_ms, loaded_ms, pss_mib, rss_mib;
  int processes = 0;
};

bool measure(Variant& v, const std::string& host) {
  const auto home = veyra::bench::temp_home("startup");
  auto env = veyra::bench::private_env(home);
  env["VEYRA_DEV_URL"] = "";
  if (v.tuning) env["VEYRA_WEBVIEW_TUNING"] = v.tuning;
  const auto t0 = steady_clock::now();
  ChildProcess child(v.bare ? VEYRA_BARE_BIN : host, {}, env);
  if (!child.wait_output("[Host] first paint", seconds(120))) {
    std::fprintf(stderr, "%s: no first paint:\n%s\n", v.name.c_str(), child.output().c_str());
    return false;
  }
  v.paint_ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  if (!child.wait_output("[Host] page loaded", seconds(60))) {
    std::fprintf(stderr, "%s: the page did not load:\n%s\n", v.name.c_str(), child.output().c_str());
    return false;
  }
  v.loaded_ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  std::this_thread::sleep_for(seconds(4));  // idle
  const auto m = veyra::bench::tree_memory(child.pid());
  v.pss_mib.push_back(m.pss_mib);
  v.rss_mib.push_back(m.rss_mib);
  v.processes = m.processes;
  child.signal(SIGTERM);
  child.wait_exit(seconds(60));
  std::filesystem::remove_all(home);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  veyra::bench::ensure_display(argc, argv);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const bool all = argc > 2 && std::string(argv[2]) == "all";
  const std::string host = veyra::bench::program("VEYRA_BENCH_HOST", VEYRA_HOST_BIN);
  std::vector<Variant> variants = {{"bare web view", true}, {"host, no settings", false, "none"}};
  if (all)
    for (const char* t : {"cache", "pressure", "prefetch", "pagecache", "spell", "accel"})
      variants.push_back({"host, only " + std::string(t), false, t});
  variants.push_back({"host as shipped", false, nullptr});
  std::printf("floor: %s (inline page)\nhost:  %s (embedded application)\n", VEYRA_BARE_BIN, host.c_str());
  for (int i = 0; i < runs; ++i)
    for (Variant& v : variants)
      if (!measure(v, host)) return 1;

  using veyra::bench::median;
  const Variant& floor = variants.front();
  const double paint0 = median(floor.paint_ms), loaded0 = median(floor.loaded_ms), pss0 = median(floor.pss_mib);
  std::printf("\nmedians of %d runs; ratio = the variant / the bare web view\n", runs);
  std::printf("%-24s %14s %7s %14s %7s %11s %7s %11s %5s\n", "variant", "first paint ms", "ratio", "loaded ms", "ratio",
              "PSS MiB", "ratio", "RSS MiB", "procs");
  for (const Variant& v : variants) {
    const double paint = median(v.paint_ms), loaded = median(v.loaded_ms), pss = median(v.pss_mib);
    std::printf("%-24s %14.0f %7.2f %14.0f %7.2f %11.1f %7.2f %11.1f %5d\n", v.name.c_str(), paint, paint / paint0,
                loaded, loaded / loaded0, pss, pss / pss0, median(v.rss_mib), v.processes);
  }
  return 0;
}
