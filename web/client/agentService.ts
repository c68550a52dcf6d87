// Enterprise agents of the vendor backend: the account's list with its cache,
// name resolution (including the names older conversations carry), model
// entries for pickers, and the chat address and headers of an agent.
import { backendBaseUrl, getAccessToken, getSessionProvider } from "./session";

export interface AgentCapabilities {
  temporaryChat?: boolean;
  fileUpload?: boolean;
  imageGeneration?: boolean;
  knowledgeBase?: boolean;
  webSearch?: boolean;
  toolCall?: boolean;
  export?: boolean;
  share?: boolean;
}

export interface Agent {
  id: string;
  code: string;
  name: string;
  capabilities?: AgentCapabilities;
  [field: string]: unknown;
}

export interface AgentModelEntry {
  name: string;
  displayName: string;
  available: true;
  sorted: number;
  provider: { id: "deepseek"; providerName: "DeepSeek"; providerType: "backend-agent"; sorted: -2000 };
}

export const AGENT_MODEL_PREFIX = "agent:";
export const DEFAULT_AGENT_CODE = "veyra-general";
export const LEGACY_AGENT_NAMES = ["所有事项审计", "Veyra（国企助手）", "deepseek-V4-pro", "deepseek-v4-pro"];

let cache: Agent[] = [];
let pending: Promise<Agent[]> | undefined;
/** Counts started loads and cache resets; only the newest load may fill the cache. */
let generation = 0;

export function getCachedAgents(): Agent[] {
  return cache;
}

export function clearAgentCache(): void {
  cache = [];
  pending = undefined;
  generation += 1;
}

function listHeaders(): Record<string, string> {
  const token = getAccessToken();
  return { "Content-Type": "application/json", ...(token ? { Authorization: "Bearer " + token } : {}) };
}

async function requestAgents(ticket: number): Promise<Agent[]> {
  const url = backendBaseUrl() + "/agents";
  let res = await fetch(url, { method: "GET", headers: listHeaders() });
  const refresh = getSessionProvider()?.refresh;
  if (res.status === 401 && refresh && getAccessToken()) {
    if ((await refresh()) === "ok") res = await fetch(url, { method: "GET", headers: listHeaders() });
  }
  let json: any;
  try {
    json = await res.json();
  } catch {
    json = undefined;
  }
  if (!res.ok || json?.code !== 0) {
    throw new Error(json?.message || `请求失败 (${res.status})`);
  }
  const data = Array.isArray(json.data) ? (json.data as Agent[]) : [];
  // A load overtaken by a newer one (or by a reset) must not bring back an older list.
  if (ticket === generation) cache = data;
  return data;
}

/** The account's agents; the cache unless forced, sharing a pending load. */
export function loadAgents(force = false): Promise<Agent[]> {
  if (!force && cache.length > 0) return Promise.resolve(cache);
  if (!force && pending) return pending;
  generation += 1;
  const p = requestAgents(generation);
  pending = p;
  const clear = () => {
    if (pending === p) pending = undefined;
  };
  p.then(clear, clear);
  return p;
}

export function agentModelName(agent: Pick<Agent, "code">): string {
  return AGENT_MODEL_PREFIX + agent.code;
}

export function isLegacyAgentName(name: string | undefined | null): boolean {
  const n = (name ?? "").trim();
  if (!n) return false;
  return LEGACY_AGENT_NAMES.includes(n) || n.includes("Veyra") || n.includes("国企助手");
}

export function isAgentModel(name: string | undefined | null): boolean {
  return (name ?? "").startsWith(AGENT_MODEL_PREFIX) || isLegacyAgentName(name);
}

/** Model names as older conversations carry them, mapped to today's names. */
export function normalizeAgentModelName(name: string): string {
  if (isLegacyAgentName(name) || name === "Moryx（咨询总监）" || name === "Moryx（KestrowAI0.3）") {
    return "所有事项审计";
  }
  if (name === "Lissel（公文写作专家）" || name === "国企公文写作专家（Lissel）") return "国企公文写作专家";
  return name;
}

export function findAgent(name: string | undefined | null, agents: Agent[] = cache): Agent | undefined {
  const n = name ?? "";
  if (n.startsWith(AGENT_MODEL_PREFIX)) {
    const code = n.slice(AGENT_MODEL_PREFIX.length);
    return agents.find((a) => a.code === code);
  }
  const direct = agents.find((a) => a.name === n || a.code === n);
  if (direct) return direct;
  if (!isLegacyAgentName(n)) return undefined;
  if (n.includes("内审")) {
    const audit =
      agents.find((a) => (a.code ?? "").includes("internal-audit")) ??
      agents.find((a) => (a.name ?? "").includes("内审"));
    if (audit) return audit;
  }
  return (
    agents.find((a) => a.code === DEFAULT_AGENT_CODE) ??
    agents.find((a) => (a.name ?? "").includes("Veyra")) ??
    agents[0]
  );
}

export function agentModelEntries(agents: Agent[]): AgentModelEntry[] {
  return agents.map((agent, i) => ({
    name: agentModelName(agent),
    displayName: agent.name,
    available: true,
    sorted: -2000 + i,
    provider: { id: "deepseek", providerName: "DeepSeek", providerType: "backend-agent", sorted: -2000 },
  }));
}

export function agentChatUrl(id: string): string {
  return backendBaseUrl() + "/agents/" + id + "/chat";
}

export function agentHeaders(): Record<string, string> {
  const token = getAccessToken();
  return {
    "Content-Type": "application/json",
    ...(token ? { Authorization: "Bearer " + token } : {}),
    Accept: "application/json",
  };
}
