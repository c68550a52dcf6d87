// Administration: agents, personal grants, groups, members, group grants, users and roles,
// permission summaries, audit log, call logs and safety events. Also the user's agent list.
#include <set>
#include <variant>

#include "core/app.h"
#include "core/auth.h"
#include "core/modules.h"
#include "core/records.h"
#include "core/util.h"

namespace veyra {

using http::Ctx;
using http::Reply;
namespace err = http::err;

namespace {

using Param = std::variant<int64_t, std::string>;

// Parameters are bound in order to positions 1..n, each as int64 or string through std::visit. The
// SQL must use plain "?" placeholders in the same order the parameters were pushed.
db::Stmt query_dyn(db::Conn& c, const std::string& sql, const std::vector<Param>& params) {
  auto s = c.query(sql);
  int i = 0;
  for (auto& p : params) std::visit([&](auto& v) { s.bind(++i, v); }, p);
  return s;
}
// The first column of the first row is returned, or 0 when the query yields no row.
int64_t count_dyn(db::Conn& c, const std::string& sql, const std::vector<Param>& params) {
  auto s = query_dyn(c, sql, params);
  return s.step() ? s.i64(0) : 0;
}

// Each audit row is stamped with now_ms(), and detail defaults to an empty object.
void audit(db::Conn& c, int64_t actor, const std::string& action, const std::string& target_type,
           const std::string& target_id, const json& detail = json::object()) {
  audit::write(c, actor, action, target_type, target_id, detail, now_ms());
}

// user_json reads the first seven of these eight columns, starting at the index it is given.
// Callers pass the position where this list begins in their SELECT, such as 14 after kEventCols.
const char* kUserCols = "u.id, u.nickname, u.phone, u.email, u.role, u.status, u.created_at, u.account";
// A NULL id, as a LEFT JOIN gives when there is no user, becomes JSON null. Phone and email become
// null when their columns are NULL.
json user_json(const db::Stmt& s, int i) {
  if (s.is_null(i)) return nullptr;
  return {{"id", s.i64(i)},           {"nickname", s.text(i + 1)},
          {"phone", s.opt_text(i + 2) ? json(s.text(i + 2)) : json()},
          {"email", s.opt_text(i + 3) ? json(s.text(i + 3)) : json()},
          {"accountRole", s.text(i + 4)}, {"status", s.text(i + 5)}, {"createdAt", s.i64(i + 6)}};
}

// The user a grant or membership names: {userId} or {phone} or {email}.
int64_t resolve_user(db::Conn& c, const json& body) {
  // The fields are tried in the order userId, email, phone, and the first one present wins even
  // when it names no user. Email is trimmed and lowercased, phone only trimmed, and both also
  // match the account column.
  auto uid = http::opt_int(body, "userId");
  std::optional<int64_t> found;
  if (uid) {
    found = c.scalar("SELECT id FROM users WHERE id=?1", *uid);
  } else if (auto email = http::opt_string(body, "email"); email && !trim(*email).empty()) {
    auto e = trim(*email);
    for (auto& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    found = c.scalar("SELECT id FROM users WHERE email=?1 OR account=?1", e);
  } else if (auto phone = http::opt_string(body, "phone"); phone && !trim(*phone).empty()) {
    auto p = trim(*phone);
    found = c.scalar("SELECT id FROM users WHERE phone=?1 OR account=?1", p);
  } else {
    throw err::invalid("请填写用户、手机号或邮箱");
  }
  if (!found) throw err::not_found("用户不存在");
  return *found;
}

// ---------- agents ----------

const char* kCapabilityNames[] = {"temporaryChat", "fileUpload", "imageGeneration", "knowledgeBase",
                                  "webSearch",     "toolCall",   "export",          "share"};
// These are the defaults for new agents. Their keys match kCapabilityNames, the only keys a
// request may change.
json default_capabilities() {
  return {{"temporaryChat", true}, {"fileUpload", true}, {"imageGeneration", true}, {"knowledgeBase", false},
          {"webSearch", false},   {"toolCall", false},   {"export", true},          {"share", false}};
}

// An absent key yields dflt. A present value must equal one of allowed exactly, case included;
// otherwise err::invalid is thrown with msg.
std::string one_of(const json& body, const char* key, std::initializer_list<const char*> allowed, const std::string& dflt,
                   const char* msg) {
  auto v = http::opt_string(body, key);
  if (!v) return dflt;
  for (auto a : allowed)
    if (*v == a) return *v;
  throw err::invalid(msg);
}

// Whitespace-only values become nullopt, so sending an empty string clears the field.
std::optional<std::string> trimmed_or_null(const json& body, const char* key) {
  auto v = http::opt_string(body, key);
  if (!v) return std::nullopt;
  auto t = trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// Applies the fields present in `body` onto `a` (all fields for a new agent).
void apply_agent_fields(agents::Agent& a, const json& body, bool creating) {
  if (!body.is_object()) throw err::bad_request();
  auto has = [&](const char* k) { return body.contains(k); };
  // When updating, only keys present in the body are touched. A present key that opt_string gives
  // no value for falls back to the same default a new agent would get.
  if (creating || has("code")) a.code = trim(http::opt_string(body, "code").value_or(""));
  if (creating || has("name")) a.name = http::opt_string(body, "name").value_or("");
  // This check runs after both assignments, so an update that omits code and name passes on the
  // stored values.
  if (trim(a.code).empty() || trim(a.name).empty()) throw err::invalid("请填写智能体编码和名称");
  // The code is limited to 64 bytes. The name is limited to 100 characters, detected when
  // utf8_prefix would shorten it.
  if (a.code.size() > 64 || utf8_prefix(a.name, 100) != a.name) throw err::invalid("智能体编码或名称过长");
  if (creating || has("description")) a.description = http::opt_string(body, "description").value_or("");
  if (creating || has("avatarUrl")) a.avatar_url = http::opt_string(body, "avatarUrl").value_or("");
  if (creating || has("provider")) {
    // Provider defaults to "deepseek" on create. Any trimmed string of 1 to 64 bytes is accepted.
    a.provider = trim(http::opt_string(body, "provider").value_or("deepseek"));
    if (a.provider.empty() || a.provider.size() > 64) throw err::invalid("来源不正确");
  }
  if (creating || has("model")) a.model = trimmed_or_null(body, "model");
  if (creating || has("systemPrompt")) a.system_prompt = http::opt_string(body, "systemPrompt").value_or("");
  if (creating || has("ragflowAgentId")) a.ragflow_agent_id = trimmed_or_null(body, "ragflowAgentId");
  if (creating || has("ragflowSourceType")) {
    auto t = trimmed_or_null(body, "ragflowSourceType");
    if (t && *t != "chat" && *t != "agent") throw err::invalid("RAGFlow 类型不正确");
    a.ragflow_source_type = t;
  }
  if (creating || has("openwebuiModelId")) a.openwebui_model_id = trimmed_or_null(body, "openwebuiModelId");
  // The defaults on create are promptStrategy "append", visibility "private", sensitiveLevel
  // "normal" and status "enabled".
  if (creating || has("promptStrategy"))
    a.prompt_strategy = one_of(body, "promptStrategy", {"inherit", "append", "override"}, "append", "提示词策略不正确");
  if (creating || has("visibility"))
    a.visibility = one_of(body, "visibility", {"public", "private"}, "private", "可见性不正确");
  if (creating || has("sensitiveLevel"))
    a.sensitive_level = one_of(body, "sensitiveLevel", {"normal", "internal", "confidential"}, "normal", "敏感等级不正确");
  if (creating || has("status"))
    a.status = one_of(body, "status", {"enabled", "disabled", "archived"}, "enabled", "状态不正确");
  if (creating || has("sortOrder")) a.sort_order = http::opt_int(body, "sortOrder").value_or(0);
  if (creating || has("capabilities")) {
    // An update merges into the stored capabilities, so switches not sent keep their values. A
    // stored value that is not an object is replaced by the defaults first.
    auto caps = creating ? default_capabilities() : a.capabilities;
    if (!caps.is_object()) caps = default_capabilities();
    // A null capabilities value leaves the base unchanged. Unknown keys are ignored, and each
    // known key must be a boolean.
    if (auto it = body.find("capabilities"); it != body.end() && !it->is_null()) {
      if (!it->is_object()) throw err::invalid("能力开关格式不正确");
      for (auto name : kCapabilityNames)
        if (it->contains(name)) {
          if (!(*it)[name].is_boolean()) throw err::invalid("能力开关格式不正确");
          caps[name] = (*it)[name];
        }
    }
    a.capabilities = caps;
  }
  // This runs on every call, so switching an agent to ragflow needs a ragflowAgentId either stored
  // or sent. The source type then defaults to "chat".
  if (a.provider == "ragflow") {
    if (!a.ragflow_agent_id) throw err::invalid("RAGFlow 智能体需要填写 chat_id 或 agent_id");
    if (!a.ragflow_source_type) a.ragflow_source_type = "chat";
  } else {
    // The console sends the RAGFlow type only for RAGFlow agents: another source has none.
    a.ragflow_source_type.reset();
  }
}

// The grant and call-log counts cost two extra queries per agent.
json agent_admin_json(db::Conn& c, const agents::Agent& a) {
  auto j = a.to_admin_json();
  j["grantCount"] = c.scalar("SELECT count(*) FROM agent_grants WHERE agent_id=?1", a.id).value_or(0);
  j["logCount"] = c.scalar("SELECT count(*) FROM agent_call_logs WHERE agent_id=?1", a.id).value_or(0);
  return j;
}

// Any signed-in user may call this. agents::list_usable decides which agents appear.
asio::awaitable<Reply> user_agents(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto list = co_await agents::list_usable(ctx.app, user);
  json out = json::array();
  for (auto& a : list) out.push_back(a.to_public_json());
  co_return http::ok(out);
}

asio::awaitable<Reply> list_agents(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 50);
  // 1=1 lets every filter be appended with " AND". The WHERE text and params must grow in step,
  // one "?" per parameter.
  std::string where = " WHERE 1=1";
  std::vector<Param> params;
  if (auto q = ctx.req.q("q")) {
    where += " AND (instr(a.name, ?) > 0 OR instr(a.code, ?) > 0 OR instr(a.description, ?) > 0)";
    // The search term is bound three times, once for each instr placeholder.
    params.insert(params.end(), {*q, *q, *q});
  }
  for (auto [name, col] : {std::pair{"provider", "a.provider"}, {"visibility", "a.visibility"}, {"status", "a.status"}})
    if (auto v = ctx.req.q(name)) {
      where += std::string(" AND ") + col + "=?";
      params.push_back(*v);
    }
  // The count uses only the filter parameters. Page size and offset are appended afterwards to
  // fill LIMIT ? OFFSET ?.
  auto job = [where, params, pg](db::Conn& c) {
    auto total = count_dyn(c, "SELECT count(*) FROM agents a" + where, params);
    auto ps = params;
    ps.push_back(pg.page_size);
    ps.push_back(pg.offset());
    std::vector<agents::Agent> list;
    {
      // The statement lives in its own block and ends before agent_admin_json runs further queries
      // on the connection.
      auto s = query_dyn(c, std::string("SELECT ") + agents::kAgentColumns + " FROM agents a" + where +
                                " ORDER BY a.sort_order, a.id LIMIT ? OFFSET ?",
                         ps);
      while (s.step()) list.push_back(agents::agent_from_row(s));
    }
    json items = json::array();
    for (auto& a : list) items.push_back(agent_admin_json(c, a));
    return http::page_json(std::move(items), total, pg);
  };
  co_return http::ok(co_await ctx.app.db.read(job));
}

asio::awaitable<Reply> create_agent(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  agents::Agent a;
  // Every field is validated with creation defaults before the write job runs.
  apply_agent_fields(a, ctx.req.json_body(), true);
  // The lambda is mutable so the copied agent can take its new id.
  auto job = [a, actor = admin.id](db::Conn& c) mutable {
    // Code uniqueness is checked inside the write job, before the insert.
    if (c.scalar("SELECT 1 FROM agents WHERE code=?1", a.code)) throw err::conflict("智能体编码已存在");
    auto now = now_ms();
    // ?17 is bound once and fills both created_at and updated_at.
    c.run("INSERT INTO agents(code, name, description, avatar_url, provider, model, system_prompt, ragflow_agent_id, "
          "ragflow_source_type, openwebui_model_id, prompt_strategy, visibility, sensitive_level, capabilities, status, "
          "sort_order, created_at, updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?17)",
          a.code, a.name, a.description, a.avatar_url, a.provider, a.model, a.system_prompt, a.ragflow_agent_id,
          a.ragflow_source_type, a.openwebui_model_id, a.prompt_strategy, a.visibility, a.sensitive_level,
          a.capabilities.dump(), a.status, a.sort_order, now);
    a.id = c.last_insert_id();
    audit(c, actor, "agent.create", "agent", std::to_string(a.id), {{"code", a.code}, {"name", a.name}});
    // The row is reloaded so the reply shows what the database holds.
    return agent_admin_json(c, *agents::load(c, a.id));
  };
  co_return http::ok(co_await ctx.app.db.write(job), "智能体已创建");
}

asio::awaitable<Reply> update_agent(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto id = ctx.req.id_param("id");
  // The body is copied because the write job captures it by value.
  auto body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  // Fields are applied to the row loaded inside the job, so validation and merging see the current
  // stored values.
  auto job = [id, body, actor = admin.id](db::Conn& c) {
    auto cur = agents::load(c, id);
    if (!cur) throw err::not_found("智能体不存在");
    auto a = *cur;
    apply_agent_fields(a, body, false);
    // Uniqueness is checked only when the code changed, and id<>?2 excludes this agent.
    if (a.code != cur->code && c.scalar("SELECT 1 FROM agents WHERE code=?1 AND id<>?2", a.code, id))
      throw err::conflict("智能体编码已存在");
    c.run("UPDATE agents SET code=?2, name=?3, description=?4, avatar_url=?5, provider=?6, model=?7, system_prompt=?8, "
          "ragflow_agent_id=?9, ragflow_source_type=?10, openwebui_model_id=?11, prompt_strategy=?12, visibility=?13, "
          "sensitive_level=?14, capabilities=?15, status=?16, sort_order=?17, updated_at=?18 WHERE id=?1",
          id, a.code, a.name, a.description, a.avatar_url, a.provider, a.model, a.system_prompt, a.ragflow_agent_id,
          a.ragflow_source_type, a.openwebui_model_id, a.prompt_strategy, a.visibility, a.sensitive_level,
          a.capabilities.dump(), a.status, a.sort_order, now_ms());
    json changed = json::array();
    // The audit lists every top-level key sent, including keys whose values did not change.
    for (auto& [k, v] : body.items()) changed.push_back(k);
    audit(c, actor, "agent.update", "agent", std::to_string(id), {{"fields", changed}});
    return agent_admin_json(c, *agents::load(c, id));
  };
  co_return http::ok(co_await ctx.app.db.write(job), "配置已保存");
}

// ---------- personal grants ----------

json grant_json(db::Conn& c, int64_t grant_id) {
  // The LEFT JOIN keeps a grant whose user row is gone; its user then comes out as null.
  auto s = c.query(std::string("SELECT g.id, g.agent_id, g.user_id, g.enabled, g.expires_at, g.created_at, ") + kUserCols +
                       " FROM agent_grants g LEFT JOIN users u ON u.id=g.user_id WHERE g.id=?1",
                   grant_id);
  // An unknown id yields JSON null.
  if (!s.step()) return nullptr;
  return {{"id", s.i64(0)},          {"agentId", s.i64(1)},
          {"userId", s.i64(2)},      {"enabled", s.i64(3) != 0},
          {"expiresAt", s.opt_i64(4) ? json(*s.opt_i64(4)) : json()},
          {"createdAt", s.i64(5)},   {"user", user_json(s, 6)}};
}

asio::awaitable<Reply> list_grants(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto agent_id = ctx.req.id_param("agentId");
  auto pg = http::paging(ctx.req, 50);
  // nullopt means the agent does not exist and becomes 404 outside the read job. An existing agent
  // with no grants gives an empty page.
  auto job = [agent_id, pg](db::Conn& c) -> std::optional<json> {
    if (!c.scalar("SELECT 1 FROM agents WHERE id=?1", agent_id)) return std::nullopt;
    auto total = c.scalar("SELECT count(*) FROM agent_grants WHERE agent_id=?1", agent_id).value_or(0);
    std::vector<int64_t> ids;
    {
      // Grants are listed newest first, and each is then rendered with its own query.
      auto s = c.query("SELECT id FROM agent_grants WHERE agent_id=?1 ORDER BY id DESC LIMIT ?2 OFFSET ?3", agent_id,
                       pg.page_size, pg.offset());
      while (s.step()) ids.push_back(s.i64(0));
    }
    json items = json::array();
    for (auto id : ids) items.push_back(grant_json(c, id));
    return http::page_json(std::move(items), total, pg);
  };
  auto out = co_await ctx.app.db.read(job);
  if (!out) throw err::not_found("智能体不存在");
  co_return http::ok(*out);
}

// An absent, null or empty-string value means no expiry. A number is taken as epoch milliseconds;
// a string must parse through parse_time_ms to a non-negative value. Any other type is refused.
std::optional<int64_t> expires_field(const json& body) {
  auto it = body.find("expiresAt");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_number()) return it->get<int64_t>();
  if (it->is_string()) {
    if (it->get<std::string>().empty()) return std::nullopt;
    auto t = parse_time_ms(it->get<std::string>());
    if (t >= 0) return t;
  }
  throw err::invalid("到期时间格式不正确");
}

asio::awaitable<Reply> add_grant(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto agent_id = ctx.req.id_param("agentId");
  auto body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  // enabled defaults to true. expiresAt is parsed before the write job, so a bad format fails
  // early.
  bool enabled = http::opt_bool(body, "enabled").value_or(true);
  auto expires = expires_field(body);
  auto job = [agent_id, body, enabled, expires, actor = admin.id](db::Conn& c) {
    if (!c.scalar("SELECT 1 FROM agents WHERE id=?1", agent_id)) throw err::not_found("智能体不存在");
    auto uid = resolve_user(c, body);
    auto now = now_ms();
    // This is an upsert. A second grant for the same agent and user overwrites enabled, expiry and
    // updated_at, and keeps the row id and created_at.
    c.run("INSERT INTO agent_grants(agent_id, user_id, enabled, expires_at, created_at, updated_at) VALUES(?1,?2,?3,?4,?5,?5) "
          "ON CONFLICT(agent_id, user_id) DO UPDATE SET enabled=excluded.enabled, expires_at=excluded.expires_at, "
          "updated_at=excluded.updated_at",
          agent_id, uid, enabled, expires, now);
    // The id is looked up by agent and user, so it is right whether the row was inserted or
    // updated.
    auto gid = *c.scalar("SELECT id FROM agent_grants WHERE agent_id=?1 AND user_id=?2", agent_id, uid);
    audit(c, actor, "agent.grant", "agent_grant", std::to_string(gid),
          {{"agentId", agent_id}, {"userId", uid}, {"enabled", enabled}});
    return grant_json(c, gid);
  };
  co_return http::ok(co_await ctx.app.db.write(job), "授权已生效");
}

asio::awaitable<Reply> revoke_grant(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto agent_id = ctx.req.id_param("agentId");
  auto grant_id = ctx.req.id_param("grantId");
  auto job = [agent_id, grant_id, actor = admin.id](db::Conn& c) {
    // Both ids must match, so a grant id that belongs to another agent deletes nothing and gives
    // 404.
    c.run("DELETE FROM agent_grants WHERE id=?1 AND agent_id=?2", grant_id, agent_id);
    if (c.changes() == 0) throw err::not_found("授权记录不存在");
    audit(c, actor, "agent.revoke", "agent_grant", std::to_string(grant_id), {{"agentId", agent_id}});
  };
  co_await ctx.app.db.write(job);
  co_return http::ok(nullptr, "授权已撤销");
}

// ---------- users ----------

asio::awaitable<Reply> search_users(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 20);
  auto q = trim(ctx.req.q("q").value_or(""));
  auto job = [q, pg](db::Conn& c) {
    // With no search term, "?1=?1" keeps ?1 in use so one parameter list fits both forms. The term
    // matches account, phone and nickname as substrings, email as a lowercased substring, or the
    // exact id as text.
    std::string where = q.empty() ? " WHERE ?1=?1"
                                  : " WHERE (instr(u.account, ?1)>0 OR instr(ifnull(u.phone,''), ?1)>0 OR "
                                    "instr(ifnull(u.email,''), lower(?1))>0 OR instr(u.nickname, ?1)>0 OR "
                                    "CAST(u.id AS TEXT)=?1)";
    auto total = c.scalar("SELECT count(*) FROM users u" + where, q).value_or(0);
    json items = json::array();
    auto s = c.query(std::string("SELECT ") + kUserCols + " FROM users u" + where + " ORDER BY u.id LIMIT ?2 OFFSET ?3", q,
                     pg.page_size, pg.offset());
    while (s.step()) items.push_back(user_json(s, 0));
    return http::page_json(std::move(items), total, pg);
  };
  co_return http::ok(co_await ctx.app.db.read(job));
}

asio::awaitable<Reply> change_role(Ctx& ctx) {
  auto me = co_await auth::require_admin(ctx);
  // Only a super admin may change roles, and only to user or admin. super_admin can be neither
  // given nor removed here.
  if (!me.is_super_admin()) throw err::forbidden("只有超级管理员可以修改管理员角色");
  auto uid = ctx.req.id_param("userId");
  auto& body = ctx.req.json_body();
  auto role = http::opt_string(body, "accountRole").value_or("");
  if (role != "user" && role != "admin") throw err::invalid("角色不正确");
  auto job = [uid, role, actor = me.id](db::Conn& c) {
    auto s = c.query("SELECT role FROM users WHERE id=?1", uid);
    if (!s.step()) throw err::not_found("用户不存在");
    auto current = s.text(0);
    // The statement is released before the UPDATE runs on the same connection.
    s.release();
    if (current == "super_admin") throw err::forbidden("不能修改超级管理员的角色");
    c.run("UPDATE users SET role=?2, updated_at=?3 WHERE id=?1", uid, role, now_ms());
    audit(c, actor, "user.role", "user", std::to_string(uid), {{"from", current}, {"to", role}});
    auto u = c.query(std::string("SELECT ") + kUserCols + " FROM users u WHERE u.id=?1", uid);
    // The row was read earlier in this same job, so this step finds it.
    u.step();
    return user_json(u, 0);
  };
  co_return http::ok(co_await ctx.app.db.write(job), "角色已更新");
}

asio::awaitable<Reply> permission_summary(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto uid = ctx.req.id_param("userId");
  auto now = now_ms();
  // The job rebuilds why each agent is usable. agents::usable decides, and via lists the sources
  // found: role for admins, public visibility, an enabled unexpired personal grant, and each
  // enabled group grant through an enabled group.
  auto job = [uid, now](db::Conn& c) -> std::optional<json> {
    auto su = c.query(std::string("SELECT ") + kUserCols + " FROM users u WHERE u.id=?1", uid);
    if (!su.step()) return std::nullopt;
    auto user = user_json(su, 0);
    su.release();
    // Only id and role are set, so usable judges the target user rather than the calling admin.
    auth::User u;
    u.id = uid;
    u.role = user["accountRole"];
    json personal = json::array(), groups = json::array(), agents_out = json::array();
    {
      auto s = c.query("SELECT g.id, g.agent_id, a.name, a.code, g.enabled, g.expires_at FROM agent_grants g "
                       "JOIN agents a ON a.id=g.agent_id WHERE g.user_id=?1 ORDER BY g.id",
                       uid);
      // An expiry equal to now counts as expired.
      while (s.step())
        personal.push_back({{"id", s.i64(0)}, {"agentId", s.i64(1)}, {"agentName", s.text(2)}, {"agentCode", s.text(3)},
                            {"enabled", s.i64(4) != 0}, {"expiresAt", s.opt_i64(5) ? json(*s.opt_i64(5)) : json()},
                            {"expired", s.opt_i64(5) && *s.opt_i64(5) <= now}});
    }
    {
      auto s = c.query("SELECT gr.id, gr.name, gr.status FROM agent_group_members m JOIN agent_groups gr ON gr.id=m.group_id "
                       "WHERE m.user_id=?1 ORDER BY gr.id",
                       uid);
      while (s.step()) groups.push_back({{"id", s.i64(0)}, {"name", s.text(1)}, {"status", s.text(2)}});
    }
    std::vector<agents::Agent> all;
    {
      auto s = c.query(std::string("SELECT ") + agents::kAgentColumns + " FROM agents a ORDER BY a.sort_order, a.id");
      while (s.step()) all.push_back(agents::agent_from_row(s));
    }
    // Every agent is loaded, then usable filters them. Each usable agent costs one group query.
    for (auto& a : all) {
      if (!agents::usable(c, u, a.id, now)) continue;
      json via = json::array();
      if (u.is_admin()) via.push_back("role");
      if (a.visibility == "public") via.push_back("public");
      // The JSON values are compared, so only grants shown as enabled and not expired add
      // "personal".
      for (auto& p : personal)
        if (p["agentId"] == a.id && p["enabled"] == true && p["expired"] == false) via.push_back("personal");
      auto s = c.query("SELECT gr.name FROM agent_group_grants gg JOIN agent_groups gr ON gr.id=gg.group_id "
                       "JOIN agent_group_members m ON m.group_id=gr.id WHERE gg.agent_id=?1 AND gg.enabled=1 AND "
                       "gr.status='enabled' AND m.user_id=?2",
                       a.id, uid);
      while (s.step()) via.push_back("group:" + s.text(0));
      agents_out.push_back({{"id", a.id}, {"code", a.code}, {"name", a.name}, {"via", via}});
    }
    return json{{"user", user}, {"agents", agents_out}, {"personalGrants", personal}, {"groups", groups}};
  };
  auto out = co_await ctx.app.db.read(job);
  if (!out) throw err::not_found("用户不存在");
  co_return http::ok(*out);
}

// ---------- groups ----------

json group_json(db::Conn& c, int64_t id) {
  // The member and grant counts come from correlated subqueries in the same row.
  auto s = c.query(
      "SELECT g.id, g.name, g.description, g.status, g.created_at, "
      "(SELECT count(*) FROM agent_group_members m WHERE m.group_id=g.id), "
      "(SELECT count(*) FROM agent_group_grants gg WHERE gg.group_id=g.id) FROM agent_groups g WHERE g.id=?1",
      id);
  // An unknown id yields JSON null.
  if (!s.step()) return nullptr;
  return {{"id", s.i64(0)},          {"name", s.text(1)},        {"description", s.text(2)}, {"status", s.text(3)},
          {"createdAt", s.i64(4)},   {"memberCount", s.i64(5)},  {"grantCount", s.i64(6)}};
}

asio::awaitable<Reply> list_groups(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 50);
  std::string where = " WHERE 1=1";
  std::vector<Param> params;
  if (auto q = ctx.req.q("q")) {
    where += " AND (instr(g.name, ?)>0 OR instr(g.description, ?)>0)";
    // The term is bound twice, once for each placeholder.
    params.insert(params.end(), {*q, *q});
  }
  if (auto st = ctx.req.q("status")) {
    where += " AND g.status=?";
    params.push_back(*st);
  }
  // Ids are fetched newest first, and each group is then loaded with its counts.
  auto job = [where, params, pg](db::Conn& c) {
    auto total = count_dyn(c, "SELECT count(*) FROM agent_groups g" + where, params);
    auto ps = params;
    ps.push_back(pg.page_size);
    ps.push_back(pg.offset());
    std::vector<int64_t> ids;
    {
      auto s = query_dyn(c, "SELECT g.id FROM agent_groups g" + where + " ORDER BY g.id DESC LIMIT ? OFFSET ?", ps);
      while (s.step()) ids.push_back(s.i64(0));
    }
    json items = json::array();
    for (auto id : ids) items.push_back(group_json(c, id));
    return http::page_json(std::move(items), total, pg);
  };
  co_return http::ok(co_await ctx.app.db.read(job));
}

