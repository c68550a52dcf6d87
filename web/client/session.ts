// Registry through which the account and conversation layers hand the client
// what it needs of them: the signed-in user's token, the current
// conversation's model settings and the tools of its plugins.
import { BACKEND_BASE_URL, type ModelSettings } from "./deps";
import type { ToolDefinition, ToolFunctions } from "./types";

export type RefreshOutcome = "ok" | "auth-error" | "network-error";

export interface SessionProvider {
  /** The signed-in user's access token; empty or undefined for a guest. */
  getAccessToken(): string | undefined;
  /** Renews the access token (single-flight on the account side). */
  refresh?(): Promise<RefreshOutcome>;
  /** Base URL of the vendor backend ("…/api/v1"). */
  backendBaseUrl?: string;
  /** Sends an image to the backend's upload (used for agent conversations). */
  uploadImage?(dataUrl: string, options: { agentId?: string }): Promise<{ url?: string }>;
}

export interface ConversationProvider {
  /** Model settings of the current conversation's mask. */
  getMaskModelConfig(): Partial<ModelSettings> | undefined;
  /** Tool definitions and callables of the current conversation's plugins. */
  getTools?(): Promise<[ToolDefinition[], ToolFunctions]> | [ToolDefinition[], ToolFunctions];
}

let session: SessionProvider | undefined;
let conversation: ConversationProvider | undefined;

export function setSessionProvider(provider: SessionProvider | undefined): void {
  session = provider;
}

export function setConversationProvider(provider: ConversationProvider | undefined): void {
  conversation = provider;
}

export function getAccessToken(): string {
  try {
    return session?.getAccessToken() ?? "";
  } catch {
    return "";
  }
}

export function getSessionProvider(): SessionProvider | undefined {
  return session;
}

export function backendBaseUrl(): string {
  return (session?.backendBaseUrl || BACKEND_BASE_URL).replace(/\/+$/, "");
}

export function maskModelConfig(): Partial<ModelSettings> | undefined {
  try {
    return conversation?.getMaskModelConfig();
  } catch {
    return undefined;
  }
}

export async function sessionTools(): Promise<[ToolDefinition[], ToolFunctions]> {
  try {
    const got = await conversation?.getTools?.();
    if (got) return got;
  } catch (e) {
    console.error("[ChatAPI] failed to load tools", e);
  }
  return [[], {}];
}
