/*
 * Formats tagged diagnostic lines and writes them to standard output under one process-wide mutex,
 * flushing each time. log_line builds the whole line before taking the lock, so concurrent log
 * calls do not interleave their text.
 */
#include "veyra/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace veyra {
namespace {
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void log_raw(std::string_view text) {
  std::lock_guard lock(log_mutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void log_line(std::string_view tag, std::string_view message) {
  std::string line;
  line.reserve(tag.size() + message.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += message;
  line += '\n';
  log_raw(line);
}

}  // namespace veyra
