// Records other modules (the AI gateway) use: agents and their visibility, call logs and
// safety events. All functions run their SQL on the database pool.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/auth_user.h"
#include "core/db/sqlite.h"

namespace veyra {
class App;
}

namespace veyra::agents {

namespace asio = boost::asio;

struct Agent {
  int64_t id = 0;
  std::string code, name, description, avatar_url;
  std::string provider;                    // "deepseek", "ragflow", "openwebui", ...
  std::optional<std::string> model;
  std::string system_prompt;
  std::optional<std::string> ragflow_agent_id, ragflow_source_type, openwebui_model_id;
  std::string prompt_strategy;             // "inherit", "append", "override"
  std::string visibility;                  // "public", "private"
  std::string sensitive_level;             // "normal", "internal", "confidential"
  nlohmann::json capabilities = nlohmann::json::object();  // the eight flags
  std::string status;                      // "enabled", "disabled", "archived"
  int64_t sort_order = 0;
  int64_t created_at = 0, updated_at = 0;

  // Every field (administration views).
  nlohmann::json to_admin_json() const;
  // What a user's agent list shows: no platform prompt, no upstream ids.
  nlohmann::json to_public_json() const;
};

// The agent if `user` may use it: enabled, and public, or granted to the user by an enabled,
// unexpired personal grant, or by an enabled group grant of an enabled group the user belongs to.
// Administrators may use every enabled agent.
asio::awaitable<std::optional<Agent>> find_usable(App& app, const auth::User& user, int64_t agent_id);
// All agents `user` may use, by sortOrder.
asio::awaitable<std::vector<Agent>> list_usable(App& app, const auth::User& user);
// Any agent by id (no visibility check).
asio::awaitable<std::optional<Agent>> find(App& app, int64_t agent_id);

// Inside database jobs:
std::optional<Agent> load(db::Conn& c, int64_t id);
bool usable(db::Conn& c, const auth::User& user, int64_t agent_id, int64_t now);
extern const char* const kAgentColumns;
Agent agent_from_row(const db::Stmt& s, int first_col = 0);

}  // namespace veyra::agents

namespace veyra::calllog {

struct Start {
  std::optional<int64_t> agent_id;  // empty for calls without an agent (e.g. "/ai/chat")
  std::optional<int64_t> user_id;   // empty for calls made with a gateway key
  std::string kind = "agent";       // "agent", "ai-chat", "gateway", "chatglm", "prompt-enhance"
  std::string model;
};
// Inside a write job: a row with status "started"; returns its id.
int64_t start(db::Conn& c, const Start& s, int64_t now);
// Inside a write job: "completed" with the token counts when known, or "failed" with the error
// text (cut to 500 characters).
void finish(db::Conn& c, int64_t id, bool ok, const std::string& error, std::optional<int64_t> prompt_tokens,
            std::optional<int64_t> completion_tokens, int64_t now);

}  // namespace veyra::calllog

namespace veyra::safety {

// Risk types: "illegal_compliance", "extreme_emotion", "sensitive_info", "permission_bypass".
// Severities: "urgent", "high", "watch", "notice". New events are "pending".
struct Event {
  std::optional<int64_t> user_id;
  std::optional<int64_t> agent_id;
  std::optional<int64_t> call_log_id;
  std::string risk_type;
  std::string severity;
  std::string rule;                        // which rule matched (free text)
  std::string user_message_excerpt;        // already masked by the caller
  std::string assistant_response_excerpt;  // already masked by the caller (may be empty)
  std::string model_reason;
};
bool valid_risk_type(const std::string& t);
bool valid_severity(const std::string& s);
// Inside a write job: stores the event (status "pending"); returns its id. Throws
// std::invalid_argument for an unknown risk type or severity.
int64_t record_event(db::Conn& c, const Event& e, int64_t now);

}  // namespace veyra::safety

namespace veyra::audit {

// Inside a write job: one row of the audit log.
void write(db::Conn& c, int64_t actor_id, const std::string& action, const std::string& target_type,
           const std::string& target_id, const nlohmann::json& detail, int64_t now);

}  // namespace veyra::audit
