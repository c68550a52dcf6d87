// The caller's profile and devices; health check.
#include "core/app.h"
#include "core/auth.h"
#include "core/modules.h"
#include "core/util.h"

namespace veyra {

using http::Ctx;
using http::Reply;
namespace err = http::err;

namespace {

json profile_json(const auth::User& u) {
  auto j = u.to_json();
  return j;
}

asio::awaitable<Reply> get_profile(Ctx& ctx) {
  auto u = co_await auth::require_user(ctx);
  co_return http::ok(profile_json(u));
}

asio::awaitable<Reply> put_profile(Ctx& ctx) {
  auto u = co_await auth::require_user(ctx);
  auto& body = ctx.req.json_body();
  if (!body.is_object()) throw err::bad_request();
  // Only the nickname can be changed here; other fields (a role, a phone) are ignored.
  auto nick = http::opt_string(body, "nickname");
  if (nick) {
    auto t = trim(*nick);
    if (t.empty()) throw err::invalid("昵称不能为空");
    if (utf8_prefix(t, 20) != t) throw err::invalid("昵称不能超过 20 个字");
    auto uid = u.id;
    auto now = now_ms();
    auto update_job = [uid, t, now](db::Conn& c) {
      c.run("UPDATE users SET nickname=?1, updated_at=?2 WHERE id=?3", t, now, uid);
    };
    co_await ctx.app.db.write(update_job);
    u.nickname = t;
  }
  co_return http::ok(profile_json(u), "资料已更新");
}

asio::awaitable<Reply> get_devices(Ctx& ctx) {
  auto u = co_await auth::require_user(ctx);
  auto uid = u.id, current = u.device_id;
  auto list_job = [uid, current](db::Conn& c) {
    json items = json::array();
    auto s = c.query(
        "SELECT id, device_type, device_name, last_active, created_at FROM devices WHERE user_id=?1 AND revoked=0 "
        "ORDER BY last_active DESC, id DESC",
        uid);
    while (s.step())
      items.push_back({{"id", s.i64(0)},
                       {"deviceType", s.text(1)},
                       {"deviceName", s.text(2)},
                       {"lastActive", s.i64(3)},
                       {"createdAt", s.i64(4)},
                       {"isCurrent", s.i64(0) == current}});
    return items;
  };
  auto list = co_await ctx.app.db.read(list_job);
  co_return http::ok(list);
}

asio::awaitable<Reply> delete_device(Ctx& ctx) {
  auto u = co_await auth::require_user(ctx);
  auto id = ctx.req.id_param("id");
  auto uid = u.id;
  auto delete_job = [uid, id](db::Conn& c) {
    // Only the caller's own devices; another user's id reads as unknown.
    if (!c.scalar("SELECT 1 FROM devices WHERE id=?1 AND user_id=?2 AND revoked=0", id, uid)) return false;
    c.run("UPDATE devices SET revoked=1 WHERE id=?1", id);
    c.run("UPDATE sessions SET revoked=1 WHERE device_id=?1", id);
    return true;
  };
  bool found = co_await ctx.app.db.write(delete_job);
  if (!found) throw err::not_found("设备不存在");
  co_return http::ok(nullptr, "设备已下线");
}

asio::awaitable<Reply> health(Ctx& ctx) {
  if (!ctx.app.db.is_open()) throw err::unavailable("数据库未打开");
  auto ping_job = [](db::Conn& c) { return c.scalar("SELECT 1").value_or(0); };
  auto one = co_await ctx.app.db.read(ping_job);
  if (one != 1) throw err::unavailable("数据库未打开");
  co_return http::ok(json{{"status", "ok"}, {"time", now_ms()}});
}

}  // namespace

void register_health_routes(App& app) { app.router.add("GET", "/health", health); }

void register_profile_routes(App& app) {
  auto& r = app.router;
  r.add("GET", "/user/profile", get_profile);
  r.add("PUT", "/user/profile", put_profile);
  r.add("GET", "/user/devices", get_devices);
  r.add("DELETE", "/user/devices/{id}", delete_device);
}

void register_core(App& app) {
  app.db.add_migrations(core_migrations());
  register_health_routes(app);
  register_account_routes(app);
  register_profile_routes(app);
  register_sync_routes(app);
  register_agent_routes(app);
  register_admin_routes(app);
}

}  // namespace veyra