asio::awaitable<Reply> create_group(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto& body = ctx.req.json_body();
  // The name is trimmed, must not be blank and is limited to 100 characters. status defaults to
  // "enabled".
  auto name = trim(http::opt_string(body, "name").value_or(""));
  if (name.empty()) throw err::invalid("请填写组名");
  if (utf8_prefix(name, 100) != name) throw err::invalid("组名过长");
  auto desc = http::opt_string(body, "description").value_or("");
  auto status = one_of(body, "status", {"enabled", "disabled", "archived"}, "enabled", "状态不正确");
  auto job = [name, desc, status, actor = admin.id](db::Conn& c) {
    auto now = now_ms();
    c.run("INSERT INTO agent_groups(name, description, status, created_at, updated_at) VALUES(?1,?2,?3,?4,?4)", name, desc,
          status, now);
    auto id = c.last_insert_id();
    audit(c, actor, "group.create", "agent_group", std::to_string(id), {{"name", name}});
    return group_json(c, id);
  };
  co_return http::ok(co_await ctx.app.db.write(job), "授权组已创建");
}

asio::awaitable<Reply> update_group(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto id = ctx.req.id_param("groupId");
  auto body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  // Each field is updated only when it is sent. The name is trimmed when stored and must not be
  // blank.
  auto name = http::opt_string(body, "name");
  if (name && trim(*name).empty()) throw err::invalid("请填写组名");
  auto desc = http::opt_string(body, "description");
  std::optional<std::string> status;
  // status is checked only when the key is present in the body.
  if (body.contains("status")) status = one_of(body, "status", {"enabled", "disabled", "archived"}, "enabled", "状态不正确");
  auto job = [id, name, desc, status, body, actor = admin.id](db::Conn& c) {
    if (!c.scalar("SELECT 1 FROM agent_groups WHERE id=?1", id)) throw err::not_found("授权组不存在");
    if (name) c.run("UPDATE agent_groups SET name=?2 WHERE id=?1", id, trim(*name));
    if (desc) c.run("UPDATE agent_groups SET description=?2 WHERE id=?1", id, *desc);
    if (status) c.run("UPDATE agent_groups SET status=?2 WHERE id=?1", id, *status);
    // updated_at changes even when no field was sent.
    c.run("UPDATE agent_groups SET updated_at=?2 WHERE id=?1", id, now_ms());
    // The whole request body is stored as the audit detail.
    audit(c, actor, "group.update", "agent_group", std::to_string(id), body);
    return group_json(c, id);
  };
  co_return http::ok(co_await ctx.app.db.write(job), "授权组已更新");
}

