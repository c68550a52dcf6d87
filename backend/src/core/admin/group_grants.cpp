// Agents granted to a group.
#include "core/admin/common.h"

namespace veyra::admin {

namespace {

json group_grant_json(const data::GroupGrant& g) {
  return {{"id", g.id},
          {"groupId", g.group_id},
          {"agentId", g.agent_id},
          {"enabled", g.enabled},
          {"createdAt", g.created_at},
          {"agent", {{"id", g.agent.id}, {"code", g.agent.code}, {"name", g.agent.name}, {"status", g.agent.status}}}};
}

}  // namespace

asio::awaitable<Reply> list_group_grants(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  auto pg = http::paging(ctx.req, 50);
  // As in list_grants, an unknown group yields nullopt and the 404 is raised after the read.
  auto job = [gid, pg](data::Session& s) -> std::optional<json> {
    if (!s.groups().exists(gid)) return std::nullopt;
    auto page = s.groups().grants(gid, http::slice(pg));
    json items = json::array();
    for (auto& g : page.items) items.push_back(group_grant_json(g));
    return http::page_json(std::move(items), page.total, pg);
  };
  auto out = co_await ctx.app.data().read(job);
  if (!out) throw err::not_found(kNoGroup);
  co_return http::ok(*out);
}

asio::awaitable<Reply> add_group_grant(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  auto& body = ctx.req.json_body();
  auto agent_id = http::opt_int(body, "agentId");
  // agentId is required and enabled defaults to true. Both are parsed before the job starts, so
  // bad input never reaches the data layer.
  if (!agent_id) throw err::invalid("请选择智能体");
  bool enabled = http::opt_bool(body, "enabled").value_or(true);
  auto job = [gid, aid = *agent_id, enabled, actor = admin.id](data::Session& s) {
    // The group and the agent are checked separately so each gets its own 404 message before
    // put_grant runs.
    if (!s.groups().exists(gid)) throw err::not_found(kNoGroup);
    if (!s.agents().find(aid)) throw err::not_found("智能体不存在");
    auto id = s.groups().put_grant(gid, aid, enabled, now_ms());
    // The audit target is the group, not the new grant. The agent id goes into the detail.
    audit(s, actor, "group.grant", "agent_group", std::to_string(gid), {{"agentId", aid}, {"enabled", enabled}});
    return group_grant_json(*s.groups().grant(id));
  };
  co_return http::ok(co_await ctx.app.data().write(job), "授权组智能体已生效");
}

asio::awaitable<Reply> revoke_group_grant(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  auto grant_id = ctx.req.id_param("grantId");
  auto job = [gid, grant_id, actor = admin.id](data::Session& s) {
    // remove_grant is limited to this group. The audit row again targets the group and keeps the
    // grant id only in its detail.
    if (!s.groups().remove_grant(gid, grant_id)) throw err::not_found("授权记录不存在");
    audit(s, actor, "group.revoke", "agent_group", std::to_string(gid), {{"grantId", grant_id}});
  };
  co_await ctx.app.data().write(job);
  co_return http::ok(nullptr, "授权组智能体已撤销");
}

}  // namespace veyra::admin
