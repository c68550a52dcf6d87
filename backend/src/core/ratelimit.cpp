/*
 * Keeps, per key, a deque of millisecond timestamps under one mutex. allowed counts stamps inside
 * the window, hit appends one and prunes, and take does both under a single lock so parallel
 * callers cannot all pass. The *_locked helpers assume mu_ is already held.
 */
#include "core/ratelimit.h"

#include "core/util.h"

namespace veyra {

static constexpr int64_t kMaxWindow = 24 * 3600 * 1000LL;

// Relies on the oldest stamp sitting at the front; a stamp exactly window_ms old is dropped,
// matching allowed_locked's strict comparison.
void RateLimiter::prune(std::deque<int64_t>& d, int64_t window_ms, int64_t now) {
  while (!d.empty() && d.front() <= now - window_ms) d.pop_front();
}

bool RateLimiter::allowed_locked(const std::string& key, int max, int64_t window_ms, int64_t now) {
  auto it = events_.find(key);
  if (it == events_.end()) return true;
  int count = 0;
  for (auto t : it->second)
    if (t > now - window_ms) ++count;
  return count < max;
}

void RateLimiter::hit_locked(const std::string& key, int64_t now) {
  auto& d = events_[key];
  prune(d, kMaxWindow, now);
  d.push_back(now);
  // At most once every 600000 ms (ten minutes), every key is pruned to the 24-hour window and keys
  // left empty are erased.
  if (now - last_sweep_ > 600000) {  // forget idle keys now and then
    last_sweep_ = now;
    for (auto it = events_.begin(); it != events_.end();) {
      prune(it->second, kMaxWindow, now);
      it = it->second.empty() ? events_.erase(it) : std::next(it);
    }
  }
}

bool RateLimiter::allowed(const std::string& key, int max, int64_t window_ms) {
  std::lock_guard l(mu_);
  return allowed_locked(key, max, window_ms, now_ms());
}

void RateLimiter::hit(const std::string& key) {
  std::lock_guard l(mu_);
  hit_locked(key, now_ms());
}

bool RateLimiter::take(const std::string& key, int max, int64_t window_ms) {
  std::lock_guard l(mu_);
  const auto now = now_ms();
  if (!allowed_locked(key, max, window_ms, now)) return false;
  hit_locked(key, now);
  return true;
}

void RateLimiter::give_back(const std::string& key) {
  std::lock_guard l(mu_);
  auto it = events_.find(key);
  // Removes the newest stamp, which may be another caller's if a hit landed in between.
  if (it != events_.end() && !it->second.empty()) it->second.pop_back();
}

void RateLimiter::clear(const std::string& key) {
  std::lock_guard l(mu_);
  events_.erase(key);
}

}  // namespace veyra
