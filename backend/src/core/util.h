// Small helpers shared by the backend modules (no I/O).
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace veyra {

inline int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Account names: a mainland mobile number or an e-mail address.
bool is_mobile(std::string_view s);
bool is_email(std::string_view s);
// "13812345678" -> "138****5678"; anything else unchanged.
std::string mask_phone(std::string_view phone);
// ISO 8601 ("2026-05-01T15:59:59.999Z", offsets allowed) or a number of ms -> ms; -1 when unreadable.
int64_t parse_time_ms(std::string_view s);
// ms since the epoch -> "2026-05-01T15:59:59.999Z".
std::string iso_time(int64_t ms);
// Cuts a UTF-8 text to at most n code points without splitting a character.
std::string utf8_prefix(std::string_view s, size_t n);
std::string trim(std::string_view s);

}  // namespace veyra
