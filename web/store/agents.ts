// Enterprise agents granted to the signed-in account, as screens use them.
import { create } from "zustand";
import { loadAgents, type Agent } from "../client/agentService";

export {
  AGENT_MODEL_PREFIX,
  DEFAULT_AGENT_CODE,
  LEGACY_AGENT_NAMES,
  agentChatUrl,
  agentHeaders,
  agentModelEntries,
  agentModelName,
  clearAgentCache,
  findAgent,
  getCachedAgents,
  isAgentModel,
  isLegacyAgentName,
  loadAgents,
  normalizeAgentModelName,
} from "../client/agentService";
export type { Agent, AgentCapabilities, AgentModelEntry } from "../client/agentService";

interface AgentListState {
  agents: Agent[];
  loading: boolean;
  error: string;
  /** Loads the account's agents into the list (forced loads bypass the cache). */
  load(force?: boolean): Promise<Agent[]>;
}

export const useAgentStore = create<AgentListState>((set) => ({
  agents: [],
  loading: false,
  error: "",
  async load(force = false) {
    set({ loading: true, error: "" });
    try {
      const agents = await loadAgents(force);
      set({ agents, loading: false });
      return agents;
    } catch (e) {
      const error = e instanceof Error ? e.message : String(e);
      console.error("[Agents] failed to load agents", e);
      set({ loading: false, error });
      return [];
    }
  },
}));
