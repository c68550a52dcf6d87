// Agents as handlers and the AI gateway see them: the views answered to administrators and
// users, and the visibility rule applied to the caller.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/auth_user.h"
#include "data/types.h"

namespace veyra {
class App;
}

namespace veyra::agents {

namespace asio = boost::asio;

using Agent = data::Agent;

// Every field (administration views).
nlohmann::json admin_json(const Agent& a);
// What a user's agent list shows: no platform prompt, no upstream ids.
nlohmann::json public_json(const Agent& a);

// The caller as the visibility rule sees it.
inline data::Caller caller(const auth::User& u) { return {u.id, u.is_admin()}; }

// The agent if `user` may use it (see data::Agents::usable).
asio::awaitable<std::optional<Agent>> find_usable(App& app, const auth::User& user, int64_t agent_id);
// All agents `user` may use, by sortOrder.
asio::awaitable<std::vector<Agent>> list_usable(App& app, const auth::User& user);

}  // namespace veyra::agents
