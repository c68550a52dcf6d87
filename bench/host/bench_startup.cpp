// Start-up benchmark of the desktop host on the embedded application: time
// from exec to first paint, and resident memory of the whole process tree
// (host and its web processes) once idle.
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_common.hpp"
#include "support/child_process.hpp"

using namespace std::chrono;
using veyra::testing::ChildProcess;

int main(int argc, char** argv) {
  veyra::bench::ensure_display(argc, argv);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<double> paint_ms, loaded_ms, tree_mib, host_mib, tree_pss_mib;
  std::vector<int> processes;
  for (int i = 0; i < runs; ++i) {
    const auto home = veyra::bench::temp_home("startup");
    const auto t0 = steady_clock::now();
    ChildProcess host(VEYRA_HOST_BIN, {},
                      {{"XDG_CONFIG_HOME", (home / "config").string()},
                       {"XDG_DATA_HOME", (home / "data").string()},
                       {"XDG_CACHE_HOME", (home / "cache").string()},
                       {"VEYRA_DEV_URL", ""}});
    if (!host.wait_output("[Host] first paint", seconds(120))) {
      std::fprintf(stderr, "no first paint:\n%s\n", host.output().c_str());
      return 1;
    }
    paint_ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    host.wait_output("[Host] page loaded", seconds(60));
    loaded_ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    std::this_thread::sleep_for(seconds(3));  // idle
    long total = 0, pss = 0;
    const auto tree = veyra::bench::process_tree(host.pid());
    for (int pid : tree) {
      total += veyra::bench::rss_kib(pid);
      pss += veyra::bench::pss_kib(pid);
    }
    tree_mib.push_back(total / 1024.0);
    tree_pss_mib.push_back(pss / 1024.0);
    host_mib.push_back(veyra::bench::rss_kib(host.pid()) / 1024.0);
    processes.push_back(int(tree.size()));
    host.signal(SIGTERM);
    host.wait_exit(seconds(60));
    std::filesystem::remove_all(home);
    std::printf(
        "run %d: first paint %.0f ms, page loaded %.0f ms, idle RSS %.1f MiB (PSS %.1f MiB) in %d processes (host RSS "
        "%.1f MiB)\n",
        i + 1, paint_ms.back(), loaded_ms.back(), tree_mib.back(), tree_pss_mib.back(), processes.back(),
        host_mib.back());
  }
  std::printf("start-up (median of %d): exec -> first paint %.0f ms; exec -> page loaded %.0f ms\n", runs,
              veyra::bench::median(paint_ms), veyra::bench::median(loaded_ms));
  std::printf(
      "idle memory (median): RSS %.1f MiB summed over the process tree (%d processes), PSS %.1f MiB "
      "(shared pages counted once); host alone RSS %.1f MiB\n",
      veyra::bench::median(tree_mib), veyra::bench::median(processes), veyra::bench::median(tree_pss_mib),
      veyra::bench::median(host_mib));
  return 0;
}
