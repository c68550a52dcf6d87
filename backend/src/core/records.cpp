/*
 * Reads agents and writes call logs, safety events and audit rows over db::Conn. kAgentColumns and
 * agent_from_row must list the same 19 columns in the same order, since load and list_usable build
 * their SELECTs from one and decode with the other. Non-admin access is decided by
 * kUsableCondition, which expects the user id bound as ?1 and the time as ?2. The async helpers
 * run their queries as jobs through app.db.read.
 */
#include "core/records.h"

#include "core/app.h"
#include "core/util.h"

namespace veyra::agents {

const char* const kAgentColumns =
    "a.id, a.code, a.name, a.description, a.avatar_url, a.provider, a.model, a.system_prompt, a.ragflow_agent_id, "
    "a.ragflow_source_type, a.openwebui_model_id, a.prompt_strategy, a.visibility, a.sensitive_level, "
    "a.capabilities, a.status, a.sort_order, a.created_at, a.updated_at";

// i is the index of the first agent column; with i = 0, as load and list_usable use it,
// capabilities is column 14 and updated_at column 18.
Agent agent_from_row(const db::Stmt& s, int i) {
  Agent a;
  a.id = s.i64(i);
  a.code = s.text(i + 1);
  a.name = s.text(i + 2);
  a.description = s.text(i + 3);
  a.avatar_url = s.text(i + 4);
  a.provider = s.text(i + 5);
  a.model = s.opt_text(i + 6);
  a.system_prompt = s.text(i + 7);
  a.ragflow_agent_id = s.opt_text(i + 8);
  a.ragflow_source_type = s.opt_text(i + 9);
  a.openwebui_model_id = s.opt_text(i + 10);
  a.prompt_strategy = s.text(i + 11);
  a.visibility = s.text(i + 12);
  a.sensitive_level = s.text(i + 13);
  // Parsing without exceptions means malformed or non-object capabilities text becomes an empty
  // object instead of failing the whole row.
  a.capabilities = nlohmann::json::parse(s.text(i + 14), nullptr, false);
  if (!a.capabilities.is_object()) a.capabilities = nlohmann::json::object();
  a.status = s.text(i + 15);
  a.sort_order = s.i64(i + 16);
  a.created_at = s.i64(i + 17);
  a.updated_at = s.i64(i + 18);
  return a;
}

// An absent optional becomes JSON null rather than an empty string.
static nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

nlohmann::json Agent::to_admin_json() const {
  return {{"id", id},
          {"code", code},
          {"name", name},
          {"description", description},
          {"avatarUrl", avatar_url},
          {"provider", provider},
          {"model", opt(model)},
          {"systemPrompt", system_prompt},
          {"ragflowAgentId", opt(ragflow_agent_id)},
          {"ragflowSourceType", opt(ragflow_source_type)},
          {"openwebuiModelId", opt(openwebui_model_id)},
          {"promptStrategy", prompt_strategy},
          {"visibility", visibility},
          {"sensitiveLevel", sensitive_level},
          {"capabilities", capabilities},
          {"status", status},
          {"sortOrder", sort_order},
          {"createdAt", created_at},
          {"updatedAt", updated_at}};
}

// Leaves out systemPrompt, the ragflow and openwebui identifiers, and both timestamps that
// to_admin_json includes.
nlohmann::json Agent::to_public_json() const {
  return {{"id", id},
          {"code", code},
          {"name", name},
          {"description", description},
          {"avatarUrl", avatar_url},
          {"provider", provider},
          {"model", opt(model)},
          {"promptStrategy", prompt_strategy},
          {"visibility", visibility},
          {"sensitiveLevel", sensitive_level},
          {"capabilities", capabilities},
          {"status", status},
          {"sortOrder", sort_order}};
}

std::optional<Agent> load(db::Conn& c, int64_t id) {
  // Looks up by id alone, whatever the status or visibility; user-facing callers check usable
  // first.
  auto s = c.query(std::string("SELECT ") + kAgentColumns + " FROM agents a WHERE a.id=?1", id);
  if (!s.step()) return std::nullopt;
  return agent_from_row(s);
}

// The visibility rule as one SQL condition on agent a for user ?1 at time ?2.
static const char* kUsableCondition =
    "a.status='enabled' AND (a.visibility='public' "
    " OR EXISTS(SELECT 1 FROM agent_grants g WHERE g.agent_id=a.id AND g.user_id=?1 AND g.enabled=1 "
    "           AND (g.expires_at IS NULL OR g.expires_at>?2)) "
    " OR EXISTS(SELECT 1 FROM agent_group_grants gg JOIN agent_groups gr ON gr.id=gg.group_id "
    "           JOIN agent_group_members m ON m.group_id=gr.id "
    "           WHERE gg.agent_id=a.id AND gg.enabled=1 AND gr.status='enabled' AND m.user_id=?1))";

bool usable(db::Conn& c, const auth::User& user, int64_t agent_id, int64_t now) {
  // Admins may use any enabled agent without a grant.
  if (user.is_admin()) return c.scalar("SELECT 1 FROM agents a WHERE a.id=?1 AND a.status='enabled'", agent_id).has_value();
  // The agent id is bound as ?3 so that ?1 and ?2 keep the meanings kUsableCondition expects.
  return c.scalar(std::string("SELECT 1 FROM agents a WHERE a.id=?3 AND ") + kUsableCondition, user.id, now, agent_id)
      .has_value();
}

asio::awaitable<std::optional<Agent>> find_usable(App& app, const auth::User& user, int64_t agent_id) {
  auto now = now_ms();
  // user is captured by value, so the job holds its own copy while it waits to run.
  auto job = [user, agent_id, now](db::Conn& c) -> std::optional<Agent> {
    // Check and load run in the same read job; a disabled or ungranted agent reads as absent, the
    // same as a missing id.
    if (!usable(c, user, agent_id, now)) return std::nullopt;
    return load(c, agent_id);
  };
  co_return co_await app.db.read(job);
}

asio::awaitable<std::vector<Agent>> list_usable(App& app, const auth::User& user) {
  auto now = now_ms();
  auto job = [user, now](db::Conn& c) {
    std::vector<Agent> out;
    std::string sql = std::string("SELECT ") + kAgentColumns + " FROM agents a WHERE " +
                      (user.is_admin() ? std::string("a.status='enabled' AND ?1=?1 AND ?2=?2") : std::string(kUsableCondition)) +
                      " ORDER BY a.sort_order, a.id";
    auto s = c.query(sql, user.id, now);
    while (s.step()) out.push_back(agent_from_row(s));
    return out;
  };
  co_return co_await app.db.read(job);
}

// Unlike find_usable, applies no status or visibility check.
asio::awaitable<std::optional<Agent>> find(App& app, int64_t agent_id) {
  auto job = [agent_id](db::Conn& c) { return load(c, agent_id); };
  co_return co_await app.db.read(job);
}

}  // namespace veyra::agents

