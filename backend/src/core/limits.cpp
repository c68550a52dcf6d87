/*
 * Forwards each rate-limit call to the data layer as a job on a data::Session. take, hit and
 * give_back run through write, and allowed runs through read. The key is shared through the
 * database rather than through any in-process map.
 */
#include "core/limits.h"

#include "core/app.h"
#include "core/util.h"

namespace veyra::limits {

asio::awaitable<bool> take(App& app, std::string key, int64_t max, int64_t window_ms) {
  // now is read here in the coroutine, before the job is queued, so the attempt is counted at the
  // request's time rather than when the job finally runs.
  auto job = [key, max, window_ms, now = now_ms()](data::Session& s) {
    return s.rate_limits().take(key, max, window_ms, now);
  };
  co_return co_await app.data().write(job);
}

asio::awaitable<bool> allowed(App& app, std::string key, int64_t max, int64_t window_ms) {
  auto job = [key, max, window_ms, now = now_ms()](data::Session& s) {
    return s.rate_limits().allowed(key, max, window_ms, now);
  };
  co_return co_await app.data().read(job);
}

asio::awaitable<void> hit(App& app, std::string key) {
  auto job = [key, now = now_ms()](data::Session& s) { s.rate_limits().hit(key, now); };
  co_await app.data().write(job);
}

asio::awaitable<void> give_back(App& app, std::string key) {
  auto job = [key](data::Session& s) { s.rate_limits().give_back(key); };
  co_await app.data().write(job);
}

}  // namespace veyra::limits
