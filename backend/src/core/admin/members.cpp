// Members of a group.
#include "core/admin/common.h"

namespace veyra::admin {

asio::awaitable<Reply> list_members(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  auto pg = http::paging(ctx.req, 50);
  // An unknown group returns nullopt, which becomes the group 404 after the read.
  auto job = [gid, pg](data::Session& s) -> std::optional<json> {
    if (!s.groups().exists(gid)) return std::nullopt;
    auto page = s.groups().members(gid, http::slice(pg));
    json items = json::array();
    for (auto& m : page.items)
      items.push_back({{"id", m.id}, {"userId", m.user_id}, {"createdAt", m.created_at}, {"user", user_json(m.user)}});
    return http::page_json(std::move(items), page.total, pg);
  };
  auto out = co_await ctx.app.data().read(job);
  if (!out) throw err::not_found(kNoGroup);
  co_return http::ok(*out);
}

asio::awaitable<Reply> add_member(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  // The body is copied because resolve_user reads it inside the write job. It must be an object,
  // or the request gets 400.
  auto body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  auto job = [gid, body, actor = admin.id](data::Session& s) {
    if (!s.groups().exists(gid)) throw err::not_found(kNoGroup);
    auto uid = resolve_user(s, body);
    // The reply pairs the returned membership id with a fresh account lookup, so the user view
    // shows stored values.
    auto mid = s.groups().add_member(gid, uid, now_ms());
    audit(s, actor, "group.member.add", "agent_group", std::to_string(gid), {{"userId", uid}});
    return json{{"id", mid}, {"userId", uid}, {"user", user_json(s.accounts().find(uid))}};
  };
  co_return http::ok(co_await ctx.app.data().write(job), "成员已加入授权组");
}

asio::awaitable<Reply> remove_member(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto gid = ctx.req.id_param("groupId");
  auto uid = ctx.req.id_param("userId");
  auto job = [gid, uid, actor = admin.id](data::Session& s) {
    // A member is removed by group and user id, the userId in the route, not by membership id. A
    // user not in the group gets 404.
    if (!s.groups().remove_member(gid, uid)) throw err::not_found("成员不存在");
    audit(s, actor, "group.member.remove", "agent_group", std::to_string(gid), {{"userId", uid}});
  };
  co_await ctx.app.data().write(job);
  co_return http::ok(nullptr, "成员已移除");
}

}  // namespace veyra::admin
