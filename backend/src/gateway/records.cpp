#include "gateway/records.h"

namespace veyra::gateway {

std::optional<AgentRecord> agent_by_id(db::Conn& c, int64_t id) {
  auto s = c.query(
      "SELECT id, code, name, provider, COALESCE(model, ''), system_prompt, COALESCE(ragflow_agent_id, ''), "
      "COALESCE(ragflow_source_type, ''), COALESCE(openwebui_model_id, ''), prompt_strategy, visibility, status "
      "FROM agents WHERE id = ?",
      id);
  if (!s.step()) return std::nullopt;
  AgentRecord a;
  a.id = s.i64(0);
  a.code = s.text(1);
  a.name = s.text(2);
  a.provider = s.text(3);
  a.model = s.text(4);
  a.system_prompt = s.text(5);
  a.ragflow_agent_id = s.text(6);
  a.ragflow_source_type = s.text(7);
  a.openwebui_model_id = s.text(8);
  a.prompt_strategy = s.text(9);
  a.visibility = s.text(10);
  a.status = s.text(11);
  return a;
}

bool agent_granted(db::Conn& c, int64_t agent_id, int64_t user_id, int64_t now) {
  auto n = c.scalar(
      "SELECT 1 FROM agents a WHERE a.id = ?1 AND ("
      " a.visibility = 'public'"
      " OR EXISTS (SELECT 1 FROM agent_grants g WHERE g.agent_id = a.id AND g.user_id = ?2 AND g.enabled = 1"
      "            AND (g.expires_at IS NULL OR g.expires_at > ?3))"
      " OR EXISTS (SELECT 1 FROM agent_group_grants gg"
      "            JOIN agent_groups grp ON grp.id = gg.group_id AND grp.status = 'enabled'"
      "            JOIN agent_group_members m ON m.group_id = gg.group_id AND m.user_id = ?2"
      "            WHERE gg.agent_id = a.id AND gg.enabled = 1))",
      agent_id, user_id, now);
  return n.has_value();
}

int64_t start_call_log(db::Conn& c, std::optional<int64_t> agent_id, std::optional<int64_t> user_id,
                       const std::string& kind, const std::string& model, int64_t now) {
  c.run("INSERT INTO agent_call_logs(started_at, agent_id, user_id, kind, model, status) VALUES(?, ?, ?, ?, ?, 'started')",
        now, agent_id, user_id, kind, model);
  return c.last_insert_id();
}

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
