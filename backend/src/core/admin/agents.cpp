// Agents: the administration list, creation and changes; and the signed-in user's agent list.
#include "core/admin/common.h"
#include "core/agents.h"

namespace veyra::admin {

namespace {

// Only these eight names are read from a request's capabilities object; any other key in it is
// ignored.
const char* kCapabilityNames[] = {"temporaryChat", "fileUpload", "imageGeneration", "knowledgeBase",
                                  "webSearch",     "toolCall",   "export",          "share"};
// Starting set for a new agent, and the fallback when an agent's stored capabilities are not a
// JSON object.
json default_capabilities() {
  return {{"temporaryChat", true}, {"fileUpload", true}, {"imageGeneration", true}, {"knowledgeBase", false},
          {"webSearch", false},   {"toolCall", false},   {"export", true},          {"share", false}};
}

// Yields nothing both when the key gives no string and when the string is only whitespace; for
// example, "  m1 " becomes "m1" and "   " becomes nullopt.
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
  // On update, a field changes only when its key is present, so an omitted key keeps the stored
  // value; on create, a missing code or name becomes empty and fails the check below.
  if (creating || has("code")) a.code = trim(http::opt_string(body, "code").value_or(""));
  if (creating || has("name")) a.name = http::opt_string(body, "name").value_or("");
  // Runs after both assignments, so it checks the merged result, including stored values that an
  // update did not touch.
  if (trim(a.code).empty() || trim(a.name).empty()) throw err::invalid("请填写智能体编码和名称");
  // The code limit counts bytes; the name is too long when its 100-unit UTF-8 prefix is not the
  // whole name.
  if (a.code.size() > 64 || utf8_prefix(a.name, 100) != a.name) throw err::invalid("智能体编码或名称过长");
  if (creating || has("description")) a.description = http::opt_string(body, "description").value_or("");
  if (creating || has("avatarUrl")) a.avatar_url = http::opt_string(body, "avatarUrl").value_or("");
  if (creating || has("provider")) {
    // An absent provider defaults to "deepseek" before trimming.
    a.provider = trim(http::opt_string(body, "provider").value_or("deepseek"));
    if (a.provider.empty() || a.provider.size() > 64) throw err::invalid("来源不正确");
  }
  if (creating || has("model")) a.model = trimmed_or_null(body, "model");
  if (creating || has("systemPrompt")) a.system_prompt = http::opt_string(body, "systemPrompt").value_or("");
  if (creating || has("ragflowAgentId")) a.ragflow_agent_id = trimmed_or_null(body, "ragflowAgentId");
  if (creating || has("ragflowSourceType")) {
    auto t = trimmed_or_null(body, "ragflowSourceType");
    // An empty or blank value is allowed and clears the type; any other value must be exactly
    // "chat" or "agent".
    if (t && *t != "chat" && *t != "agent") throw err::invalid("RAGFlow 类型不正确");
    a.ragflow_source_type = t;
  }
  if (creating || has("openwebuiModelId")) a.openwebui_model_id = trimmed_or_null(body, "openwebuiModelId");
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
    // On update, this starts from the agent's current switches, so a body of
    // {"capabilities":{"share":true}} changes only share.
    auto caps = creating ? default_capabilities() : a.capabilities;
    if (!caps.is_object()) caps = default_capabilities();
    // A null capabilities value leaves the starting set as it is: the defaults on create, the
    // stored switches on update.
    if (auto it = body.find("capabilities"); it != body.end() && !it->is_null()) {
      if (!it->is_object()) throw err::invalid("能力开关格式不正确");
      for (auto name : kCapabilityNames)
        if (it->contains(name)) {
          // Each listed switch that is sent must be a boolean; for example, the string "true" is
          // rejected.
          if (!(*it)[name].is_boolean()) throw err::invalid("能力开关格式不正确");
          caps[name] = (*it)[name];
        }
    }
    a.capabilities = caps;
  }
  // Checked on the merged agent, so an update that only sets provider to "ragflow" fails when no
  // stored ragflowAgentId exists.
  if (a.provider == "ragflow") {
    if (!a.ragflow_agent_id) throw err::invalid("RAGFlow 智能体需要填写 chat_id 或 agent_id");
    if (!a.ragflow_source_type) a.ragflow_source_type = "chat";
  } else {
    // The console sends the RAGFlow type only for RAGFlow agents: another source has none.
    a.ragflow_source_type.reset();
  }
}

// The administration view of an agent with its grant and call counts.
json agent_admin_json(data::Session& s, const agents::Agent& a) {
  auto j = agents::admin_json(a);
  // The counts are read in the same session as the caller's read or write job.
  j["grantCount"] = s.agents().grant_count(a.id);
  j["logCount"] = s.agents().call_count(a.id);
  return j;
}

}  // namespace

asio::awaitable<Reply> user_agents(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  // Serialised with public_json, not the administration view, for the signed-in user.
  auto list = co_await agents::list_usable(ctx.app, user);
  json out = json::array();
  for (auto& a : list) out.push_back(agents::public_json(a));
  co_return http::ok(out);
}

asio::awaitable<Reply> list_agents(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 50);
  data::AgentFilter f{ctx.req.q("q"), ctx.req.q("provider"), ctx.req.q("visibility"), ctx.req.q("status")};
  // The filter and paging are captured by value because the job runs later, inside a data session.
  auto job = [f, pg](data::Session& s) {
    auto page = s.agents().list(f, http::slice(pg));
    json items = json::array();
    for (auto& a : page.items) items.push_back(agent_admin_json(s, a));
    return http::page_json(std::move(items), page.total, pg);
  };
  co_return http::ok(co_await ctx.app.data().read(job));
}

asio::awaitable<Reply> create_agent(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  agents::Agent a;
  apply_agent_fields(a, ctx.req.json_body(), true);
  // The agent is copied into the job, and the lambda is mutable so the new id can be stored on
  // that copy.
  auto job = [a, actor = admin.id](data::Session& s) mutable {
    // The uniqueness check and the insert run in the same write job.
    if (s.agents().code_taken(a.code)) throw err::conflict("智能体编码已存在");
    a.id = s.agents().create(a, now_ms());
    audit(s, actor, "agent.create", "agent", std::to_string(a.id), {{"code", a.code}, {"name", a.name}});
    // Re-reads the row so the reply shows what was stored, with its counts.
    return agent_admin_json(s, *s.agents().find(a.id));
  };
  co_return http::ok(co_await ctx.app.data().write(job), "智能体已创建");
}

asio::awaitable<Reply> update_agent(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto id = ctx.req.id_param("id");
  auto body = ctx.req.json_body();
  // Rejected here, before the write job starts; apply_agent_fields would also throw inside the
  // job.
  if (!body.is_object()) throw err::bad_request();
  auto job = [id, body, actor = admin.id](data::Session& s) {
    auto cur = s.agents().find(id);
    if (!cur) throw err::not_found("智能体不存在");
    auto a = *cur;
    apply_agent_fields(a, body, false);
    // Passing id excludes this agent from the check, and the check runs only when the code
    // actually changes.
    if (a.code != cur->code && s.agents().code_taken(a.code, id)) throw err::conflict("智能体编码已存在");
    s.agents().update(a, now_ms());
    json changed = json::array();
    // Records every key sent in the body, including unknown keys and values that did not change.
    for (auto& [k, v] : body.items()) changed.push_back(k);
    audit(s, actor, "agent.update", "agent", std::to_string(id), {{"fields", changed}});
    return agent_admin_json(s, *s.agents().find(id));
  };
  co_return http::ok(co_await ctx.app.data().write(job), "配置已保存");
}

}  // namespace veyra::admin
