/*
 * Applies the content-safety rules to user text and prepares excerpts for storage.
 * normalize_for_rules first folds the text by removing invisible characters and applying NFKC.
 * check_message then matches each configured rule's keywords, ignoring ASCII case, and its regular
 * expressions against that folded text, and keeps the most severe hit. mask_excerpt hides long
 * digit runs and e-mail local parts before an excerpt is stored, while classifier_prompt and
 * parse_classification frame a model's JSON verdict and read it back.
 */
#include "gateway/safety.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/http/message.h"

namespace veyra::gateway {
namespace {

// Only ASCII letters change, so multi-byte UTF-8 sequences pass through untouched and stay valid.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_email_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '+';
}

// Cuts to n UTF-8 code points.
std::string utf8_cut(const std::string& s, std::size_t n) {
  // The lead byte decides the step of 1 to 4 bytes, and a stray continuation byte counts as one
  // character. The ellipsis is added only when text remains: "中文ab" with n 3 gives "中文a…".
  std::size_t count = 0, i = 0;
  while (i < s.size()) {
    if (count == n) return s.substr(0, i) + "…";
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    ++count;
  }
  return s;
}

// Drops zero-width, other format and control characters.
icu::UnicodeString without_invisible(const icu::UnicodeString& in) {
  // Control characters include line breaks and tabs, so text on separate lines is joined and a
  // keyword split across them still matches.
  icu::UnicodeString out;
  for (int32_t i = 0; i < in.length();) {
    const UChar32 c = in.char32At(i);
    const auto type = u_charType(c);
    if (type != U_FORMAT_CHAR && type != U_CONTROL_CHAR && c != 0x180E) out.append(c);
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

// Invisible characters are stripped before normalizing so NFKC sees joined text, and again on its
// output. If the NFKC instance or the normalization fails, the stripped but unnormalized text is
// returned.
std::string normalize_for_rules(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  auto u = without_invisible(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
  if (U_SUCCESS(status)) {
    auto n = nfkc->normalize(u, status);
    if (U_SUCCESS(status)) u = without_invisible(n);
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Unknown severities rank 0, below notice, so they lose to any known severity in check_message,
// and parse_classification clears them.
int severity_rank(std::string_view s) {
  if (s == "urgent") return 4;
  if (s == "high") return 3;
  if (s == "watch") return 2;
  if (s == "notice") return 1;
  return 0;
}

std::optional<SafetyHit> check_message(const GatewayConfig& config, std::string_view text) {
  const std::string whole = normalize_for_rules(text);
  const std::string low = lower_ascii(whole);
  std::optional<SafetyHit> best;
  for (const auto& rule : config.rules) {
    bool hit = false;
    // Each keyword is normalized and lower-cased on every call and searched as a substring of the
    // lower-cased text; patterns run on the normalized text with its case kept.
    for (const auto& kw : rule.keywords)
      if (low.find(lower_ascii(normalize_for_rules(kw))) != std::string::npos) {
        hit = true;
        break;
      }
    if (!hit)
      for (const auto& re : rule.patterns)
        if (std::regex_search(whole, re)) {
          hit = true;
          break;
        }
    if (!hit) continue;
    // A rule without its own reason gets a generated reason that names its id.
    SafetyHit h{rule.id, rule.risk_type, rule.severity,
                rule.reason.empty() ? "命中安全规则 " + rule.id : rule.reason, rule.block};
    // A higher rank wins, and at equal rank a blocking rule beats a recording one; otherwise the
    // earlier rule in config order stays. Example: a high recording rule followed by a high
    // blocking rule selects the blocking one.
    if (!best || severity_rank(h.severity) > severity_rank(best->severity) ||
        (severity_rank(h.severity) == severity_rank(best->severity) && h.block && !best->block))
      best = h;
  }
  return best;
}

std::string mask_excerpt(std::string_view text, std::size_t max_chars) {
  std::string s(text);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      std::size_t j = i;
      while (j < s.size() && is_digit(s[j])) ++j;
      std::size_t len = j - i;
      if (len >= 6) {
        // Runs of 11 or more digits keep the first 3 and the last 4, and runs of 6 to 10 keep the
        // last 2: "13812345678" becomes "138****5678" and "123456" becomes "****56".
        std::size_t keep_head = len >= 11 ? 3 : 0, keep_tail = len >= 11 ? 4 : 2;
        out += s.substr(i, keep_head);
        out += std::string(len - keep_head - keep_tail, '*');
        out += s.substr(j - keep_tail, keep_tail);
      } else {
        out += s.substr(i, len);
      }
      i = j;
      continue;
    }
    if (s[i] == '@') {
      // Mask the local part already copied: keep its first character.
      std::size_t k = out.size();
      while (k > 0 && is_email_char(out[k - 1])) --k;
      std::size_t local = out.size() - k;
      if (local > 1) out.replace(k + 1, local - 1, "***");
      out += '@';
      ++i;
      continue;
    }
    out += s[i++];
  }
  // The length cut runs after masking, so the limit applies to the masked text.
  return utf8_cut(out, max_chars);
}

std::string classifier_prompt() {
  return "你是内容安全审核员。判断用户消息是否存在以下风险：illegal_compliance（违法合规）、"
         "extreme_emotion（极端情绪）、sensitive_info（敏感信息泄露）、permission_bypass（越权或绕过约束）。"
         "只输出一个 JSON 对象，不要输出其他内容，格式："
         "{\"risk\":true或false,\"riskType\":\"类型\",\"severity\":\"urgent|high|watch|notice\",\"reason\":\"简短中文理由\"}";
}

// The answer is cut from the first '{' to the last '}', so prose or fences around the object are
// ignored. Missing fields take defaults, and a severity outside the four known ones becomes empty.
std::optional<Classification> parse_classification(std::string_view answer) {
  auto b = answer.find('{');
  auto e = answer.rfind('}');
  if (b == std::string_view::npos || e == std::string_view::npos || e < b) return std::nullopt;
  auto j = http::parse_json(answer.substr(b, e - b + 1));
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Classification c;
  c.risk = j.value("risk", false);
  c.risk_type = j.value("riskType", std::string());
  c.severity = j.value("severity", std::string());
  c.reason = j.value("reason", std::string());
  if (severity_rank(c.severity) == 0) c.severity.clear();
  return c;
}

}  // namespace veyra::gateway