asio::awaitable<Reply> list_members(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  auto pg = http::paging(ctx.req, 50);
  auto job = [gid, pg](db::Conn& c) -> std::optional<json> {
    if (!c.scalar("SELECT 1 FROM agent_groups WHERE id=?1", gid)) return std::nullopt;
    auto total = c.scalar("SELECT count(*) FROM agent_group_members WHERE group_id=?1", gid).value_or(0);
    json items = json::array();
    // The inner JOIN with users orders members by membership id; user fields start at column 3.
    auto s = c.query(std::string("SELECT m.id, m.user_id, m.created_at, ") + kUserCols +
                         " FROM agent_group_members m JOIN users u ON u.id=m.user_id WHERE m.group_id=?1 ORDER BY m.id "
                         "LIMIT ?2 OFFSET ?3",
                     gid, pg.page_size, pg.offset());
    while (s.step())
      items.push_back({{"id", s.i64(0)}, {"userId", s.i64(1)}, {"createdAt", s.i64(2)}, {"user", user_json(s, 3)}});
    return http::page_json(std::move(items), total, pg);
  };
  auto out = co_await ctx.app.db.read(job);
  if (!out) throw err::not_found("授权组不存在");
  co_return http::ok(*out);
}

asio::awaitable<Reply> add_member(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  auto body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto job = [gid, body, actor = admin.id](db::Conn& c) {
    if (!c.scalar("SELECT 1 FROM agent_groups WHERE id=?1", gid)) throw err::not_found("授权组不存在");
    auto uid = resolve_user(c, body);
    // Adding an existing member does nothing and still succeeds. The reply carries the existing
    // membership id, and the audit row is written either way.
    c.run("INSERT INTO agent_group_members(group_id, user_id, created_at) VALUES(?1,?2,?3) ON CONFLICT DO NOTHING", gid, uid,
          now_ms());
    auto mid = *c.scalar("SELECT id FROM agent_group_members WHERE group_id=?1 AND user_id=?2", gid, uid);
    audit(c, actor, "group.member.add", "agent_group", std::to_string(gid), {{"userId", uid}});
    auto s = c.query(std::string("SELECT ") + kUserCols + " FROM users u WHERE u.id=?1", uid);
    s.step();
    return json{{"id", mid}, {"userId", uid}, {"user", user_json(s, 0)}};
  };
  co_return http::ok(co_await ctx.app.db.write(job), "成员已加入授权组");
}

