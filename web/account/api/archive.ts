// The backend's conversation archive.

import { backendDelete, backendGet, buildQuery } from "../request";

type Rec = Record<string, unknown>;

export function getConversations(page = 1, since?: number | string): Promise<Rec> {
  return backendGet("/conversations" + buildQuery([["page", page], ["since", since]]));
}

export function getMessages(id: string, since?: number | string): Promise<Rec> {
  return backendGet(`/conversations/${id}/messages` + buildQuery([["since", since]]));
}

export function deleteConversation(id: string): Promise<void> {
  return backendDelete(`/conversations/${id}`);
}
