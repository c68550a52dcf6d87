// Bearer tokens, sessions and role checks.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth_user.h"
#include "core/db/sqlite.h"
#include "core/http/router.h"

namespace veyra {
struct Config;
}

namespace veyra::auth {

namespace asio = boost::asio;

// The caller of this request; throws 401 (code 40100 without a token, 40101 for an expired,
// revoked or unknown one) and 403 for a disabled account. Cached in ctx.user_cache.
asio::awaitable<User> require_user(http::Ctx& ctx);
// Nothing instead of 401 when the request has no valid token.
asio::awaitable<std::optional<User>> optional_user(http::Ctx& ctx);
// require_user plus a role check (403 "没有管理员权限" / "只有超级管理员可以执行此操作").
asio::awaitable<User> require_admin(http::Ctx& ctx);
asio::awaitable<User> require_super_admin(http::Ctx& ctx);

// Route guard (RouteOptions::guard): the caller must be signed in before the body is read.
asio::awaitable<void> signed_in(http::Ctx& ctx);

// The token of an "Authorization: Bearer <token>" header, if any.
std::optional<std::string> bearer_token(const http::Request& req);

// --- used inside database jobs ---
enum class TokenState { valid, missing, expired };
// Looks up an access token; `state` tells why nothing was found.
std::optional<User> user_by_access_token(db::Conn& c, std::string_view token, int64_t now, TokenState& state);
std::optional<User> user_by_id(db::Conn& c, int64_t id);
// Reads the user row the current statement points at (columns of kUserColumns).
User user_from_row(const db::Stmt& s, int first_col = 0);
extern const char* const kUserColumns;  // "u.id, u.account, u.phone, u.email, u.nickname, u.avatar_url, u.role, u.status"

struct Issued {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;  // seconds
  int64_t session_id = 0;
  int64_t device_id = 0;
};
// Finds or creates the (user, type, name) device and opens a new session on it.
Issued open_session(db::Conn& c, const Config& cfg, int64_t user_id, const std::string& device_type,
                    const std::string& device_name);
// {user, accessToken, refreshToken, expiresIn}
nlohmann::json session_json(const User& u, const Issued& s);

}  // namespace veyra::auth
