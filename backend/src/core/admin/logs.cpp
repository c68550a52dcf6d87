// The audit log and the model call logs.
#include <cstdlib>

#include "core/admin/common.h"

namespace veyra::admin {

namespace {

// These overloads map an empty optional to JSON null and otherwise to its value.
json opt_json(const std::optional<int64_t>& v) { return v ? json(*v) : json(); }
json opt_json(const std::optional<std::string>& v) { return v ? json(*v) : json(); }

// A missing parameter means no filter. A non-numeric value goes through atoll, so "?agentId=abc"
// filters on id 0 instead of failing.
std::optional<int64_t> id_query(const http::Request& r, const char* name) {
  auto v = r.q(name);
  if (!v) return std::nullopt;
  return static_cast<int64_t>(std::atoll(v->c_str()));
}

}  // namespace

asio::awaitable<Reply> audit_logs(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  // Log listings default to 20 per page, where groups and grants default to 50.
  auto pg = http::paging(ctx.req, 20);
  auto job = [pg](data::Session& s) { return s.audit().list(http::slice(pg)); };
  auto page = co_await ctx.app.data().read(job);
  json items = json::array();
  for (auto& e : page.items)
    items.push_back({{"id", e.id}, {"createdAt", e.created_at}, {"action", e.action}, {"targetType", e.target_type},
                     {"targetId", opt_json(e.target_id)}, {"detail", e.detail}, {"actorId", opt_json(e.actor_id)},
                     {"actor", user_json(e.actor)}});
  co_return http::ok(http::page_json(std::move(items), page.total, pg));
}

asio::awaitable<Reply> call_logs(Ctx& ctx) {
  co_await auth::require_admin(ctx);
  auto pg = http::paging(ctx.req, 20);
  data::CallLogFilter f{id_query(ctx.req, "agentId"), id_query(ctx.req, "userId"), ctx.req.q("status")};
  auto job = [f, pg](data::Session& s) { return s.call_logs().list(f, http::slice(pg)); };
  auto page = co_await ctx.app.data().read(job);
  json items = json::array();
  for (auto& l : page.items) {
    // The agent object is built only when both the id and the name are known. Otherwise it is
    // null, and a missing code becomes "".
    json agent = l.agent_id && l.agent_name
                     ? json{{"id", *l.agent_id}, {"name", *l.agent_name}, {"code", l.agent_code.value_or("")}}
                     : json();
    items.push_back({{"id", l.id}, {"startedAt", l.started_at}, {"finishedAt", opt_json(l.finished_at)},
                     {"durationMs", l.finished_at ? json(*l.finished_at - l.started_at) : json()},
                     {"agentId", opt_json(l.agent_id)}, {"agent", agent}, {"userId", opt_json(l.user_id)},
                     {"kind", l.kind}, {"model", l.model}, {"status", l.status}, {"error", opt_json(l.error)},
                     {"promptTokens", opt_json(l.prompt_tokens)}, {"completionTokens", opt_json(l.completion_tokens)},
                     {"user", user_json(l.user)}});
  }
  co_return http::ok(http::page_json(std::move(items), page.total, pg));
}

}  // namespace veyra::admin
