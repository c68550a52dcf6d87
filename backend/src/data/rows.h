// What the engines' repositories share besides the interfaces: the column lists of the rows they
// read, the readers that turn a row into a value, and the paging of a filtered list. A reader is a
// template over the engine's row cursor `R` (SQLite's Stmt, PostgreSQL's Rows): step(), is_null,
// i64, opt_i64, text, opt_text by 0-based column. The SQL around the column lists (conditions,
// placeholders, functions) stays with each engine.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "data/types.h"

namespace veyra::data {

// A parameter of a statement whose conditions are assembled at run time (positional `?`).
using Param = std::variant<int64_t, std::string>;

namespace rows {

// Every row a cursor still has, each read by `read(cursor)`.
template <class R, class F>
auto all(R& s, F read) {
  std::vector<decltype(read(s))> out;
  while (s.step()) out.push_back(read(s));
  return out;
}

// The first row, if any.
template <class R, class F>
auto first(R& s, F read) -> std::optional<decltype(read(s))> {
  if (!s.step()) return std::nullopt;
  return read(s);
}

// One page of a filtered list: `count_sql` and `rows_sql` share the condition's parameters;
// rows_sql (ordered) gets " LIMIT ? OFFSET ?" with the slice.
template <class T, class C, class F>
Page<T> page(C& c, const std::string& count_sql, const std::string& rows_sql, std::vector<Param> params, Slice sl,
             F read) {
  Page<T> out;
  {
    auto s = c.query_list(count_sql, params);
    out.total = s.step() ? s.i64(0) : 0;
  }
  params.push_back(sl.limit);
  params.push_back(sl.offset);
  auto s = c.query_list(rows_sql + " LIMIT ? OFFSET ?", params);
  out.items = all(s, read);
  return out;
}

// users u
inline constexpr const char* kUserColumns =
    "u.id, u.account, u.phone, u.email, u.nickname, u.avatar_url, u.role, u.status, u.created_at";

template <class R>
User user(const R& s, int i) {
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

// A user of an outer join: nothing when the id column is NULL.
template <class R>
std::optional<User> opt_user(const R& s, int i) {
  if (s.is_null(i)) return std::nullopt;
  return user(s, i);
}

// agents a
inline constexpr const char* kAgentColumns =
    "a.id, a.code, a.name, a.description, a.avatar_url, a.provider, a.model, a.system_prompt, a.ragflow_agent_id, "
    "a.ragflow_source_type, a.openwebui_model_id, a.prompt_strategy, a.visibility, a.sensitive_level, "
    "a.capabilities, a.status, a.sort_order, a.created_at, a.updated_at";

template <class R>
Agent agent(const R& s, int i) {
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

inline constexpr auto read_user = [](const auto& s) { return user(s, 0); };
inline constexpr auto read_agent = [](const auto& s) { return agent(s, 0); };

// A session by its access token: the user, then the session and its device.
inline const std::string kAccessGrantSelect =
    std::string("SELECT ") + kUserColumns +
    ", s.id, s.device_id, s.access_expires, s.revoked, d.last_active "
    "FROM sessions s JOIN users u ON u.id = s.user_id JOIN devices d ON d.id = s.device_id";
inline constexpr auto read_access_grant = [](const auto& s) {
  AccessGrant g;
  g.user = user(s, 0);
  g.session_id = s.i64(9);
  g.device_id = s.i64(10);
  g.access_expires = s.i64(11);
  g.revoked = s.i64(12) != 0;
  g.device_last_active = s.i64(13);
  return g;
};

// Personal grants with their user.
inline const std::string kGrantSelect =
    std::string("SELECT g.id, g.agent_id, g.user_id, g.enabled, g.expires_at, g.created_at, ") + kUserColumns +
    " FROM agent_grants g LEFT JOIN users u ON u.id=g.user_id";
inline constexpr auto read_grant = [](const auto& s) {
  Grant g{s.i64(0), s.i64(1), s.i64(2), s.i64(3) != 0, s.opt_i64(4), s.i64(5)};
  g.user = opt_user(s, 6);
  return g;
};

// A user's personal grants with the agent's name and code.
inline constexpr const char* kUserGrantSelect =
    "SELECT g.id, g.agent_id, g.user_id, g.enabled, g.expires_at, g.created_at, a.name, a.code FROM agent_grants g "
    "JOIN agents a ON a.id=g.agent_id";
inline constexpr auto read_user_grant = [](const auto& s) {
  Grant g{s.i64(0), s.i64(1), s.i64(2), s.i64(3) != 0, s.opt_i64(4), s.i64(5)};
  g.agent_name = s.text(6);
  g.agent_code = s.text(7);
  return g;
};

// Groups with their member and grant counts.
inline constexpr const char* kGroupSelect =
    "SELECT g.id, g.name, g.description, g.status, g.created_at, "
    "(SELECT count(*) FROM agent_group_members m WHERE m.group_id=g.id), "
    "(SELECT count(*) FROM agent_group_grants gg WHERE gg.group_id=g.id) FROM agent_groups g";
inline constexpr auto read_group = [](const auto& s) {
  return Group{s.i64(0), s.text(1), s.text(2), s.text(3), s.i64(4), s.i64(5), s.i64(6)};
};

// Members of a group with their user.
inline const std::string kMemberSelect = std::string("SELECT m.id, m.group_id, m.user_id, m.created_at, ") +
                                         kUserColumns + " FROM agent_group_members m JOIN users u ON u.id=m.user_id";
inline constexpr auto read_member = [](const auto& s) {
  return Member{s.i64(0), s.i64(1), s.i64(2), s.i64(3), opt_user(s, 4)};
};

// Group grants with their agent.
inline const std::string kGroupGrantSelect =
    std::string("SELECT gg.id, gg.group_id, gg.agent_id, gg.enabled, gg.created_at, ") + kAgentColumns +
    " FROM agent_group_grants gg JOIN agents a ON a.id=gg.agent_id";
inline constexpr auto read_group_grant = [](const auto& s) {
  return GroupGrant{s.i64(0), s.i64(1), s.i64(2), s.i64(3) != 0, s.i64(4), agent(s, 5)};
};

// Audit entries with their actor.
inline const std::string kAuditSelect =
    std::string("SELECT l.id, l.created_at, l.action, l.target_type, l.target_id, l.detail, l.actor_id, ") +
    kUserColumns + " FROM audit_logs l LEFT JOIN users u ON u.id=l.actor_id";
inline constexpr auto read_audit_entry = [](const auto& s) {
  AuditEntry e;
  e.id = s.i64(0);
  e.created_at = s.i64(1);
  e.action = s.text(2);
  e.target_type = s.text(3);
  e.target_id = s.opt_text(4);
  auto detail = nlohmann::json::parse(s.text(5), nullptr, false);
  e.detail = detail.is_discarded() ? nlohmann::json::object() : detail;
  e.actor_id = s.opt_i64(6);
  e.actor = opt_user(s, 7);
  return e;
};

// Model call logs (l) with their agent and user; conditions go after it.
inline const std::string kCallLogSelect =
    std::string("SELECT l.id, l.started_at, l.finished_at, l.agent_id, a.name, a.code, l.user_id, "
                "l.kind, l.model, l.status, l.error, l.prompt_tokens, l.completion_tokens, ") +
    kUserColumns + " FROM agent_call_logs l LEFT JOIN agents a ON a.id=l.agent_id LEFT JOIN users u ON u.id=l.user_id";
inline constexpr auto read_call_log = [](const auto& s) {
  CallLog l;
  l.id = s.i64(0);
  l.started_at = s.i64(1);
  l.finished_at = s.opt_i64(2);
  l.agent_id = s.opt_i64(3);
  l.agent_name = s.opt_text(4);
  l.agent_code = s.opt_text(5);
  l.user_id = s.opt_i64(6);
  l.kind = s.text(7);
  l.model = s.text(8);
  l.status = s.text(9);
  l.error = s.opt_text(10);
  l.prompt_tokens = s.opt_i64(11);
  l.completion_tokens = s.opt_i64(12);
  l.user = opt_user(s, 13);
  return l;
};

// Safety events (e) with their user (u) and agent (a); conditions go after it.
inline constexpr const char* kSafetyEventFrom =
    " FROM safety_events e LEFT JOIN users u ON u.id=e.user_id LEFT JOIN agents a ON a.id=e.agent_id";
inline const std::string kSafetyEventSelect =
    std::string("SELECT e.id, e.created_at, e.user_id, e.agent_id, e.risk_type, e.severity, e.status, "
                "e.user_message_excerpt, e.assistant_response_excerpt, e.model_reason, e.review_note, e.rule, a.name, "
                "a.code, e.call_log_id, ") +
    kUserColumns + kSafetyEventFrom;
inline constexpr auto read_safety_event = [](const auto& s) {
  SafetyEvent e;
  e.id = s.i64(0);
  e.created_at = s.i64(1);
  e.user_id = s.opt_i64(2);
  e.agent_id = s.opt_i64(3);
  e.risk_type = s.text(4);
  e.severity = s.text(5);
  e.status = s.text(6);
  e.user_message_excerpt = s.text(7);
  e.assistant_response_excerpt = s.text(8);
  e.model_reason = s.text(9);
  e.review_note = s.text(10);
  e.rule = s.text(11);
  e.agent_name = s.opt_text(12);
  e.agent_code = s.opt_text(13);
  e.call_log_id = s.opt_i64(14);
  e.user = opt_user(s, 15);
  return e;
};

// Knowledge documents with their number of passages.
inline constexpr const char* kKnowledgeDocumentSelect =
    "SELECT d.id, d.title, d.source, d.imported_at, "
    "(SELECT count(*) FROM knowledge_passages p WHERE p.doc_id = d.id) FROM knowledge_documents d";
inline constexpr auto read_knowledge_document = [](const auto& s) {
  return KnowledgeDocument{s.i64(0), s.text(1), s.text(2), s.i64(3), s.i64(4)};
};

// doc_id, title, content of a passage.
inline constexpr auto read_passage = [](const auto& s) { return Passage{s.i64(0), s.text(1), s.text(2)}; };

inline constexpr const char* kUploadSelect = "SELECT id, user_id, agent_id, mime, size, created_at FROM uploads";
inline constexpr auto read_upload = [](const auto& s) {
  return UploadRecord{s.text(0), s.i64(1), s.opt_i64(2), s.text(3), s.i64(4), s.i64(5)};
};

inline constexpr const char* kArtifactSelect = "SELECT id, user_id, html, created_at FROM artifacts";
inline constexpr auto read_artifact = [](const auto& s) { return Artifact{s.text(0), s.i64(1), s.text(2), s.i64(3)}; };

}  // namespace rows
}  // namespace veyra::data
