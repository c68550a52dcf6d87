// Shared helpers of the host benchmarks.
#pragma once

#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace veyra::bench {

// Re-runs the program under xvfb-run when no display is there.
inline void ensure_display(int argc, char** argv) {
  if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) return;
  std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                          const_cast<char*>("-screen 0 1280x800x24")};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp("xvfb-run", args.data());
  std::perror("xvfb-run");
  std::exit(1);
}

inline std::filesystem::path temp_home(const std::string& tag) {
  std::random_device rd;
  auto p = std::filesystem::temp_directory_path() / ("veyra-bench-" + tag + "-" + std::to_string(rd()));
  for (const char* d : {"config", "data", "cache"}) std::filesystem::create_directories(p / d);
  return p;
}

// Parent of a process, from /proc.
inline int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state;
  int ppid = -1;
  std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid);
  return ppid;
}

inline long rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Proportional set size: shared pages split between the processes using them.
inline long pss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

// The process and all its descendants.
inline std::vector<int> process_tree(int root) {
  std::vector<int> all;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') all.push_back(std::atoi(e->d_name));
    ::closedir(d);
  }
  std::set<int> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (int pid : all)
      if (!tree.count(pid) && tree.count(parent_of(pid))) grew = tree.insert(pid).second || grew;
  }
  return {tree.begin(), tree.end()};
}

template <class T>
T median(std::vector<T> v) {
  if (v.empty()) return T{};
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace veyra::bench
