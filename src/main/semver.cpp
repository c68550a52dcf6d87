/*
 * Parses version strings of the form major.minor.patch with optional prerelease identifiers, and
 * orders two versions by semantic-version precedence; the updater uses parse and compare to decide
 * whether a remote version is newer.
 */
#include "veyra/host/semver.hpp"

#include <charconv>

namespace veyra::host {
namespace {

bool parse_number(std::string_view s, unsigned long long& out) {
  // Empty parts and leading zeros such as '01' are rejected, while a lone '0' passes. from_chars
  // must consume the whole part, and an overflow makes ec non-zero.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Build metadata after '+' is dropped before the search for '-', so 'v1.2.3-rc.1+b' yields 1, 2,
  // 3 with the identifiers rc and 1.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  SemVer v;
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!parse_number(text.substr(0, dot), *parts[i])) return std::nullopt;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  while (!pre.empty()) {
    const size_t dot = pre.find('.');
    const std::string_view id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    v.pre.emplace_back(id);
    pre = dot == std::string_view::npos ? std::string_view{} : pre.substr(dot + 1);
    // A trailing dot, as in 'rc.', leaves an empty remainder and is rejected, just as an empty
    // identifier in 'rc..1' is.
    if (dot != std::string_view::npos && pre.empty()) return std::nullopt;
  }
  return v;
}

int SemVer::compare(const SemVer& a, const SemVer& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above any prerelease of the same version: a with no identifiers against b with
  // some gives cmp(true, false) = 1.
  if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    const bool nx = is_numeric(x), ny = is_numeric(y);
    int c;
    // Numeric identifiers compare by length before text, so '9' < '10'; a numeric identifier ranks
    // below an alphanumeric one.
    if (nx && ny)
      c = x.size() != y.size() ? cmp(x.size(), y.size()) : cmp(x, y);
    else if (nx != ny)
      c = nx ? -1 : 1;
    else
      c = cmp(x, y);
    if (c) return c;
  }
  // When all shared identifiers match, the shorter list ranks lower: 'rc' < 'rc.1'.
  return cmp(a.pre.size(), b.pre.size());
}

}  // namespace veyra::host
