// The gateway's reads and writes of agents, call logs and safety events (tables of the
// core schema). Functions run inside database jobs.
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

std::optional<AgentRecord> agent_by_id(db::Conn& c, int64_t id);
// Public, or granted to the user: an enabled, unexpired personal grant, or an enabled
// group the user belongs to with an enabled group grant. The agent's own status is not checked.
bool agent_granted(db::Conn& c, int64_t agent_id, int64_t user_id, int64_t now_ms);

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
