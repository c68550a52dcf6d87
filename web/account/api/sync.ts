// Synchronisation of conversations and settings with the backend.

import { backendRequest, jsonBody } from "../request";

export interface SyncPushPayload {
  conversations: unknown[];
  configs: Record<string, unknown>;
  lastSyncTime: number;
  deletedConversationIds: string[];
}

export function pushSync(payload: SyncPushPayload): Promise<{ syncTime: number }> {
  const { conversations, configs, lastSyncTime, deletedConversationIds } = payload;
  return backendRequest("/sync/push", jsonBody("POST", { conversations, configs, lastSyncTime, deletedConversationIds }));
}

export function pullSync(lastSyncTime: number): Promise<{ syncTime: number; conversations: unknown[] }> {
  return backendRequest(`/sync/pull?lastSyncTime=${lastSyncTime}`, { method: "GET" });
}
