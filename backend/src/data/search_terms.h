// How a knowledge query is cut into what engines look up (no I/O): terms are the runs between
// separators (spaces, punctuation of both scripts); a term of three characters or more
// contributes each run of three consecutive characters, shorter terms are matched as substrings.
#pragma once
#include <set>
#include <string>
#include <vector>

namespace veyra::data {

// UTF-8 code points of a text, each as its own small string.
std::vector<std::string> code_points(const std::string& s);

struct SearchTerms {
  std::set<std::string> trigrams;        // at most 64
  std::vector<std::string> short_terms;  // terms of one or two characters, at most 8
};
SearchTerms search_terms(const std::string& query);

// The LIKE pattern of a text containing `term`: "%term%", with %, _ and \ escaped by \.
std::string contains_pattern(const std::string& term);

}  // namespace veyra::data
