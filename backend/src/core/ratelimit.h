// In-memory sliding-window rate limits, keyed by text ("login:acct:<name>", "sms:ip:<addr>", ...).
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace veyra {

class RateLimiter {
 public:
  // True when fewer than `max` events were recorded for `key` in the last `window_ms`.
  bool allowed(const std::string& key, int max, int64_t window_ms);
  // Records an event.
  void hit(const std::string& key);
  // allowed() then hit() when allowed, as one step (parallel callers never all pass).
  bool take(const std::string& key, int max, int64_t window_ms);
  // Forgets the latest event of `key` (an attempt taken ahead that turned out not to count).
  void give_back(const std::string& key);
  void clear(const std::string& key);

 private:
  void prune(std::deque<int64_t>& d, int64_t window_ms, int64_t now);
  bool allowed_locked(const std::string& key, int max, int64_t window_ms, int64_t now);
  void hit_locked(const std::string& key, int64_t now);
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<int64_t>> events_;
  int64_t last_sweep_ = 0;
};

}  // namespace veyra
