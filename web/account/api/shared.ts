// Shared knowledge bases and shared template libraries, addressed by their
// six-character invitation code.

import { backendDelete as del, backendGet as get, backendRequest, jsonBody } from "../request";

type Rec = Record<string, unknown>;


export function createSharedKB(name: string, description: string, password: string): Promise<{ code: string; name: string }> {
  return backendRequest("/shared-kb", jsonBody("POST", { name, description, password }));
}

export function joinSharedKB(
  code: string,
  password: string,
): Promise<{ code: string; name: string; entries: Rec[]; isOwner: boolean; joinedAt: number | string }> {
  return backendRequest("/shared-kb/join", jsonBody("POST", { code, password }));
}

export function getSharedKB(code: string): Promise<{ name: string; entries: Rec[]; isOwner: boolean }> {
  return get(`/shared-kb/${code}`);
}

export function addSharedKBEntry(code: string, title: string, content: string): Promise<Rec> {
  return backendRequest(`/shared-kb/${code}/entries`, jsonBody("POST", { title, content }));
}

export function deleteSharedKBEntry(code: string, entryId: string | number): Promise<void> {
  return del(`/shared-kb/${code}/entries/${entryId}`);
}

export async function changeSharedKBPassword(code: string, oldPassword: string, newPassword: string): Promise<void> {
  await backendRequest(`/shared-kb/${code}/password`, jsonBody("PUT", { oldPassword, newPassword }));
}

export function deleteSharedKB(code: string): Promise<void> {
  return del(`/shared-kb/${code}`);
}

export function createSharedTplLib(
  name: string,
  description: string,
  password: string,
): Promise<{ code: string; name: string; description: string }> {
  return backendRequest("/shared-tpl", jsonBody("POST", { name, description, password }));
}

export function joinSharedTplLib(
  code: string,
  password: string,
): Promise<{ code: string; name: string; description: string; isOwner: boolean; templates: Rec[] }> {
  return backendRequest("/shared-tpl/join", jsonBody("POST", { code, password }));
}

export function getSharedTplLib(code: string): Promise<Rec & { templates: Rec[] }> {
  return get(`/shared-tpl/${code}`);
}

export function publishSharedTpl(
  code: string,
  template: { name: string; description?: string; fileType?: string; schema?: unknown; exampleData?: unknown },
): Promise<Rec> {
  const { name, description, fileType, schema, exampleData } = template;
  return backendRequest(`/shared-tpl/${code}/tpl`, jsonBody("POST", { name, description, fileType, schema, exampleData }));
}

export function deleteSharedTpl(code: string, templateId: string | number): Promise<void> {
  return del(`/shared-tpl/${code}/tpl/${templateId}`);
}

export function deleteSharedTplLib(code: string): Promise<void> {
  return del(`/shared-tpl/${code}`);
}
