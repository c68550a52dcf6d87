// Rate limits and lockouts, counted in the database so that every instance sees the same windows.
// Keys are texts such as "login:acct:<name>" or "sms:ip:<addr>".
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

namespace veyra {
class App;
}

namespace veyra::limits {

namespace asio = boost::asio;

// The longest window any limit uses; older events are forgotten.
inline constexpr int64_t kMaxWindowMs = 24 * 3600 * 1000LL;

// Counts one attempt of `key` unless `max` were made within the last `window_ms`: true when counted.
asio::awaitable<bool> take(App& app, std::string key, int64_t max, int64_t window_ms);
// True when fewer than `max` attempts of `key` were made within the last `window_ms` (counts nothing).
asio::awaitable<bool> allowed(App& app, std::string key, int64_t max, int64_t window_ms);
// Counts one attempt of `key` (no check).
asio::awaitable<void> hit(App& app, std::string key);
// Forgets the latest attempt of `key` (taken ahead, and it turned out not to count).
asio::awaitable<void> give_back(App& app, std::string key);

}  // namespace veyra::limits
