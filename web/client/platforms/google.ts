// Google Gemini.
import {
  accessState,
  acceptsImages,
  GEMINI_BASE_URL,
  GooglePath,
  getMessageText,
  getTimeoutMsForModel,
  ProxyPath,
} from "../deps";
import { streamPlain, type AppendToolResults } from "../engine";
import { buildRequestHeaders } from "../headers";
import { inlineCachedImages } from "../images";
import type { ChatCallOptions, LLMUsage, ModelEntryLike, ProviderAdapter, SpeechOptions, ToolCall } from "../types";
import {
  effectiveModelConfig,
  failChat,
  fetchWithTimeout,
  joinPath,
  newController,
  resolveBaseUrl,
  toolsOf,
  withQuery,
} from "./common";
import { guardCall, StreamError } from "./streamGuard";

export const HARM_CATEGORIES = [
  "HARM_CATEGORY_HARASSMENT",
  "HARM_CATEGORY_HATE_SPEECH",
  "HARM_CATEGORY_SEXUALLY_EXPLICIT",
  "HARM_CATEGORY_DANGEROUS_CONTENT",
];

function randomId(): string {
  return "call_" + Math.random().toString(36).slice(2, 12);
}

/** Gemini contents: roles "user" and "model", neighbours of the same role merged. */
export async function shapeGeminiContents(
  messages: ChatCallOptions["messages"],
  model: string,
): Promise<Array<{ role: string; parts: any[] }>> {
  const vision = acceptsImages(model);
  const out: Array<{ role: string; parts: any[] }> = [];
  for (const v of messages) {
    const content = await inlineCachedImages(v.content);
    const parts: any[] = [{ text: getMessageText({ content }) }];
    if (vision && Array.isArray(content)) {
      for (const p of content) {
        if (p.type !== "image_url") continue;
        const url = p.image_url.url;
        if (!url.startsWith("data:")) continue;
        parts.push({
          inline_data: {
            mime_type: url.split(":")[1].split(";")[0],
            data: url.split(",")[1],
          },
        });
      }
    }
    const role = v.role === "assistant" ? "model" : "user";
    const last = out[out.length - 1];
    if (last && last.role === role) last.parts.push(...parts);
    else out.push({ role, parts });
  }
  return out;
}

export const appendToGemini: AppendToolResults = (payload, toolCallMessage, toolCallResult) => {
  payload.contents.push({
    role: "model",
    parts: toolCallMessage.tool_calls.map((t) => ({
      functionCall: { name: t.function.name, args: t.function.arguments ? JSON.parse(t.function.arguments) : {} },
    })),
  });
  for (const r of toolCallResult) {
    payload.contents.push({
      role: "function",
      parts: [{ functionResponse: { name: r.name, response: { name: r.name, content: r.content } } }],
    });
  }
};

/** Candidate finish reasons of an answer stopped by the safety rules. */
const BLOCKED_FINISH = new Set(["SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII", "IMAGE_SAFETY"]);

function chunkText(json: any): string {
  return (json?.candidates?.[0]?.content?.parts ?? [])
    .map((p: { text?: string }) => p?.text)
    .filter((t: unknown) => typeof t === "string")
    .join("\n\n");
}

/** The error a reply or stream chunk reports: an error record, a blocked prompt, a blocked answer. */
export function geminiFailure(json: any): StreamError | undefined {
  if (!json || typeof json !== "object") return undefined;
  if (json.error) {
    const e = json.error;
    return new StreamError(e.status && e.message ? `${e.status}: ${e.message}` : String(e.message ?? JSON.stringify(e)));
  }
  const blocked = json.promptFeedback?.blockReason;
  if (blocked) return new StreamError("Message is being blocked for reason: " + blocked);
  const finish = json.candidates?.[0]?.finishReason;
  if (BLOCKED_FINISH.has(finish)) return new StreamError("Response is being blocked for reason: " + finish, chunkText(json));
  if (finish === "MALFORMED_FUNCTION_CALL") return new StreamError("Response stopped for reason: " + finish, chunkText(json));
  return undefined;
}

