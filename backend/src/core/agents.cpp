/*
 * Renders agents as JSON in two views: a public one, and an admin one built on top of it that adds
 * the system prompt, integration ids and timestamps. It also answers which agents a user may use.
 * Each lookup runs as a read job with the caller from caller(user) and the time taken when the job
 * is built, so an agent only counts when usable reports it usable at that moment.
 */
#include "core/agents.h"

#include "core/app.h"
#include "core/util.h"

namespace veyra::agents {

// An empty optional becomes JSON null.
static nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

nlohmann::json public_json(const Agent& a) {
  return {{"id", a.id},
          {"code", a.code},
          {"name", a.name},
          {"description", a.description},
          {"avatarUrl", a.avatar_url},
          {"provider", a.provider},
          {"model", opt(a.model)},
          {"promptStrategy", a.prompt_strategy},
          {"visibility", a.visibility},
          {"sensitiveLevel", a.sensitive_level},
          {"capabilities", a.capabilities},
          {"status", a.status},
          {"sortOrder", a.sort_order}};
}

// Starting from public_json keeps the shared fields identical in both views; only the admin-only
// keys are added.
nlohmann::json admin_json(const Agent& a) {
  auto j = public_json(a);
  j["systemPrompt"] = a.system_prompt;
  j["ragflowAgentId"] = opt(a.ragflow_agent_id);
  j["ragflowSourceType"] = opt(a.ragflow_source_type);
  j["openwebuiModelId"] = opt(a.openwebui_model_id);
  j["createdAt"] = a.created_at;
  j["updatedAt"] = a.updated_at;
  return j;
}

asio::awaitable<std::optional<Agent>> find_usable(App& app, const auth::User& user, int64_t agent_id) {
  // nullopt covers both an agent the user may not use and one that find does not return, so
  // callers cannot tell them apart.
  auto job = [who = caller(user), agent_id, now = now_ms()](data::Session& s) -> std::optional<Agent> {
    if (!s.agents().usable(who, agent_id, now)) return std::nullopt;
    return s.agents().find(agent_id);
  };
  co_return co_await app.data().read(job);
}

asio::awaitable<std::vector<Agent>> list_usable(App& app, const auth::User& user) {
  // Listing runs in one read job with the time fixed at the call, so the whole list is judged at
  // the same moment.
  auto job = [who = caller(user), now = now_ms()](data::Session& s) { return s.agents().list_usable(who, now); };
  co_return co_await app.data().read(job);
}

}  // namespace veyra::agents
