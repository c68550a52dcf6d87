// Users: search, role changes and what a user may use (the permission summary).
#include "core/admin/common.h"

namespace veyra::admin {

asio::awaitable<Reply> search_users(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 20);
  // A missing q becomes "" after trimming and is passed to search as it stands.
  auto q = trim(ctx.req.q("q").value_or(""));
  auto job = [q, pg](data::Session& s) { return s.accounts().search(q, http::slice(pg)); };
  auto page = co_await ctx.app.data().read(job);
  json items = json::array();
  for (auto& u : page.items) items.push_back(user_json(u));
  co_return http::ok(http::page_json(std::move(items), page.total, pg));
}

asio::awaitable<Reply> change_role(Ctx& ctx) {
  auto me = co_await auth::require_admin(ctx);
  // Only a super admin may change roles. Even then the new role must be user or admin, so this
  // route cannot grant super_admin.
  if (!me.is_super_admin()) throw err::forbidden("只有超级管理员可以修改管理员角色");
  auto uid = ctx.req.id_param("userId");
  auto& body = ctx.req.json_body();
  auto role = http::opt_string(body, "accountRole").value_or("");
  if (role != "user" && role != "admin") throw err::invalid("角色不正确");
  auto job = [uid, role, actor = me.id](data::Session& s) {
    auto u = s.accounts().find(uid);
    if (!u) throw err::not_found("用户不存在");
    // The target's current role is checked inside the write job, so a super admin's role cannot be
    // changed even by another super admin.
    if (u->role == "super_admin") throw err::forbidden("不能修改超级管理员的角色");
    s.accounts().set_role(uid, role, now_ms());
    audit(s, actor, "user.role", "user", std::to_string(uid), {{"from", u->role}, {"to", role}});
    return user_json(s.accounts().find(uid));
  };
  co_return http::ok(co_await ctx.app.data().write(job), "角色已更新");
}

asio::awaitable<Reply> permission_summary(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto uid = ctx.req.id_param("userId");
  // One timestamp is taken up front so the expired flags and the usable checks in the job agree.
  auto now = now_ms();
  auto job = [uid, now](data::Session& s) -> std::optional<json> {
    auto found = s.accounts().find(uid);
    if (!found) return std::nullopt;
    // Admins and super admins are passed as admin callers when checking which agents are usable.
    const data::Caller who{uid, found->role == "admin" || found->role == "super_admin"};
    json personal = json::array(), groups = json::array(), agents_out = json::array();
    for (auto& g : s.grants().of_user(uid))
      personal.push_back({{"id", g.id}, {"agentId", g.agent_id}, {"agentName", g.agent_name}, {"agentCode", g.agent_code},
                          {"enabled", g.enabled}, {"expiresAt", g.expires_at ? json(*g.expires_at) : json()},
                          {"expired", g.expires_at && *g.expires_at <= now}});
    for (auto& g : s.groups().of_user(uid)) groups.push_back({{"id", g.id}, {"name", g.name}, {"status", g.status}});
    // Every agent is checked, and only those usable by this user are listed. via collects the
    // reasons: the admin role, public visibility, an enabled unexpired personal grant, and one
    // "group:" entry per name returned by granting.
    for (auto& a : s.agents().all()) {
      if (!s.agents().usable(who, a.id, now)) continue;
      json via = json::array();
      if (who.is_admin) via.push_back("role");
      if (a.visibility == "public") via.push_back("public");
      for (auto& p : personal)
        if (p["agentId"] == a.id && p["enabled"] == true && p["expired"] == false) via.push_back("personal");
      for (auto& name : s.groups().granting(uid, a.id)) via.push_back("group:" + name);
      agents_out.push_back({{"id", a.id}, {"code", a.code}, {"name", a.name}, {"via", via}});
    }
    return json{{"user", user_json(found)}, {"agents", agents_out}, {"personalGrants", personal}, {"groups", groups}};
  };
  auto out = co_await ctx.app.data().read(job);
  if (!out) throw err::not_found("用户不存在");
  co_return http::ok(*out);
}

}  // namespace veyra::admin
