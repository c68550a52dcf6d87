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

// Single place that shapes a user for profile replies; both get_profile and put_profile go through
// it, so a change here changes both.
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
  // A body that is an array, string or null is rejected before any field is read.
  if (!body.is_object()) throw err::bad_request();
  // Only the nickname can be changed here; other fields (a role, a phone) are ignored.
  auto nick = http::opt_string(body, "nickname");
  if (nick) {
    // Trimmed first, so a nickname of only spaces counts as empty and is refused.
    auto t = trim(*nick);
    if (t.empty()) throw err::invalid("昵称不能为空");
    // The check passes only when the 20-unit prefix from utf8_prefix equals the whole trimmed
    // name; any longer name gets cut, fails the comparison and is refused without writing.
    if (utf8_prefix(t, 20) != t) throw err::invalid("昵称不能超过 20 个字");
    auto uid = u.id;
    auto now = now_ms();
    auto update_job = [uid, t, now](data::Session& s) { s.accounts().set_nickname(uid, t, now); };
    co_await ctx.app.data().write(update_job);
    // The in-memory user is patched after the write so the reply shows the new nickname without
    // reading the account back.
    u.nickname = t;
  }
  co_return http::ok(profile_json(u), "资料已更新");
}

asio::awaitable<Reply> get_devices(Ctx& ctx) {
  auto u = co_await auth::require_user(ctx);
  // current is the device of the calling session; it sets isCurrent on exactly the matching entry.
  auto uid = u.id, current = u.device_id;
  auto list_job = [uid](data::Session& s) { return s.devices().list_active(uid); };
  auto devices = co_await ctx.app.data().read(list_job);
  json items = json::array();
  for (auto& d : devices)
    items.push_back({{"id", d.id},
                     {"deviceType", d.type},
                     {"deviceName", d.name},
                     {"lastActive", d.last_active},
                     {"createdAt", d.created_at},
                     {"isCurrent", d.id == current}});
  co_return http::ok(items);
}

asio::awaitable<Reply> delete_device(Ctx& ctx) {
  auto u = co_await auth::require_user(ctx);
  auto id = ctx.req.id_param("id");
  auto uid = u.id;
  auto delete_job = [uid, id](data::Session& s) {
    // Only the caller's own devices; another user's id reads as unknown.
    if (!s.devices().revoke(uid, id)) return false;
    // The device's sessions are revoked inside the same write job as the device itself, and only
    // when that device belonged to the caller.
    s.sessions().revoke_device(id);
    return true;
  };
  bool found = co_await ctx.app.data().write(delete_job);
  if (!found) throw err::not_found("设备不存在");
  co_return http::ok(nullptr, "设备已下线");
}

asio::awaitable<Reply> health(Ctx& ctx) {
  // Two checks, same error: the store must be open, and a read job running ping must answer true.
  if (!ctx.app.data().is_open()) throw err::unavailable("数据库未打开");
  auto ping_job = [](data::Session& s) { return s.ping(); };
  bool answered = co_await ctx.app.data().read(ping_job);
  if (!answered) throw err::unavailable("数据库未打开");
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

// Calls each core module's registration once, health first, all onto app.router.
void register_core(App& app) {
  register_health_routes(app);
  register_account_routes(app);
  register_profile_routes(app);
  register_sync_routes(app);
  register_agent_routes(app);
  register_admin_routes(app);
  register_relay_routes(app);
  register_update_routes(app);
}

}  // namespace veyra
