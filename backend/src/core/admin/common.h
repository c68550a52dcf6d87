// What the administration handlers share: the user view, audit rows, field readers, and the
// handlers of each resource (one file per resource; routes in routes.cpp).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/auth.h"
#include "core/util.h"

namespace veyra::admin {

namespace asio = boost::asio;
namespace err = http::err;
using http::Ctx;
using http::Reply;

inline constexpr const char* kNoGroup = "授权组不存在";

// {id, nickname, phone, email, accountRole, status, createdAt}, or null without a user.
json user_json(const std::optional<data::User>& u);
// One audit row by `actor` now.
void audit(data::Session& s, int64_t actor, const std::string& action, const std::string& target_type,
           const std::string& target_id, const json& detail = json::object());
// The user a grant or membership names: {userId} or {phone} or {email} (422 without one, 404 unknown).
int64_t resolve_user(data::Session& s, const json& body);
// The field `key` when it is one of `allowed`, `dflt` when absent; 422 `msg` otherwise.
std::string one_of(const json& body, const char* key, std::initializer_list<const char*> allowed,
                   const std::string& dflt, const char* msg);

asio::awaitable<Reply> user_agents(Ctx& ctx);
asio::awaitable<Reply> list_agents(Ctx& ctx);
asio::awaitable<Reply> create_agent(Ctx& ctx);
asio::awaitable<Reply> update_agent(Ctx& ctx);

asio::awaitable<Reply> list_grants(Ctx& ctx);
asio::awaitable<Reply> add_grant(Ctx& ctx);
asio::awaitable<Reply> revoke_grant(Ctx& ctx);

asio::awaitable<Reply> search_users(Ctx& ctx);
asio::awaitable<Reply> change_role(Ctx& ctx);
asio::awaitable<Reply> permission_summary(Ctx& ctx);

asio::awaitable<Reply> list_groups(Ctx& ctx);
asio::awaitable<Reply> create_group(Ctx& ctx);
asio::awaitable<Reply> update_group(Ctx& ctx);

asio::awaitable<Reply> list_members(Ctx& ctx);
asio::awaitable<Reply> add_member(Ctx& ctx);
asio::awaitable<Reply> remove_member(Ctx& ctx);

asio::awaitable<Reply> list_group_grants(Ctx& ctx);
asio::awaitable<Reply> add_group_grant(Ctx& ctx);
asio::awaitable<Reply> revoke_group_grant(Ctx& ctx);

asio::awaitable<Reply> audit_logs(Ctx& ctx);
asio::awaitable<Reply> call_logs(Ctx& ctx);

asio::awaitable<Reply> safety_events(Ctx& ctx);
asio::awaitable<Reply> safety_summary(Ctx& ctx);
asio::awaitable<Reply> update_safety_event(Ctx& ctx);

}  // namespace veyra::admin