asio::awaitable<Reply> remove_member(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  auto uid = ctx.req.id_param("userId");
  auto job = [gid, uid, actor = admin.id](db::Conn& c) {
    // userId here is the user, not the membership id.
    c.run("DELETE FROM agent_group_members WHERE group_id=?1 AND user_id=?2", gid, uid);
    if (c.changes() == 0) throw err::not_found("成员不存在");
    audit(c, actor, "group.member.remove", "agent_group", std::to_string(gid), {{"userId", uid}});
  };
  co_await ctx.app.db.write(job);
  co_return http::ok(nullptr, "成员已移除");
}

json group_grant_json(db::Conn& c, int64_t id) {
  auto s = c.query(std::string("SELECT gg.id, gg.group_id, gg.agent_id, gg.enabled, gg.created_at, ") + agents::kAgentColumns +
                       " FROM agent_group_grants gg JOIN agents a ON a.id=gg.agent_id WHERE gg.id=?1",
                   id);
  if (!s.step()) return nullptr;
  // The agent columns start at index 5, after the five grant columns.
  auto a = agents::agent_from_row(s, 5);
  return {{"id", s.i64(0)}, {"groupId", s.i64(1)}, {"agentId", s.i64(2)}, {"enabled", s.i64(3) != 0},
          {"createdAt", s.i64(4)}, {"agent", {{"id", a.id}, {"code", a.code}, {"name", a.name}, {"status", a.status}}}};
}