namespace veyra::calllog {

// Inserts a row marked 'started' and returns its id, which finish later updates.
int64_t start(db::Conn& c, const Start& s, int64_t now) {
  c.run("INSERT INTO agent_call_logs(started_at, agent_id, user_id, kind, model, status) VALUES(?1,?2,?3,?4,?5,'started')",
        now, s.agent_id, s.user_id, s.kind, s.model);
  return c.last_insert_id();
}

void finish(db::Conn& c, int64_t id, bool ok, const std::string& error, std::optional<int64_t> pt,
            std::optional<int64_t> ct, int64_t now) {
  std::optional<std::string> err;
  // The error text is kept only on failure, cut by utf8_prefix to 500; on success the empty
  // optional is bound instead.
  if (!ok) err = utf8_prefix(error, 500);
  // finish overwrites status and counts, so a second call leaves the later outcome.
  c.run("UPDATE agent_call_logs SET finished_at=?2, status=?3, error=?4, prompt_tokens=?5, completion_tokens=?6 "
        "WHERE id=?1",
        id, now, std::string(ok ? "completed" : "failed"), err, pt, ct);
}

}  // namespace veyra::calllog

namespace veyra::safety {

bool valid_risk_type(const std::string& t) {
  return t == "illegal_compliance" || t == "extreme_emotion" || t == "sensitive_info" || t == "permission_bypass";
}
bool valid_severity(const std::string& s) { return s == "urgent" || s == "high" || s == "watch" || s == "notice"; }

int64_t record_event(db::Conn& c, const Event& e, int64_t now) {
  // An unknown risk type or severity throws before anything is inserted.
  if (!valid_risk_type(e.risk_type)) throw std::invalid_argument("unknown risk type: " + e.risk_type);
  if (!valid_severity(e.severity)) throw std::invalid_argument("unknown severity: " + e.severity);
  // Every event starts as 'pending'; the two excerpts are cut to 500 and the model's reason to
  // 1000.
  c.run("INSERT INTO safety_events(created_at, user_id, agent_id, call_log_id, risk_type, severity, status, rule, "
        "user_message_excerpt, assistant_response_excerpt, model_reason) VALUES(?1,?2,?3,?4,?5,?6,'pending',?7,?8,?9,?10)",
        now, e.user_id, e.agent_id, e.call_log_id, e.risk_type, e.severity, e.rule, utf8_prefix(e.user_message_excerpt, 500),
        utf8_prefix(e.assistant_response_excerpt, 500), utf8_prefix(e.model_reason, 1000));
  return c.last_insert_id();
}

}  // namespace veyra::safety

namespace veyra::audit {

void write(db::Conn& c, int64_t actor_id, const std::string& action, const std::string& target_type,
           const std::string& target_id, const nlohmann::json& detail, int64_t now) {
  // detail is stored as its serialized JSON text.
  c.run("INSERT INTO audit_logs(created_at, actor_id, action, target_type, target_id, detail) VALUES(?1,?2,?3,?4,?5,?6)",
        now, actor_id, action, target_type, target_id, detail.dump());
}

}  // namespace veyra::audit
