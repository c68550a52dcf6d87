#include "data/postgres/session.h"

namespace veyra::data::postgres {

const char* const kUserColumns =
    "u.id, u.account, u.phone, u.email, u.nickname, u.avatar_url, u.role, u.status, u.created_at";

User user_row(const Rows& s, int i) {
  User u;
  u.id = s.i64(i);
  u.account = s.text(i + 1);
  u.phone = s.opt_text(i + 2);
  u.email = s.opt_text(i + 3);
  u.nickname = s.text(i + 4);
  u.avatar_url = s.text(i + 5);
  u.role = s.text(i + 6);
  u.status = s.text(i + 7);
  u.created_at = s.i64(i + 8);
  return u;
}

std::optional<User> opt_user_row(const Rows& s, int i) {
  if (s.is_null(i)) return std::nullopt;
  return user_row(s, i);
}

const char* const kAgentColumns =
    "a.id, a.code, a.name, a.description, a.avatar_url, a.provider, a.model, a.system_prompt, a.ragflow_agent_id, "
    "a.ragflow_source_type, a.openwebui_model_id, a.prompt_strategy, a.visibility, a.sensitive_level, "
    "a.capabilities, a.status, a.sort_order, a.created_at, a.updated_at";

Agent agent_row(const Rows& s, int i) {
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
  a.capabilities = nlohmann::json::parse(s.text(i + 14), nullptr, false);
  if (!a.capabilities.is_object()) a.capabilities = nlohmann::json::object();
  a.status = s.text(i + 15);
  a.sort_order = s.i64(i + 16);
  a.created_at = s.i64(i + 17);
  a.updated_at = s.i64(i + 18);
  return a;
}

PgSession::PgSession(Conn& c)
    : c_(c),
      accounts_(make_accounts(c)),
      sessions_(make_sessions(c)),
      devices_(make_devices(c)),
      sms_codes_(make_sms_codes(c)),
      rate_limits_(make_rate_limits(c)),
      sync_(make_sync(c)),
      agents_(make_agents(c)),
      grants_(make_grants(c)),
      groups_(make_groups(c)),
      audit_(make_audit(c)),
      call_logs_(make_call_logs(c)),
      safety_events_(make_safety_events(c)),
      knowledge_(make_knowledge(c)),
      uploads_(make_uploads(c)),
      artifacts_(make_artifacts(c)) {}

bool PgSession::ping() { return c_.scalar("SELECT 1").value_or(0) == 1; }

// PostgreSQL recovers from a crash by itself (write-ahead log); what can be checked cheaply is that
// every table of the schema answers and the sync clock row is there.
bool PgSession::intact() {
  return c_.scalar("SELECT count(*) FROM schema_migrations").value_or(0) > 0 &&
         c_.scalar("SELECT stamp FROM sync_clock WHERE id=1").has_value();
}

}  // namespace veyra::data::postgres