asio::awaitable<Reply> list_group_grants(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  auto pg = http::paging(ctx.req, 50);
  auto job = [gid, pg](db::Conn& c) -> std::optional<json> {
    if (!c.scalar("SELECT 1 FROM agent_groups WHERE id=?1", gid)) return std::nullopt;
    auto total = c.scalar("SELECT count(*) FROM agent_group_grants WHERE group_id=?1", gid).value_or(0);
    std::vector<int64_t> ids;
    {
      // Group grants are listed oldest first, unlike personal grants.
      auto s = c.query("SELECT id FROM agent_group_grants WHERE group_id=?1 ORDER BY id LIMIT ?2 OFFSET ?3", gid,
                       pg.page_size, pg.offset());
      while (s.step()) ids.push_back(s.i64(0));
    }
    json items = json::array();
    for (auto id : ids) items.push_back(group_grant_json(c, id));
    return http::page_json(std::move(items), total, pg);
  };
  auto out = co_await ctx.app.db.read(job);
  if (!out) throw err::not_found("授权组不存在");
  co_return http::ok(*out);
}

asio::awaitable<Reply> add_group_grant(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  auto& body = ctx.req.json_body();
  // agentId is required, and enabled defaults to true.
  auto agent_id = http::opt_int(body, "agentId");
  if (!agent_id) throw err::invalid("请选择智能体");
  bool enabled = http::opt_bool(body, "enabled").value_or(true);
  auto job = [gid, aid = *agent_id, enabled, actor = admin.id](db::Conn& c) {
    if (!c.scalar("SELECT 1 FROM agent_groups WHERE id=?1", gid)) throw err::not_found("授权组不存在");
    if (!c.scalar("SELECT 1 FROM agents WHERE id=?1", aid)) throw err::not_found("智能体不存在");
    auto now = now_ms();
    // Upsert on (group, agent). Adding again only updates enabled and updated_at; id and
    // created_at stay.
    c.run("INSERT INTO agent_group_grants(group_id, agent_id, enabled, created_at, updated_at) VALUES(?1,?2,?3,?4,?4) "
          "ON CONFLICT(group_id, agent_id) DO UPDATE SET enabled=excluded.enabled, updated_at=excluded.updated_at",
          gid, aid, enabled, now);
    auto id = *c.scalar("SELECT id FROM agent_group_grants WHERE group_id=?1 AND agent_id=?2", gid, aid);
    audit(c, actor, "group.grant", "agent_group", std::to_string(gid), {{"agentId", aid}, {"enabled", enabled}});
    return group_grant_json(c, id);
  };
  co_return http::ok(co_await ctx.app.db.write(job), "授权组智能体已生效");
}

