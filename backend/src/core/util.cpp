/*
 * Validation and formatting helpers for account names, timestamps and text, with no shared state.
 * parse_time_ms turns ISO 8601 text into epoch milliseconds by converting the civil date to a day
 * count and adding the time of day minus the offset; it also accepts a bare millisecond count.
 * iso_time formats milliseconds back as UTC text.
 */
#include "core/util.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace veyra {

// Exactly 11 ASCII digits, starting with '1' and then a digit from 3 to 9. "13812345678" passes;
// "12812345678" fails.
bool is_mobile(std::string_view s) {
  if (s.size() != 11 || s[0] != '1' || s[1] < '3' || s[1] > '9') return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_email(std::string_view s) {
  // ^[^\s@]+@[^\s@]+\.[^\s@]+$
  if (s.size() > 255) return false;
  auto at = s.find('@');
  if (at == std::string_view::npos || at == 0 || s.find('@', at + 1) != std::string_view::npos) return false;
  for (unsigned char c : s)
    if (std::isspace(c) || std::iscntrl(c) || c == 0x7f) return false;
  auto domain = s.substr(at + 1);
  auto dot = domain.rfind('.');
  if (dot == std::string_view::npos) return false;
  // some dot with text on both sides
  for (size_t i = 1; i + 1 < domain.size(); ++i)
    if (domain[i] == '.') return true;
  return false;
}

// Only valid mobile numbers are masked: the four digits after the first three become "****".
std::string mask_phone(std::string_view phone) {
  if (!is_mobile(phone)) return std::string(phone);
  std::string out(phone);
  out.replace(3, 4, "****");
  return out;
}

// Reads exactly n ASCII digits at pos. On failure out is left untouched.
static bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 in the proleptic Gregorian calendar. Years are counted from March so the
// leap day falls last. Example: 2000-03-01 gives era 5, yoe 0, doy 0, and 5*146097 - 719468 =
// 11017.
static int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Time of day, seconds, fraction and offset are all optional. A fraction is truncated or padded to
// 3 digits, so ".5" gives 500 ms. The offset may be "+08:00", "+0800" or "+08". Example:
// "2026-05-01T08:00+08:00" equals "2026-05-01T00:00Z".
int64_t parse_time_ms(std::string_view s) {
  if (s.empty()) return -1;
  bool all_digits = true;
  for (char c : s)
    if (c < '0' || c > '9') all_digits = false;
  // At most 15 digits, which keeps the value well inside int64_t.
  if (all_digits) {
    if (s.size() > 15) return -1;
    int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
  }
  int Y, M, D, h = 0, m = 0, sec = 0, ms = 0;
  if (!digits(s, 0, 4, Y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D))
    return -1;
  if (M < 1 || M > 12 || D < 1 || D > 31) return -1;
  size_t p = 10;
  int64_t offset_min = 0;
  if (p < s.size() && (s[p] == 'T' || s[p] == ' ')) {
    if (!digits(s, p + 1, 2, h) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(s, p + 4, 2, m)) return -1;
    p += 6;
    if (p < s.size() && s[p] == ':') {
      if (!digits(s, p + 1, 2, sec)) return -1;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        ++p;
        int frac = 0, n = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
          if (n < 3) frac = frac * 10 + (s[p] - '0'), ++n;
          ++p;
        }
        while (n < 3) frac *= 10, ++n;
        ms = frac;
      }
    }
    if (p < s.size()) {
      if (s[p] == 'Z') {
        ++p;
      } else if (s[p] == '+' || s[p] == '-') {
        int oh, om = 0;
        if (!digits(s, p + 1, 2, oh)) return -1;
        size_t q = p + 3;
        if (q < s.size() && s[q] == ':') ++q;
        if (q < s.size() && !digits(s, q, 2, om)) return -1;
        if (q < s.size()) q += 2;
        offset_min = (oh * 60 + om) * (s[p] == '+' ? 1 : -1);
        p = q;
      }
    }
  }
  // Trailing text is rejected. A second of 60 is allowed and simply adds 60000 ms.
  if (p != s.size() || h > 23 || m > 59 || sec > 60) return -1;
  int64_t days = days_from_civil(Y, M, D);
  // Example: "1970-01-02T00:00:00Z" has days = 1, which gives 86400000.
  return ((days * 24 + h) * 60 + m - offset_min) * 60000 + sec * 1000 + ms;
}

// ms / 1000 gives whole seconds for gmtime_r, and ms % 1000 gives the millisecond field.
std::string iso_time(int64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Each step counts one code point by its lead byte: 0xxxxxxx is 1 byte, 110xxxxx 2, 1110xxxx 3,
// 11110xxx 4, and any other byte counts as a 1-byte character. A sequence cut short at the end is
// left out. Example: "héllo" with n = 2 gives "hé", which is 3 bytes.
std::string utf8_prefix(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) break;
    i += len;
    ++count;
  }
  return std::string(s.substr(0, i));
}

// Casting to unsigned char keeps bytes at or above 0x80 valid arguments to std::isspace.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace veyra
