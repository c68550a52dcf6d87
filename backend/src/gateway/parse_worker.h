// Document parsing away from the server: every parse runs in a child process of this
// executable ("veyra-backend parse-document"), with its own memory limit and a time budget,
// on a small pool of its own with a bounded queue. A parse that runs over its budget, or
// that is still running at shutdown, is killed; sign-in and the other requests never wait
// behind a document.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gateway/document.h"
#include "gateway/result.h"

namespace veyra {
struct Config;
}

namespace veyra::gateway {

inline constexpr const char* kParseCommand = "parse-document";

struct ParsePoolOptions {
  int workers = 2;                                 // parses at the same time
  int queue = 8;                                   // parses waiting; more are refused (503)
  std::chrono::milliseconds time_budget{60000};    // per document
  std::size_t memory_limit = std::size_t(1536) << 20;  // address space of one parse
  std::string executable = "/proc/self/exe";
};

class ParsePool {
 public:
  explicit ParsePool(ParsePoolOptions o);
  ~ParsePool();
  ParsePool(const ParsePool&) = delete;

  // Text of the document (see extract_text). 503 when the pool and its queue are full,
  // 422 when the parse ran over its time budget or its memory.
  boost::asio::awaitable<Result<std::string>> parse(std::string filename, std::string bytes, ParseLimits limits);
  // Kills running parses and refuses new ones (shutdown).
  void stop();

  // Blocking: one parse in a child process (what parse() runs on the pool).
  Result<std::string> run_child(const std::string& filename, const std::string& bytes, const ParseLimits& limits);

 private:
  ParsePoolOptions opt_;
  boost::asio::thread_pool pool_;
  std::atomic<int> admitted_{0};
  std::mutex mu_;
  std::set<int> children_;
  bool stopped_ = false;
};

// The child's side: reads the document from standard input, writes {"text"} or
// {"status", "message"} as JSON to standard output. `args` are the command-line flags.
int run_parse_command(const Config& args);

}  // namespace veyra::gateway
