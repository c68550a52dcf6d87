// Shared helpers of the host benchmarks.
#pragma once

#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

// CPU time (user + system) a process used so far, in milliseconds.
inline double cpu_ms(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// CPU time of a process and its descendants (the web view's own processes).
inline double tree_cpu_ms(int root) {
  double total = 0;
  for (int pid : process_tree(root)) total += cpu_ms(pid);
  return total;
}

// CPU time of a process tree by program name (the host, its web process, its
// network process), in milliseconds.
inline std::map<std::string, double> tree_cpu_by_name(int root) {
  std::map<std::string, double> out;
  for (int pid : process_tree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    out[name] += cpu_ms(pid);
  }
  return out;
}

// Idle memory of a process tree: RSS summed, and PSS (shared pages split).
struct TreeMemory {
  double rss_mib = 0, pss_mib = 0;
  int processes = 0;
};
inline TreeMemory tree_memory(int root) {
  TreeMemory m;
  for (int pid : process_tree(root)) {
    m.rss_mib += rss_kib(pid) / 1024.0;
    m.pss_mib += pss_kib(pid) / 1024.0;
    ++m.processes;
  }
  return m;
}

// Environment of a host or bare web view run with a private home.
inline std::map<std::string, std::string> private_env(const std::filesystem::path& home) {
  return {{"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"HOME", home.string()}};
}

// The program to measure: the environment variable when set, else the built one.
inline std::string program(const char* env_name, const char* built) {
  const char* v = std::getenv(env_name);
  return v && *v ? v : built;
}

template <class T>
T median(std::vector<T> v) {
  if (v.empty()) return T{};
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace veyra::bench