export class GeminiProApi implements ProviderAdapter {
  path(path: string, shouldStream = false): string {
    let url = joinPath(resolveBaseUrl({ urlField: "googleUrl", endpoint: GEMINI_BASE_URL, proxy: ProxyPath.Google }), path);
    if (shouldStream) url = withQuery(url, "alt=sse");
    return url;
  }

  extractMessage(res: any): any {
    console.log("[Response] gemini-pro response: ", res);
    const textOf = (r: any) =>
      (r?.candidates?.[0]?.content?.parts ?? [])
        .map((p: { text?: string }) => p?.text ?? "")
        .filter((t: string) => t.trim().length > 0)
        .join("\n\n");
    if (Array.isArray(res)) return res.map(textOf).join("");
    return textOf(res) || res?.error?.message || "";
  }

  async speech(_options: SpeechOptions): Promise<ArrayBuffer> {
    throw new Error("Method not implemented.");
  }

  async buildPayload(options: ChatCallOptions): Promise<any> {
    const modelConfig = effectiveModelConfig(options.config);
    const threshold = accessState().googleSafetySettings;
    return {
      contents: await shapeGeminiContents(options.messages, modelConfig.model),
      generationConfig: {
        temperature: modelConfig.temperature,
        maxOutputTokens: modelConfig.max_tokens,
        topP: modelConfig.top_p,
      },
      safetySettings: HARM_CATEGORIES.map((category) => ({ category, threshold })),
    };
  }

  parseChunk() {
    return (text: string, runTools: ToolCall[]): string => {
      const json = JSON.parse(text);
      const failure = geminiFailure(json);
      if (failure) throw failure;
      const call = json?.candidates?.[0]?.content?.parts?.[0]?.functionCall;
      if (call) {
        runTools.push({
          id: randomId(),
          type: "function",
          function: { name: call.name, arguments: JSON.stringify(call.args ?? {}) },
        });
      }
      return chunkText(json);
    };
  }

  async chat(options: ChatCallOptions): Promise<void> {
    const controller = newController(options);
    try {
      const modelConfig = effectiveModelConfig(options.config);
      const payload = await this.buildPayload(options);
      const stream = !!options.config.stream;
      const chatPath = this.path(GooglePath.ChatPath(modelConfig.model), stream);
      const timeoutMs = getTimeoutMsForModel(modelConfig.model);
      if (stream) {
        const [tools, funcs] = await toolsOf();
        const geminiTools = tools.length > 0 ? [{ functionDeclarations: tools.map((t) => t.function) }] : [];
        const call = guardCall({ ...options, requestTimeoutMs: options.requestTimeoutMs ?? timeoutMs }, controller);
        streamPlain(
          chatPath,
          payload,
          buildRequestHeaders(),
          geminiTools as never,
          funcs,
          controller,
          call.guard(this.parseChunk()),
          appendToGemini,
          call.options,
        );
      } else {
        const res = await fetchWithTimeout(
          chatPath,
          { method: "POST", body: JSON.stringify(payload), headers: buildRequestHeaders() },
          controller,
          timeoutMs,
        );
        const resJson = await res.json();
        // A blocked prompt or answer ends the call with its error (after any text it carried).
        const failure = Array.isArray(resJson) ? resJson.map(geminiFailure).find(Boolean) : geminiFailure(resJson);
        if (failure) {
          const partial = this.extractMessage(resJson);
          if (partial) options.onUpdate?.(partial, partial);
          options.onError?.(failure);
          return;
        }
        options.onFinish(this.extractMessage(resJson), res);
      }
    } catch (e) {
      failChat(options, e);
    }
  }

  async usage(): Promise<LLMUsage> {
    throw new Error("Method not implemented.");
  }

  async models(): Promise<ModelEntryLike[]> {
    return [];
  }
}
