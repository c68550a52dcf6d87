// Content-safety rules over user messages, and masking of stored excerpts.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "gateway/config.h"

namespace veyra::gateway {

struct SafetyHit {
  std::string rule_id;
  std::string risk_type;
  std::string severity;
  std::string reason;
  bool block = false;
};

// The text as the rules see it: NFKC (full-width and compatibility forms folded), without
// zero-width, format or control characters (which would otherwise split a keyword).
std::string normalize_for_rules(std::string_view text);

// The most severe rule the text hits, matched on normalized text (a blocking rule wins over a recording one of the same
// severity), or nothing.
std::optional<SafetyHit> check_message(const GatewayConfig& config, std::string_view text);

// Rank of a severity: urgent 4, high 3, watch 2, notice 1, other 0.
int severity_rank(std::string_view severity);

// An excerpt for storage: digit runs of 6 or more and e-mail addresses masked, cut to
// `max_chars` characters.
std::string mask_excerpt(std::string_view text, std::size_t max_chars = 200);

// The classifier's prompt, and reading its answer ({"risk", "riskType", "severity", "reason"}).
std::string classifier_prompt();
struct Classification {
  bool risk = false;
  std::string risk_type;
  std::string severity;
  std::string reason;
};
std::optional<Classification> parse_classification(std::string_view model_answer);

}  // namespace veyra::gateway
