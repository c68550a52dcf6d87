// Groups of users that agents are granted to (members and grants: members.cpp, group_grants.cpp).
#include "core/admin/common.h"

namespace veyra::admin {

namespace {

// memberCount and grantCount come from the Group row as given; they are not counted here.
json group_json(const data::Group& g) {
  return {{"id", g.id},           {"name", g.name},
          {"description", g.description}, {"status", g.status},
          {"createdAt", g.created_at}, {"memberCount", g.member_count},
          {"grantCount", g.grant_count}};
}

}  // namespace

asio::awaitable<Reply> list_groups(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 50);
  // The q and status query values pass to the filter unvalidated, and are absent when the query
  // omits them.
  data::GroupFilter f{ctx.req.q("q"), ctx.req.q("status")};
  auto job = [f, pg](data::Session& s) { return s.groups().list(f, http::slice(pg)); };
  auto page = co_await ctx.app.data().read(job);
  json items = json::array();
  for (auto& g : page.items) items.push_back(group_json(g));
  co_return http::ok(http::page_json(std::move(items), page.total, pg));
}

asio::awaitable<Reply> create_group(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto& body = ctx.req.json_body();
  // The name is trimmed first, so a missing or whitespace-only name gets 422.
  auto name = trim(http::opt_string(body, "name").value_or(""));
  if (name.empty()) throw err::invalid("请填写组名");
  // The name is too long when cutting it to 100 by utf8_prefix changes it. A name of 100 or fewer
  // units passes unchanged.
  if (utf8_prefix(name, 100) != name) throw err::invalid("组名过长");
  auto desc = http::opt_string(body, "description").value_or("");
  // Status defaults to "enabled". Any value other than the three listed gets 422. The description
  // is neither trimmed nor length-checked.
  auto status = one_of(body, "status", {"enabled", "disabled", "archived"}, "enabled", "状态不正确");
  auto job = [name, desc, status, actor = admin.id](data::Session& s) {
    auto id = s.groups().create(name, desc, status, now_ms());
    audit(s, actor, "group.create", "agent_group", std::to_string(id), {{"name", name}});
    return group_json(*s.groups().find(id));
  };
  co_return http::ok(co_await ctx.app.data().write(job), "授权组已创建");
}

asio::awaitable<Reply> update_group(Ctx& ctx) {
  auto admin = co_await auth::require_admin(ctx);
  auto id = ctx.req.id_param("groupId");
  // The body is copied because the whole request body is stored as the audit detail.
  auto body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  data::GroupChange change;
  change.name = http::opt_string(body, "name");
  // Only fields present in the body are set in change, so absent fields stay as they are. A
  // present name is trimmed and must not be blank.
  if (change.name) {
    change.name = trim(*change.name);
    if (change.name->empty()) throw err::invalid("请填写组名");
  }
  change.description = http::opt_string(body, "description");
  // status is checked only when the key is present, so one_of's "enabled" default never applies
  // here.
  if (body.contains("status"))
    change.status = one_of(body, "status", {"enabled", "disabled", "archived"}, "enabled", "状态不正确");
  auto job = [id, change, body, actor = admin.id](data::Session& s) {
    if (!s.groups().exists(id)) throw err::not_found(kNoGroup);
    s.groups().update(id, change, now_ms());
    audit(s, actor, "group.update", "agent_group", std::to_string(id), body);
    return group_json(*s.groups().find(id));
  };
  co_return http::ok(co_await ctx.app.data().write(job), "授权组已更新");
}

}  // namespace veyra::admin
