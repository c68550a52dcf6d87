// Test set-up of credentials, the current conversation and its tools.
import { useAccessStore } from "../deps";
import { setConversationProvider, setSessionProvider } from "../session";
import type { ToolDefinition, ToolFunctions } from "../types";

const initialAccess = { ...useAccessStore.getState() };

export function resetAccess(fields: Record<string, unknown> = {}): void {
  useAccessStore.setState({ ...initialAccess, ...fields } as never);
}

export function useConversation(
  providerName: string,
  model: string,
  tools?: ToolFunctions,
  extra: Record<string, unknown> = {},
): void {
  const defs: ToolDefinition[] = Object.keys(tools ?? {}).map((name) => ({
    type: "function",
    function: { name, description: `tool ${name}`, parameters: { type: "object", properties: {} } },
  }));
  setConversationProvider({
    getMaskModelConfig: () => ({ providerName, model, ...extra }),
    getTools: () => [defs, tools ?? {}],
  });
}

export function signIn(token: string | undefined, backendBaseUrl?: string): void {
  setSessionProvider(token === undefined && !backendBaseUrl ? undefined : { getAccessToken: () => token, backendBaseUrl });
}
