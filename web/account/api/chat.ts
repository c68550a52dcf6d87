// Chat helpers on the backend: prompt enhancement, image upload and the
// non-streaming completion the workbenches use.

import { backendFetch, backendRequest, jsonBody } from "../request";
import { useUserStore } from "../user";

export function enhancePrompt(prompt: string): Promise<{ enhancedPrompt: string }> {
  return backendRequest("/prompt/enhance", jsonBody("POST", { prompt }));
}

export function uploadImage(dataUrl: string, options: { agentId?: string } = {}): Promise<{ url: string }> {
  return backendRequest("/upload/image", jsonBody("POST", { dataUrl, agentId: options.agentId }));
}

export interface AiChatMessage {
  role: "system" | "user" | "assistant";
  content: string;
}

export interface AiChatRequest {
  messages: AiChatMessage[];
  /** The calling workbench: "general", "form-fill", "meeting", "deduction", "soe-map". */
  feature?: string;
  model?: string;
  temperature?: number;
  max_tokens?: number;
}

export interface AiChatResult {
  content: string;
  usage?: unknown;
}

/** One completion without streaming; no token renewal. */
export async function aiChat(request: AiChatRequest): Promise<AiChatResult> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  const token = useUserStore.getState().accessToken;
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await backendFetch("/ai/chat", {
    method: "POST",
    headers,
    body: JSON.stringify({
      messages: request.messages,
      feature: request.feature ?? "general",
      model: request.model,
      temperature: request.temperature,
      max_tokens: request.max_tokens,
      stream: false,
    }),
  });
  if (!res.ok) {
    let message = "";
    try {
      const body = JSON.parse(await res.text());
      if (typeof body?.message === "string") message = body.message;
    } catch {
      /* no JSON body */
    }
    throw new Error(message || `AI request failed (${res.status})`);
  }
  const body = (await res.json()) as { data?: { content?: string; usage?: unknown } } | null;
  return { content: body?.data?.content ?? "", usage: body?.data?.usage };
}
