/*
 * Resolves the caller of a request from its bearer access token and issues new token pairs.
 * resolve checks the per-request cache, parses the header, hashes the token and looks up the
 * session in a read job. A hit is cached in ctx.user_cache, so later checks in the same request
 * skip the database. optional_user, require_user and the role checks build on resolve and differ
 * in whether they return nothing or throw. open_session runs inside a database job and stores only
 * hashes of its two random tokens.
 */
#include "core/auth.h"

#include "core/app.h"
#include "core/crypto.h"
#include "core/util.h"

namespace veyra::auth {

nlohmann::json User::to_json() const {
  return {{"id", id},          {"phone", account},          {"email", email.empty() ? nlohmann::json() : nlohmann::json(email)},
          {"nickname", nickname}, {"avatarUrl", avatar_url}, {"accountRole", role}};
}

User user_of(const data::User& d) {
  User u;
  u.id = d.id;
  u.account = d.account;
  u.phone = d.phone.value_or("");
  u.email = d.email.value_or("");
  u.nickname = d.nickname;
  u.avatar_url = d.avatar_url;
  u.role = d.role;
  u.status = d.status;
  return u;
}

std::optional<std::string> bearer_token(const http::Request& req) {
  auto h = req.header("authorization");
  // Fewer than 8 characters cannot hold "bearer " plus a token.
  if (h.size() < 8) return std::nullopt;
  // The scheme is compared case-insensitively, so "Bearer x" and "BEARER x" both match "bearer ".
  std::string scheme = h.substr(0, 7);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return std::nullopt;
  auto tok = trim(std::string_view(h).substr(7));
  if (tok.empty() || tok.size() > 512) return std::nullopt;
  return tok;
}

namespace {

enum class TokenState { valid, missing, expired };

struct Lookup {
  std::optional<User> user;
  bool touch_device = false;  // the device was last seen more than a minute ago
};

}  // namespace

static asio::awaitable<std::optional<User>> resolve(http::Ctx& ctx, TokenState& state) {
  // A cached user skips the status check here; the callers check status themselves.
  if (ctx.user_cache) {
    state = TokenState::valid;
    co_return ctx.user_cache;
  }
  auto tok = bearer_token(ctx.req);
  if (!tok) {
    state = TokenState::missing;
    co_return std::nullopt;
  }
  auto now = now_ms();
  std::string token = *tok;
  auto lookup_job = [hash = crypto::token_hash(token), now](data::Session& s) {
    Lookup out;
    auto g = s.sessions().by_access_hash(hash);
    // Unknown, revoked and expired tokens all leave user empty, and resolve reports all three as
    // expired.
    if (!g || g->revoked || g->access_expires <= now) return out;
    out.user = user_of(g->user);
    out.user->session_id = g->session_id;
    out.user->device_id = g->device_id;
    // Touching the device only after more than 60000 ms of silence limits these writes to about
    // one a minute per device. The write is detached so the request does not wait for it.
    out.touch_device = now - g->device_last_active > 60000;
    return out;
  };
  auto found = co_await ctx.app.data().read(lookup_job);
  if (!found.user) {
    state = TokenState::expired;
    co_return std::nullopt;
  }
  state = TokenState::valid;
  User u = *found.user;
  if (found.touch_device) {
    int64_t dev = u.device_id;
    ctx.app.data().write_detached([dev, now](data::Session& s) { s.devices().touch(dev, now); });
  }
  ctx.user_cache = u;
  co_return u;
}

asio::awaitable<std::optional<User>> optional_user(http::Ctx& ctx) {
  TokenState st;
  auto u = co_await resolve(ctx, st);
  // A disabled account is treated as signed out here rather than rejected.
  if (u && u->status != "enabled") co_return std::nullopt;
  co_return u;
}

asio::awaitable<void> signed_in(http::Ctx& ctx) { co_await require_user(ctx); }

asio::awaitable<User> require_user(http::Ctx& ctx) {
  TokenState st;
  auto u = co_await resolve(ctx, st);
  if (!u) {
    // Without a token the caller gets unauthorized; a token that was presented but did not resolve
    // gets expired.
    if (st == TokenState::missing) throw http::err::unauthorized();
    throw http::err::expired();
  }
  if (u->status != "enabled") throw http::err::forbidden("账号已停用");
  co_return *u;
}

asio::awaitable<User> require_admin(http::Ctx& ctx) {
  auto u = co_await require_user(ctx);
  if (!u.is_admin()) throw http::err::forbidden("没有管理员权限");
  co_return u;
}

asio::awaitable<User> require_super_admin(http::Ctx& ctx) {
  auto u = co_await require_user(ctx);
  if (!u.is_super_admin()) throw http::err::forbidden("只有超级管理员可以执行此操作");
  co_return u;
}

Issued open_session(data::Session& s, const Config& cfg, int64_t user_id, const std::string& device_type,
                    const std::string& device_name) {
  auto now = now_ms();
  Issued out;
  // A device that is still active with the same user, type and name is reused instead of creating
  // another.
  if (auto dev = s.devices().find_active(user_id, device_type, device_name)) {
    out.device_id = *dev;
    s.devices().touch(*dev, now);
  } else {
    out.device_id = s.devices().create(user_id, device_type, device_name, now);
  }
  out.access_token = crypto::random_token();
  out.refresh_token = crypto::random_token();
  out.expires_in = cfg.access_ttl_s;
  // TTLs are in seconds and the stored expiries in milliseconds: access_ttl_s 7200 gives now +
  // 7,200,000.
  out.session_id = s.sessions().open({.user_id = user_id,
                                      .device_id = out.device_id,
                                      .access_hash = crypto::token_hash(out.access_token),
                                      .access_expires = now + cfg.access_ttl_s * 1000,
                                      .refresh_hash = crypto::token_hash(out.refresh_token),
                                      .refresh_expires = now + cfg.refresh_ttl_s * 1000,
                                      .now = now});
  return out;
}

nlohmann::json session_json(const User& u, const Issued& s) {
  return {{"user", u.to_json()},
          {"accessToken", s.access_token},
          {"refreshToken", s.refresh_token},
          {"expiresIn", s.expires_in}};
}

}  // namespace veyra::auth