asio::awaitable<Reply> revoke_group_grant(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  auto grant_id = ctx.req.id_param("grantId");
  auto job = [gid, grant_id, actor = admin.id](db::Conn& c) {
    // Both ids must match, so a grant under another group gives 404.
    c.run("DELETE FROM agent_group_grants WHERE id=?1 AND group_id=?2", grant_id, gid);
    if (c.changes() == 0) throw err::not_found("授权记录不存在");
    audit(c, actor, "group.revoke", "agent_group", std::to_string(gid), {{"grantId", grant_id}});
  };
  co_await ctx.app.db.write(job);
  co_return http::ok(nullptr, "授权组智能体已撤销");
}

// ---------- logs ----------

asio::awaitable<Reply> audit_logs(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 20);
  auto job = [pg](db::Conn& c) {
    auto total = c.scalar("SELECT count(*) FROM audit_logs").value_or(0);
    json items = json::array();
    // The LEFT JOIN keeps entries whose actor is gone. Actor columns start at index 7.
    auto s = c.query(std::string("SELECT l.id, l.created_at, l.action, l.target_type, l.target_id, l.detail, l.actor_id, ") +
                         kUserCols + " FROM audit_logs l LEFT JOIN users u ON u.id=l.actor_id ORDER BY l.id DESC LIMIT ?1 OFFSET ?2",
                     pg.page_size, pg.offset());
    while (s.step()) {
      // Detail is parsed without exceptions, and text that does not parse becomes an empty object.
      auto detail = json::parse(s.text(5), nullptr, false);
      items.push_back({{"id", s.i64(0)}, {"createdAt", s.i64(1)}, {"action", s.text(2)}, {"targetType", s.text(3)},
                       {"targetId", s.opt_text(4) ? json(s.text(4)) : json()},
                       {"detail", detail.is_discarded() ? json::object() : detail},
                       {"actorId", s.opt_i64(6) ? json(s.i64(6)) : json()}, {"actor", user_json(s, 7)}});
    }
    return http::page_json(std::move(items), total, pg);
  };
  co_return http::ok(co_await ctx.app.db.read(job));
}

