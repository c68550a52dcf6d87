// Personal grants of an agent to a user.
#include "core/admin/common.h"

namespace veyra::admin {

namespace {

// expiresAt is null for a grant that never expires. The nested user is null when the grant carries
// no user.
json grant_json(const data::Grant& g) {
  return {{"id", g.id},
          {"agentId", g.agent_id},
          {"userId", g.user_id},
          {"enabled", g.enabled},
          {"expiresAt", g.expires_at ? json(*g.expires_at) : json()},
          {"createdAt", g.created_at},
          {"user", user_json(g.user)}};
}

// "expiresAt": absent, null or "" for none; ms or an ISO 8601 time.
std::optional<int64_t> expires_field(const json& body) {
  // A number is taken as milliseconds as it stands. A string goes through parse_time_ms, where a
  // negative result means the string could not be parsed. So "soon", a boolean or an object all
  // end in 422, while null, a missing field or "" mean no expiry.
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

}  // namespace

asio::awaitable<Reply> list_grants(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto agent_id = ctx.req.id_param("agentId");
  auto pg = http::paging(ctx.req, 50);
  // The job returns nullopt for an unknown agent, and the 404 is thrown after the read completes,
  // outside the data layer.
  auto job = [agent_id, pg](data::Session& s) -> std::optional<json> {
    if (!s.agents().find(agent_id)) return std::nullopt;
    auto page = s.grants().of_agent(agent_id, http::slice(pg));
    json items = json::array();
    for (auto& g : page.items) items.push_back(grant_json(g));
    return http::page_json(std::move(items), page.total, pg);
  };
  auto out = co_await ctx.app.data().read(job);
  if (!out) throw err::not_found("智能体不存在");
  co_return http::ok(*out);
}

asio::awaitable<Reply> add_grant(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto agent_id = ctx.req.id_param("agentId");
  auto body = ctx.req.json_body();
  // The body must be an object before any field is read. It is copied rather than referenced
  // because the write job reads it again through resolve_user.
  if (!body.is_object()) throw err::bad_request();
  bool enabled = http::opt_bool(body, "enabled").value_or(true);
  auto expires = expires_field(body);
  auto job = [agent_id, body, enabled, expires, actor = admin.id](data::Session& s) {
    if (!s.agents().find(agent_id)) throw err::not_found("智能体不存在");
    auto uid = resolve_user(s, body);
    // The new id is read back with find so the reply shows the stored row. The dereference relies
    // on that row existing within the same job.
    auto gid = s.grants().put(agent_id, uid, enabled, expires, now_ms());
    audit(s, actor, "agent.grant", "agent_grant", std::to_string(gid),
          {{"agentId", agent_id}, {"userId", uid}, {"enabled", enabled}});
    return grant_json(*s.grants().find(gid));
  };
  co_return http::ok(co_await ctx.app.data().write(job), "授权已生效");
}

asio::awaitable<Reply> revoke_grant(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto agent_id = ctx.req.id_param("agentId");
  auto grant_id = ctx.req.id_param("grantId");
  auto job = [agent_id, grant_id, actor = admin.id](data::Session& s) {
    // The grant is removed only when it belongs to this agent. A grant id from another agent is
    // reported as not found.
    if (!s.grants().remove(agent_id, grant_id)) throw err::not_found("授权记录不存在");
    audit(s, actor, "agent.revoke", "agent_grant", std::to_string(grant_id), {{"agentId", agent_id}});
  };
  co_await ctx.app.data().write(job);
  co_return http::ok(nullptr, "授权已撤销");
}

}  // namespace veyra::admin
