/*
 * Splits a knowledge query into UTF-8 code points and groups them into terms between separator
 * characters. A term of three or more code points becomes trigrams, and a shorter one is kept
 * whole; contains_pattern escapes a term for LIKE.
 */
#include "data/search_terms.h"

namespace veyra::data {

std::vector<std::string> code_points(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: below 0x80 is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. A stray continuation byte stands alone, and substr clamps a cut-off tail.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

namespace {

bool is_separator(const std::string& cp) {
  static const std::set<std::string> seps = {" ", "\t", "\n", "\r", ",", ".", ";", ":", "!", "?", "\"", "'",
                                             "(", ")", "[", "]", "{", "}", "<", ">", "/", "\\", "|", "*",
                                             "，", "。", "、", "；", "：", "？", "！", "“", "”", "‘", "’",
                                             "《", "》", "（", "）", "【", "】", "　", "…", "—"};
  return seps.count(cp) > 0;
}

std::vector<std::vector<std::string>> terms_of(const std::string& query) {
  std::vector<std::vector<std::string>> terms(1);
  for (auto& cp : code_points(query)) {
    if (is_separator(cp)) {
      // Only a nonempty term is closed, so runs of separators never yield empty terms.
      if (!terms.back().empty()) terms.emplace_back();
    } else {
      terms.back().push_back(cp);
    }
  }
  if (terms.back().empty()) terms.pop_back();
  return terms;
}

}  // namespace

SearchTerms search_terms(const std::string& query) {
  SearchTerms out;
  for (auto& term : terms_of(query)) {
    if (term.size() < 3) {
      if (out.short_terms.size() >= 8) continue;
      std::string t;
      for (auto& cp : term) t += cp;
      out.short_terms.push_back(t);
      continue;
    }
    // A term of n code points adds n-2 trigrams, e.g. abcd gives abc and bcd; the set drops
    // duplicates, and adding stops at 64.
    for (std::size_t i = 0; i + 3 <= term.size() && out.trigrams.size() < 64; ++i)
      out.trigrams.insert(term[i] + term[i + 1] + term[i + 2]);
  }
  return out;
}

std::string contains_pattern(const std::string& term) {
  std::string o = "%";
  for (char c : term) {
    // Backslash is the escape character, so 50% becomes %50\%%.
    if (c == '%' || c == '_' || c == '\\') o += '\\';
    o += c;
  }
  return o + "%";
}

}  // namespace veyra::data
