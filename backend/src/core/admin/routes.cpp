// Routes of the administration console and the user's agent list.
#include "core/admin/common.h"
#include "core/modules.h"

namespace veyra {

// The user-facing agent list is registered separately from the admin routes. Its function has the
// same signature as the empty version in the stub file.
void register_agent_routes(App& app) { app.router.add("GET", "/agents", admin::user_agents); }

void register_admin_routes(App& app) {
  using namespace admin;
  // No check is made here; each admin handler checks for an admin itself through require_admin.
  auto& r = app.router;
  r.add("GET", "/admin/agents", list_agents);
  r.add("POST", "/admin/agents", create_agent);
  r.add("PATCH", "/admin/agents/{id}", update_agent);
  // The names in braces are what handlers read with id_param. Renaming agentId here means renaming
  // it in list_grants, add_grant and revoke_grant too.
  r.add("GET", "/admin/agents/{agentId}/grants", list_grants);
  r.add("POST", "/admin/agents/{agentId}/grants", add_grant);
  r.add("DELETE", "/admin/agents/{agentId}/grants/{grantId}", revoke_grant);
  r.add("GET", "/admin/users", search_users);
  r.add("PATCH", "/admin/users/{userId}/role", change_role);
  r.add("GET", "/admin/users/{userId}/permission-summary", permission_summary);
  r.add("GET", "/admin/agent-groups", list_groups);
  r.add("POST", "/admin/agent-groups", create_group);
  r.add("PATCH", "/admin/agent-groups/{groupId}", update_group);
  r.add("GET", "/admin/agent-groups/{groupId}/members", list_members);
  r.add("POST", "/admin/agent-groups/{groupId}/members", add_member);
  // The {userId} here is the member's user id, which remove_member passes to remove_member in the
  // data layer.
  r.add("DELETE", "/admin/agent-groups/{groupId}/members/{userId}", remove_member);
  r.add("GET", "/admin/agent-groups/{groupId}/grants", list_group_grants);
  r.add("POST", "/admin/agent-groups/{groupId}/grants", add_group_grant);
  r.add("DELETE", "/admin/agent-groups/{groupId}/grants/{grantId}", revoke_group_grant);
  r.add("GET", "/admin/audit-logs", audit_logs);
  r.add("GET", "/admin/agent-call-logs", call_logs);
  r.add("GET", "/admin/safety-events/summary", safety_summary);
  r.add("GET", "/admin/safety-events", safety_events);
  r.add("PATCH", "/admin/safety-events/{id}", update_safety_event);
}

}  // namespace veyra
