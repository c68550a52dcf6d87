/*
 * Writes the gateway's bookkeeping rows through a database connection: a call log opened as
 * started and later closed as completed or failed, safety events stored as pending, and audit
 * entries. start_call_log returns the new row's id, which finish_call_log needs and which a safety
 * event can carry as its call_log_id.
 */
#include "gateway/records.h"

namespace veyra::gateway {

int64_t start_call_log(db::Conn& c, std::optional<int64_t> agent_id, std::optional<int64_t> user_id,
                       const std::string& kind, const std::string& model, int64_t now) {
  c.run("INSERT INTO agent_call_logs(started_at, agent_id, user_id, kind, model, status) VALUES(?, ?, ?, ?, ?, 'started')",
        now, agent_id, user_id, kind, model);
  // The id comes from last_insert_id, so it has to be read on the same connection straight after
  // the insert.
  return c.last_insert_id();
}

// The error text reaches the row only when ok is false; on success err stays empty whatever error
// holds.
void finish_call_log(db::Conn& c, int64_t id, bool ok, const std::string& error, std::optional<int64_t> pt,
                     std::optional<int64_t> ct, int64_t now) {
  std::optional<std::string> err;
  if (!ok) err = error;
  c.run("UPDATE agent_call_logs SET finished_at = ?, status = ?, error = ?, prompt_tokens = ?, completion_tokens = ? "
        "WHERE id = ?",
        now, std::string(ok ? "completed" : "failed"), err, pt, ct, id);
}

int64_t insert_safety_event(db::Conn& c, const SafetyEventRow& e, int64_t now) {
  c.run("INSERT INTO safety_events(created_at, user_id, agent_id, call_log_id, risk_type, severity, status, rule, "
        "user_message_excerpt, assistant_response_excerpt, model_reason) VALUES(?, ?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?)",
        now, e.user_id, e.agent_id, e.call_log_id, e.risk_type, e.severity, e.rule, e.user_excerpt, e.reply_excerpt,
        e.model_reason);
  return c.last_insert_id();
}

void audit(db::Conn& c, int64_t actor_id, const std::string& action, const std::string& target_type,
           const std::string& target_id, const std::string& detail, int64_t now) {
  c.run("INSERT INTO audit_logs(created_at, actor_id, action, target_type, target_id, detail) VALUES(?, ?, ?, ?, ?, ?)",
        now, actor_id, action, target_type, target_id, detail);
}

}  // namespace veyra::gateway
