#include "core/auth.h"

#include "core/app.h"
#include "core/crypto.h"
#include "core/util.h"

namespace veyra::auth {

const char* const kUserColumns = "u.id, u.account, u.phone, u.email, u.nickname, u.avatar_url, u.role, u.status";

nlohmann::json User::to_json() const {
  return {{"id", id},          {"phone", account},          {"email", email.empty() ? nlohmann::json() : nlohmann::json(email)},
          {"nickname", nickname}, {"avatarUrl", avatar_url}, {"accountRole", role}};
}

User user_from_row(const db::Stmt& s, int i) {
  User u;
  u.id = s.i64(i);
  u.account = s.text(i + 1);
  u.phone = s.text(i + 2);
  u.email = s.text(i + 3);
  u.nickname = s.text(i + 4);
  u.avatar_url = s.text(i + 5);
  u.role = s.text(i + 6);
  u.status = s.text(i + 7);
  return u;
}

std::optional<std::string> bearer_token(const http::Request& req) {
  auto h = req.header("authorization");
  if (h.size() < 8) return std::nullopt;
  std::string scheme = h.substr(0, 7);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return std::nullopt;
  auto tok = trim(std::string_view(h).substr(7));
  if (tok.empty() || tok.size() > 512) return std::nullopt;
  return tok;
}

std::optional<User> user_by_access_token(db::Conn& c, std::string_view token, int64_t now, TokenState& state) {
  auto s = c.query(std::string("SELECT ") + kUserColumns +
                       ", s.id, s.device_id, s.access_expires, s.revoked, d.last_active "
                       "FROM sessions s JOIN users u ON u.id = s.user_id JOIN devices d ON d.id = s.device_id "
                       "WHERE s.access_hash = ?1",
                   crypto::token_hash(token));
  if (!s.step()) {
    state = TokenState::expired;
    return std::nullopt;
  }
  if (s.i64(11) != 0 || s.i64(10) <= now) {
    state = TokenState::expired;
    return std::nullopt;
  }
  User u = user_from_row(s);
  u.session_id = s.i64(8);
  u.device_id = s.i64(9);
  int64_t last_active = s.i64(12);
  state = TokenState::valid;
  // Remember activity in the caller's session id sign: negative means "touch the device".
  if (now - last_active > 60000) u.device_id = -u.device_id;
  return u;
}

std::optional<User> user_by_id(db::Conn& c, int64_t id) {
  auto s = c.query(std::string("SELECT ") + kUserColumns + " FROM users u WHERE u.id = ?1", id);
  if (!s.step()) return std::nullopt;
  return user_from_row(s);
}

static asio::awaitable<std::optional<User>> resolve(http::Ctx& ctx, TokenState& state) {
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
  auto lookup_job = [token, now](db::Conn& c) {
    TokenState st;
    auto u = user_by_access_token(c, token, now, st);
    return std::make_pair(u, st);
  };
  auto found = co_await ctx.app.db.read(lookup_job);
  state = found.second;
  if (!found.first) co_return std::nullopt;
  User u = *found.first;
  if (u.device_id < 0) {
    u.device_id = -u.device_id;
    int64_t dev = u.device_id;
    ctx.app.db.write_detached([dev, now](db::Conn& c) { c.run("UPDATE devices SET last_active=?1 WHERE id=?2", now, dev); });
  }
  ctx.user_cache = u;
  co_return u;
}

asio::awaitable<std::optional<User>> optional_user(http::Ctx& ctx) {
  TokenState st;
  auto u = co_await resolve(ctx, st);
  if (u && u->status != "enabled") co_return std::nullopt;
  co_return u;
}

asio::awaitable<void> signed_in(http::Ctx& ctx) { co_await require_user(ctx); }

asio::awaitable<User> require_user(http::Ctx& ctx) {
  TokenState st;
  auto u = co_await resolve(ctx, st);
  if (!u) {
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

Issued open_session(db::Conn& c, const Config& cfg, int64_t user_id, const std::string& device_type,
                    const std::string& device_name) {
  auto now = now_ms();
  Issued out;
  auto dev = c.scalar("SELECT id FROM devices WHERE user_id=?1 AND device_type=?2 AND device_name=?3 AND revoked=0",
                      user_id, device_type, device_name);
  if (dev) {
    out.device_id = *dev;
    c.run("UPDATE devices SET last_active=?1 WHERE id=?2", now, *dev);
  } else {
    c.run("INSERT INTO devices(user_id, device_type, device_name, created_at, last_active) VALUES(?1,?2,?3,?4,?4)",
          user_id, device_type, device_name, now);
    out.device_id = c.last_insert_id();
  }
  out.access_token = crypto::random_token();
  out.refresh_token = crypto::random_token();
  out.expires_in = cfg.access_ttl_s;
  c.run("INSERT INTO sessions(user_id, device_id, access_hash, access_expires, refresh_hash, refresh_expires, created_at) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7)",
        user_id, out.device_id, crypto::token_hash(out.access_token), now + cfg.access_ttl_s * 1000,
        crypto::token_hash(out.refresh_token), now + cfg.refresh_ttl_s * 1000, now);
  out.session_id = c.last_insert_id();
  return out;
}

nlohmann::json session_json(const User& u, const Issued& s) {
  return {{"user", u.to_json()},
          {"accessToken", s.access_token},
          {"refreshToken", s.refresh_token},
          {"expiresIn", s.expires_in}};
}

}  // namespace veyra::auth