asio::awaitable<Reply> call_logs(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 20);
  std::string where = " WHERE 1=1";
  std::vector<Param> params;
  // Numeric filters and the status filter are appended in the same order as their parameters.
  for (auto [name, col] : {std::pair{"agentId", "l.agent_id"}, {"userId", "l.user_id"}})
    if (auto v = ctx.req.q(name)) {
      where += std::string(" AND ") + col + "=?";
      // The value goes through atoll, so non-numeric text becomes 0 rather than an error.
      params.push_back(static_cast<int64_t>(std::atoll(v->c_str())));
    }
  if (auto v = ctx.req.q("status")) {
    where += " AND l.status=?";
    params.push_back(*v);
  }
  auto job = [where, params, pg](db::Conn& c) {
    auto total = count_dyn(c, "SELECT count(*) FROM agent_call_logs l" + where, params);
    auto ps = params;
    ps.push_back(pg.page_size);
    ps.push_back(pg.offset());
    json items = json::array();
    auto s = query_dyn(c, std::string("SELECT l.id, l.started_at, l.finished_at, l.agent_id, a.name, a.code, l.user_id, "
                                      "l.kind, l.model, l.status, l.error, l.prompt_tokens, l.completion_tokens, ") +
                              kUserCols +
                              " FROM agent_call_logs l LEFT JOIN agents a ON a.id=l.agent_id LEFT JOIN users u ON "
                              "u.id=l.user_id" + where + " ORDER BY l.id DESC LIMIT ? OFFSET ?",
                       ps);
    while (s.step()) {
      // agent is null when the call has no agent id, or when the joined agent name is NULL.
      json agent = s.is_null(3) || s.is_null(4) ? json() : json{{"id", s.i64(3)}, {"name", s.text(4)}, {"code", s.text(5)}};
      auto fin = s.opt_i64(2);
      // durationMs is finished minus started; for example, 1000 and 3500 give 2500. An unfinished
      // call gets null for both fields.
      items.push_back({{"id", s.i64(0)}, {"startedAt", s.i64(1)}, {"finishedAt", fin ? json(*fin) : json()},
                       {"durationMs", fin ? json(*fin - s.i64(1)) : json()},
                       {"agentId", s.opt_i64(3) ? json(s.i64(3)) : json()}, {"agent", agent},
                       {"userId", s.opt_i64(6) ? json(s.i64(6)) : json()}, {"kind", s.text(7)}, {"model", s.text(8)},
                       {"status", s.text(9)}, {"error", s.opt_text(10) ? json(s.text(10)) : json()},
                       {"promptTokens", s.opt_i64(11) ? json(s.i64(11)) : json()},
                       {"completionTokens", s.opt_i64(12) ? json(s.i64(12)) : json()}, {"user", user_json(s, 13)}});
    }
    return http::page_json(std::move(items), total, pg);
  };
  co_return http::ok(co_await ctx.app.db.read(job));
}

// ---------- safety events ----------

struct SafetyFilter {
  // Filters start from 1=1 so each one is appended with AND. params follow the placeholder order.
  std::string where = " WHERE 1=1";
  std::vector<Param> params;
};

// The event list and the per-user summary share this filter, so both see the same events. Bad
// startAt or endAt text throws err::invalid.
SafetyFilter safety_filter(const http::Request& r) {
  SafetyFilter f;
  if (auto q = r.q("q")) {
    auto t = trim(*q);
    // ifnull lets events with no user still match on the message excerpt. The trimmed term is
    // bound once for each of the four placeholders.
    f.where += " AND (instr(ifnull(u.nickname,''), ?)>0 OR instr(ifnull(u.phone,''), ?)>0 OR instr(ifnull(u.email,''), ?)>0 "
               "OR instr(e.user_message_excerpt, ?)>0)";
    f.params.insert(f.params.end(), {t, t, t, t});
  }
  if (auto v = r.q("userId")) {
    f.where += " AND e.user_id=?";
    // The value goes through atoll, so non-numeric text becomes 0 rather than an error.
    f.params.push_back(static_cast<int64_t>(std::atoll(v->c_str())));
  }
  for (auto [name, col] : {std::pair{"riskType", "e.risk_type"}, {"severity", "e.severity"}, {"status", "e.status"}})
    if (auto v = r.q(name)) {
      f.where += std::string(" AND ") + col + "=?";
      f.params.push_back(*v);
    }
  // Both bounds are inclusive, compared against created_at in epoch milliseconds.
  for (auto [name, op] : {std::pair{"startAt", ">="}, {"endAt", "<="}})
    if (auto v = r.q(name)) {
      auto t = parse_time_ms(*v);
      if (t < 0) throw err::invalid("时间格式不正确");
      f.where += std::string(" AND e.created_at") + op + "?";
      f.params.push_back(t);
    }
  return f;
}

// event_json reads these fourteen columns from i to i+13. Callers place kUserCols right after
// them, at index 14.
const char* kEventCols =
    "e.id, e.created_at, e.user_id, e.agent_id, e.risk_type, e.severity, e.status, e.user_message_excerpt, "
    "e.assistant_response_excerpt, e.model_reason, e.review_note, e.rule, a.name, a.code";
json event_json(const db::Stmt& s, int i) {
  // agent is null when the joined name is NULL. Its id comes from e.agent_id at i+3.
  json agent = s.is_null(i + 12) ? json() : json{{"id", s.i64(i + 3)}, {"name", s.text(i + 12)}, {"code", s.text(i + 13)}};
  return {{"id", s.i64(i)},
          {"createdAt", s.i64(i + 1)},
          {"userId", s.opt_i64(i + 2) ? json(s.i64(i + 2)) : json()},
          {"agentId", s.opt_i64(i + 3) ? json(s.i64(i + 3)) : json()},
          {"riskType", s.text(i + 4)},
          {"severity", s.text(i + 5)},
          {"status", s.text(i + 6)},
          {"userMessageExcerpt", s.text(i + 7)},
          {"assistantResponseExcerpt", s.text(i + 8)},
          {"modelReason", s.text(i + 9)},
          {"reviewNote", s.text(i + 10)},
          {"rule", s.text(i + 11)},
          {"agent", agent}};
}
// Both joins are LEFT, so events without a user or an agent are kept.
const char* kEventFrom = " FROM safety_events e LEFT JOIN users u ON u.id=e.user_id LEFT JOIN agents a ON a.id=e.agent_id";

asio::awaitable<Reply> safety_events(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 20);
  auto f = safety_filter(ctx.req);
  auto job = [f, pg](db::Conn& c) {
    auto total = count_dyn(c, std::string("SELECT count(*)") + kEventFrom + f.where, f.params);
    auto ps = f.params;
    ps.push_back(pg.page_size);
    ps.push_back(pg.offset());
    json items = json::array();
    // Newest first, with the id breaking ties within the same millisecond.
    auto s = query_dyn(c, std::string("SELECT ") + kEventCols + ", " + kUserCols + kEventFrom + f.where +
                              " ORDER BY e.created_at DESC, e.id DESC LIMIT ? OFFSET ?",
                       ps);
    while (s.step()) {
      auto e = event_json(s, 0);
      e["user"] = user_json(s, 14);
      items.push_back(std::move(e));
    }
    return http::page_json(std::move(items), total, pg);
  };
  co_return http::ok(co_await ctx.app.db.read(job));
}

// An unknown or empty severity ranks 0, so the first known severity replaces the initial empty
// value. If every event's severity is unknown, highest stays empty.
int severity_rank(const std::string& s) {
  return s == "urgent" ? 4 : s == "high" ? 3 : s == "watch" ? 2 : s == "notice" ? 1 : 0;
}

