// Gateway configuration: upstream model services, persona models, safety rules and limits.
// Read from the JSON file named by --upstreams / VEYRA_UPSTREAMS.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "gateway/result.h"

namespace veyra::gateway {

struct Upstream {
  std::string name;
  std::string kind;           // "openai", "ragflow" or "openwebui"
  std::string base_url;       // without a trailing slash
  std::string api_key;        // never logged, never answered
  std::string default_model;
  std::vector<std::string> models;  // further models clients may ask the model gateway for
};

struct Persona {
  std::string name;           // the model name the client sends
  std::string system_prompt;
  std::string upstream;       // empty: the default upstream
  std::string model;          // empty: the upstream's default model
};

struct SafetyRule {
  std::string id;
  std::string risk_type;      // illegal_compliance, extreme_emotion, sensitive_info, permission_bypass
  std::string severity;       // urgent, high, watch, notice
  std::vector<std::string> keywords;
  std::vector<std::regex> patterns;
  std::vector<std::string> pattern_texts;
  bool block = false;         // refuse the call on a hit; otherwise only record the event
  std::string reason;         // explanation stored as the event's reason when no classifier answers
};

struct SafetyClassifier {
  bool enabled = false;
  std::string upstream;       // empty: the default upstream
  std::string model;
  bool classify_all = false;  // classify every message, not only rule hits
};

struct GatewayConfig {
  std::vector<Upstream> upstreams;
  std::string default_upstream;
  std::map<std::string, Persona> personas;
  std::map<std::string, std::string> feature_prompts;   // /ai/chat feature → system prompt
  std::string safety_prompt;                             // platform constraint added to agent calls
  std::vector<SafetyRule> rules;
  SafetyClassifier classifier;
  std::string block_message;
  std::vector<std::string> gateway_keys;
  std::string chatglm_upstream;                          // empty: the default upstream
  std::string public_base_url;                           // origin used in upload URLs; empty: from Host
  std::size_t upload_max_bytes = 10u << 20;
  std::size_t parse_max_bytes = 20u << 20;
  int parse_max_pages = 50;
  int ocr_max_pages = 20;
  long parse_pixel_budget = 25'000'000;  // pixels of one page rendered for reading
  int parse_timeout_ms = 60000;          // per document
  int parse_workers = 2;                 // documents parsed at the same time
  int parse_queue = 8;                   // documents waiting; more are refused

  const Upstream* find(const std::string& name) const;
  const Upstream* default_one() const;
  // The upstream for an agent's provider: one named like the provider, else the first of the
  // provider's kind, else (for "deepseek") the default.
  const Upstream* for_provider(const std::string& provider) const;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::string> process_env(const std::string& name);

// Parses the JSON text; a configuration without upstreams is valid (calls then answer a clear error).
Result<GatewayConfig> parse_config(const std::string& json_text, const EnvLookup& env = process_env);
// Reads a file; an empty path gives the built-in defaults (no upstream).
Result<GatewayConfig> load_config(const std::string& path, const EnvLookup& env = process_env);
// The defaults: two persona models and a small rule set that only records events.
GatewayConfig default_config();

// Maps legacy client model names onto the two persona names; other names are returned unchanged.
std::string normalize_persona_name(const std::string& model);

inline constexpr const char* kGeneralPersona = "所有事项审计";
inline constexpr const char* kWriterPersona = "国企公文写作专家";

}  // namespace veyra::gateway
