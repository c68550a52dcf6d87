// Bearer tokens, sessions and role checks.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth_user.h"
#include "core/http/router.h"
#include "data/session.h"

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
// The signed-in view of a stored user (no session).
User user_of(const data::User& u);

struct Issued {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;  // seconds
  int64_t session_id = 0;
  int64_t device_id = 0;
};
// Finds or creates the (user, type, name) device and opens a new session on it.
Issued open_session(data::Session& s, const Config& cfg, int64_t user_id, const std::string& device_type,
                    const std::string& device_name);
// {user, accessToken, refreshToken, expiresIn}
nlohmann::json session_json(const User& u, const Issued& s);

}  // namespace veyra::auth