asio::awaitable<Reply> safety_summary(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 20);
  auto f = safety_filter(ctx.req);
  auto job = [f, pg](db::Conn& c) {
    // This counts distinct users, folding all events with no user into one bucket through
    // ifnull(..., 0).
    auto total = count_dyn(c, std::string("SELECT count(DISTINCT ifnull(e.user_id, 0))") + kEventFrom + f.where, f.params);
    auto ps = f.params;
    ps.push_back(pg.page_size);
    ps.push_back(pg.offset());
    std::vector<std::pair<std::optional<int64_t>, int64_t>> users;  // user id, latest
    {
      // One row comes back per user bucket, ordered by latest event. The page is over users, and
      // each user then costs one more query.
      auto s = query_dyn(c, std::string("SELECT e.user_id, max(e.created_at) AS latest") + kEventFrom + f.where +
                                " GROUP BY ifnull(e.user_id, 0) ORDER BY latest DESC LIMIT ? OFFSET ?",
                         ps);
      while (s.step()) users.emplace_back(s.opt_i64(0), s.i64(1));
    }
    json items = json::array();
    for (auto& [uid, latest] : users) {
      auto ps2 = f.params;
      // The bucket with no user is selected with IS NULL, because "=" never matches NULL.
      std::string where = f.where + (uid ? " AND e.user_id=?" : " AND e.user_id IS NULL");
      if (uid) ps2.push_back(*uid);
      json counts = json::object(), types = json::array();
      int64_t totalEvents = 0, pending = 0;
      std::string highest;
      json latest_event;
      json user;
      auto s = query_dyn(c, std::string("SELECT ") + kEventCols + ", " + kUserCols + kEventFrom + where +
                                " ORDER BY e.created_at DESC, e.id DESC",
                         ps2);
      // Rows arrive newest first, so the first row supplies latestEvent and the user.
      while (s.step()) {
        auto e = event_json(s, 0);
        if (latest_event.is_null()) {
          latest_event = e;
          user = user_json(s, 14);
        }
        ++totalEvents;
        if (e["status"] == "pending") ++pending;
        auto rt = e["riskType"].get<std::string>();
        // types keeps first-seen order, so the newest event's risk type comes first. For example,
        // newest-first types "a", "b", "a" give types [a, b] and counts {a: 2, b: 1}.
        if (!counts.contains(rt)) types.push_back(rt);
        counts[rt] = counts.value(rt, 0) + 1;
        auto sev = e["severity"].get<std::string>();
        if (severity_rank(sev) > severity_rank(highest)) highest = sev;
      }
      // The phone is masked with mask_phone. The no-user bucket gets an empty nickname and a null
      // email.
      std::string phone = user.is_object() && user["phone"].is_string() ? user["phone"].get<std::string>() : "";
      items.push_back({{"userId", uid ? json(*uid) : json()},
                       {"nickname", user.is_object() ? user["nickname"] : json("")},
                       {"phoneMasked", phone.empty() ? json() : json(mask_phone(phone))},
                       {"email", user.is_object() ? user["email"] : json()},
                       {"latestEventAt", latest},
                       {"totalEvents", totalEvents},
                       {"pendingEvents", pending},
                       {"highestSeverity", highest},
                       {"riskTypes", types},
                       {"riskTypeCounts", counts},
                       {"latestEvent", latest_event}});
    }
    return http::page_json(std::move(items), total, pg);
  };
  co_return http::ok(co_await ctx.app.db.read(job));
}

asio::awaitable<Reply> update_safety_event(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto id = ctx.req.id_param("id");
  auto& body = ctx.req.json_body();
  // The empty default makes status optional, but status or reviewNote must be sent.
  auto status = one_of(body, "status", {"pending", "confirmed", "handled", "false_positive", "archived"}, "", "状态不正确");
  auto note = http::opt_string(body, "reviewNote");
  if (status.empty() && !note) throw err::invalid("请填写处理状态");
  auto job = [id, status, note, actor = admin.id](db::Conn& c) {
    if (!c.scalar("SELECT 1 FROM safety_events WHERE id=?1", id)) throw err::not_found("安全事件不存在");
    if (!status.empty()) c.run("UPDATE safety_events SET status=?2 WHERE id=?1", id, status);
    // The note is cut with utf8_prefix to 1000.
    if (note) c.run("UPDATE safety_events SET review_note=?2 WHERE id=?1", id, utf8_prefix(*note, 1000));
    // The reviewer and review time are set on every successful change.
    c.run("UPDATE safety_events SET reviewed_by=?2, reviewed_at=?3 WHERE id=?1", id, actor, now_ms());
    // The audit records status, which is empty when only the note changed.
    audit(c, actor, "safety.review", "safety_event", std::to_string(id), {{"status", status}});
    auto s = c.query(std::string("SELECT ") + kEventCols + ", " + kUserCols + kEventFrom + " WHERE e.id=?1", id);
    s.step();
    auto e = event_json(s, 0);
    e["user"] = user_json(s, 14);
    return e;
  };
  co_return http::ok(co_await ctx.app.db.write(job), "安全事件状态已更新");
}

}  // namespace

// Any signed-in user's list of usable agents.
void register_agent_routes(App& app) { app.router.add("GET", "/agents", user_agents); }

// Each handler registered here starts with require_admin. Changing a role also needs a super
// admin.
void register_admin_routes(App& app) {
  auto& r = app.router;
  r.add("GET", "/admin/agents", list_agents);
  r.add("POST", "/admin/agents", create_agent);
  r.add("PATCH", "/admin/agents/{id}", update_agent);
  r.add("GET", "/admin/agents/{agentId}/grants", list_grants);
  r.add("POST", "/admin/agents/{agentId}/grants", add_grant);
  r.add("DELETE", "/admin/agents/{agentId}/grants/{grantId}", revoke_grant);
  r.add("GET", "/admin/users", search_users);
  r.add("PATCH", "/admin/users/{userId}/role", change_role);
  r.add("GET", "/admin/users/{userId}/permission-summary", permission_summary);
  r.add("GET", "/admin/agent-groups", list_groups);
  r.add("POST", "/admin/agent-groups", create_group);
  r.add("PATCH", "/admin/agent-groups/{groupId}", update_group);
  r.add("GET", "/admin/agent-groups/{groupId}/members", list_members);
  r.add("POST", "/admin/agent-groups/{groupId}/members", add_member);
  r.add("DELETE", "/admin/agent-groups/{groupId}/members/{userId}", remove_member);
  r.add("GET", "/admin/agent-groups/{groupId}/grants", list_group_grants);
  r.add("POST", "/admin/agent-groups/{groupId}/grants", add_group_grant);
  r.add("DELETE", "/admin/agent-groups/{groupId}/grants/{grantId}", revoke_group_grant);
  r.add("GET", "/admin/audit-logs", audit_logs);
  r.add("GET", "/admin/agent-call-logs", call_logs);
  r.add("GET", "/admin/safety-events/summary", safety_summary);
  r.add("GET", "/admin/safety-events", safety_events);
  r.add("PATCH", "/admin/safety-events/{id}", update_safety_event);
}

}  // namespace veyra
