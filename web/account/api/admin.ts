// Administration: agents and their grants, users and roles, agent groups,
// audit and call logs, safety events. List results carry their rows in `items`.

import { backendDelete as del, backendGet as get, backendRequest, buildQuery, jsonBody } from "../request";
import type { AccountRole } from "../user";

export interface Page<T = Record<string, unknown>> {
  items: T[];
  total?: number;
  page?: number;
  pageSize?: number;
}

type Rec = Record<string, unknown>;

export interface AgentFilter {
  page?: number;
  pageSize?: number;
  q?: string;
  provider?: string;
  visibility?: string;
  status?: string;
}

export interface AgentGroupFilter {
  page?: number;
  pageSize?: number;
  q?: string;
  status?: string;
}

export interface SafetyEventFilter {
  page?: number;
  pageSize?: number;
  q?: string;
  userId?: string | number;
  riskType?: string;
  severity?: string;
  status?: string;
  startAt?: string | number;
  endAt?: string | number;
}

const paged = (page: number, pageSize: number) => `?page=${page}&pageSize=${pageSize}`;

export function adminListAgents(filter: AgentFilter = {}): Promise<Page> {
  const { page = 1, pageSize = 50, q, provider, visibility, status } = filter;
  return get(
    "/admin/agents" +
      buildQuery([["page", page], ["pageSize", pageSize], ["q", q], ["provider", provider], ["visibility", visibility], ["status", status]]),
  );
}

export function adminCreateAgent(agent: Rec): Promise<Rec> {
  return backendRequest("/admin/agents", jsonBody("POST", agent));
}

export function adminUpdateAgent(id: string | number, agent: Rec): Promise<Rec> {
  return backendRequest(`/admin/agents/${id}`, jsonBody("PATCH", agent));
}

export function adminListAgentGrants(agentId: string | number, page = 1, pageSize = 50): Promise<Page> {
  return get(`/admin/agents/${agentId}/grants${paged(page, pageSize)}`);
}

export type AgentGrant =
  | { userId: string | number; enabled: boolean }
  | { enabled: boolean; phone: string }
  | { enabled: boolean; email: string };

export function adminGrantAgent(agentId: string | number, grant: AgentGrant): Promise<Rec> {
  return backendRequest(`/admin/agents/${agentId}/grants`, jsonBody("POST", grant));
}

export function adminRevokeAgentGrant(agentId: string | number, grantId: string | number): Promise<void> {
  return del(`/admin/agents/${agentId}/grants/${grantId}`);
}

export function adminSearchUsers(q = "", page = 1, pageSize = 20): Promise<Page> {
  return get("/admin/users" + buildQuery([["page", page], ["pageSize", pageSize], ["q", q.trim()]]));
}

export function adminUpdateUserRole(userId: string | number, role: AccountRole): Promise<Rec> {
  return backendRequest(`/admin/users/${userId}/role`, jsonBody("PATCH", { accountRole: role }));
}

export function adminGetUserPermissionSummary(userId: string | number): Promise<Rec> {
  return get(`/admin/users/${userId}/permission-summary`);
}

export function adminListAgentGroups(filter: AgentGroupFilter = {}): Promise<Page> {
  const { page = 1, pageSize = 50, q, status } = filter;
  return get("/admin/agent-groups" + buildQuery([["page", page], ["pageSize", pageSize], ["q", q], ["status", status]]));
}

export function adminCreateAgentGroup(group: { name: string; description?: string; status?: string }): Promise<Rec> {
  const { name, description, status } = group;
  return backendRequest("/admin/agent-groups", jsonBody("POST", { name, description, status }));
}

export function adminUpdateAgentGroup(id: string | number, fields: Rec): Promise<Rec> {
  return backendRequest(`/admin/agent-groups/${id}`, jsonBody("PATCH", fields));
}

export function adminListAgentGroupMembers(groupId: string | number, page = 1, pageSize = 50): Promise<Page> {
  return get(`/admin/agent-groups/${groupId}/members${paged(page, pageSize)}`);
}

export function adminAddAgentGroupMember(
  groupId: string | number,
  member: { phone: string } | { email: string },
): Promise<Rec> {
  return backendRequest(`/admin/agent-groups/${groupId}/members`, jsonBody("POST", member));
}

export function adminRemoveAgentGroupMember(groupId: string | number, userId: string | number): Promise<void> {
  return del(`/admin/agent-groups/${groupId}/members/${userId}`);
}

export function adminListAgentGroupGrants(groupId: string | number, page = 1, pageSize = 50): Promise<Page> {
  return get(`/admin/agent-groups/${groupId}/grants${paged(page, pageSize)}`);
}

export function adminGrantAgentGroup(
  groupId: string | number,
  grant: { agentId: string | number; enabled: boolean },
): Promise<Rec> {
  return backendRequest(`/admin/agent-groups/${groupId}/grants`, jsonBody("POST", grant));
}

export function adminRevokeAgentGroupGrant(groupId: string | number, grantId: string | number): Promise<void> {
  return del(`/admin/agent-groups/${groupId}/grants/${grantId}`);
}

export function adminListAuditLogs(page = 1, pageSize = 20): Promise<Page> {
  return get(`/admin/audit-logs${paged(page, pageSize)}`);
}

export function adminListAgentCallLogs(page = 1, pageSize = 20): Promise<Page> {
  return get(`/admin/agent-call-logs${paged(page, pageSize)}`);
}

function safetyQuery(filter: SafetyEventFilter): string {
  const { page = 1, pageSize = 20, q, userId, riskType, severity, status, startAt, endAt } = filter;
  return buildQuery([
    ["page", page],
    ["pageSize", pageSize],
    ["q", q],
    ["userId", userId],
    ["riskType", riskType],
    ["severity", severity],
    ["status", status],
    ["startAt", startAt],
    ["endAt", endAt],
  ]);
}

export function adminListSafetyEvents(filter: SafetyEventFilter = {}): Promise<Page> {
  return get("/admin/safety-events" + safetyQuery(filter));
}

export function adminListSafetyEventSummaries(filter: SafetyEventFilter = {}): Promise<Rec> {
  return get("/admin/safety-events/summary" + safetyQuery(filter));
}

export function adminUpdateSafetyEvent(id: string | number, fields: { status?: string; reviewNote?: string }): Promise<Rec> {
  return backendRequest(`/admin/safety-events/${id}`, jsonBody("PATCH", fields));
}
