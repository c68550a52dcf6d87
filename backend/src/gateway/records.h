// The gateway's call-log, safety-event and audit rows (tables of the core schema), written
// from detached jobs so that a model call never waits for them. Functions run inside database jobs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/db/sqlite.h"

namespace veyra::gateway {

struct AgentRecord {
  int64_t id = 0;
  std::string code, name, provider, model, system_prompt, ragflow_agent_id, ragflow_source_type,
      openwebui_model_id, prompt_strategy, visibility, status;
};

int64_t start_call_log(db::Conn& c, std::optional<int64_t> agent_id, std::optional<int64_t> user_id,
                       const std::string& kind, const std::string& model, int64_t now_ms);
void finish_call_log(db::Conn& c, int64_t id, bool ok, const std::string& error, std::optional<int64_t> prompt_tokens,
                     std::optional<int64_t> completion_tokens, int64_t now_ms);

struct SafetyEventRow {
  std::optional<int64_t> user_id, agent_id, call_log_id;
  std::string risk_type, severity, rule, user_excerpt, reply_excerpt, model_reason;
};
int64_t insert_safety_event(db::Conn& c, const SafetyEventRow& e, int64_t now_ms);

void audit(db::Conn& c, int64_t actor_id, const std::string& action, const std::string& target_type,
           const std::string& target_id, const std::string& detail_json, int64_t now_ms);

}  // namespace veyra::gateway
