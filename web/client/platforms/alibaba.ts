// Alibaba DashScope (Qwen).
import {
  acceptsImages,
  ALIBABA_BASE_URL,
  AlibabaPath,
  getMessageText,
  getMessageTextWithoutThinking,
  getTimeoutMsForModel,
  ProxyPath,
} from "../deps";
import { streamWithReasoning, type AppendToolResults } from "../engine";
import { buildRequestHeaders } from "../headers";
import { toDashScopeImages } from "../images";
import type {
  ChatCallOptions,
  LLMUsage,
  ModelEntryLike,
  ProviderAdapter,
  ReasoningChunk,
  SpeechOptions,
  ToolCall,
} from "../types";
import {
  callAt,
  effectiveModelConfig,
  failChat,
  fetchWithTimeout,
  joinPath,
  newController,
  resolveBaseUrl,
  toolsOf,
} from "./common";
import { guardCall, StreamError } from "./streamGuard";

/** Reads one DashScope stream event from `output.choices[0].message`. */
export function parseDashScopeChunk(text: string, runTools: ToolCall[]): ReasoningChunk {
  const json = JSON.parse(text);
  // An "error" event ({code, message, request_id}; its comment line carries the HTTP status).
  if (json && typeof json === "object" && json.code && !json.output) {
    throw new StreamError(json.message ? `${json.code}: ${json.message}` : String(json.code));
  }
  const message = json?.output?.choices?.[0]?.message;
  if (!message) return { isThinking: false, content: "" };
  const calls = message.tool_calls;
  if (Array.isArray(calls)) {
    for (const call of calls) {
      const { id, index, type, function: fn } = call ?? {};
      if (id) {
        runTools.push({
          id,
          type: type ?? "function",
          function: { name: fn?.name ?? "", arguments: fn?.arguments ?? "" },
        });
      } else if (fn?.arguments) {
        const target = callAt(runTools, index) ?? runTools[runTools.length - 1];
        if (target) target.function.arguments = (target.function.arguments ?? "") + fn.arguments;
      }
    }
  }
  if (message.reasoning_content) return { isThinking: true, content: message.reasoning_content };
  let content = message.content;
  if (Array.isArray(content)) content = content.map((p: { text?: string }) => p?.text ?? "").join(",");
  return { isThinking: false, content: content || "" };
}

export const appendToDashScope: AppendToolResults = (payload, toolCallMessage, toolCallResult) => {
  payload.input.messages.splice(payload.input.messages.length, 0, toolCallMessage, ...toolCallResult);
};

export class QwenApi implements ProviderAdapter {
  path(path: string): string {
    return joinPath(
      resolveBaseUrl({ urlField: "alibabaUrl", endpoint: ALIBABA_BASE_URL, proxy: ProxyPath.Alibaba }),
      path,
    );
  }

  extractMessage(res: any): any {
    return res?.output?.choices?.[0]?.message?.content ?? "";
  }

  async speech(_options: SpeechOptions): Promise<ArrayBuffer> {
    throw new Error("Method not implemented.");
  }

  async buildPayload(options: ChatCallOptions): Promise<any> {
    const modelConfig = effectiveModelConfig(options.config);
    const vision = acceptsImages(modelConfig.model);
    const messages: any[] = [];
    for (const v of options.messages) {
      const content = vision
        ? await toDashScopeImages(v.content)
        : v.role === "assistant"
          ? getMessageTextWithoutThinking(v)
          : getMessageText(v);
      messages.push({ role: v.role, content });
    }
    const stream = !!options.config.stream;
    return {
      model: modelConfig.model,
      input: { messages },
      parameters: {
        result_format: "message",
        incremental_output: stream,
        temperature: modelConfig.temperature,
        top_p: modelConfig.top_p === 1 ? 0.99 : modelConfig.top_p,
      },
    };
  }

  async chat(options: ChatCallOptions): Promise<void> {
    const controller = newController(options);
    try {
      const modelConfig = effectiveModelConfig(options.config);
      const payload = await this.buildPayload(options);
      const stream = !!options.config.stream;
      const headers = { ...buildRequestHeaders(), "X-DashScope-SSE": stream ? "enable" : "disable" };
      const chatPath = this.path(AlibabaPath.ChatPath(modelConfig.model));
      const timeoutMs = getTimeoutMsForModel(modelConfig.model);
      if (stream) {
        const [tools, funcs] = await toolsOf();
        const call = guardCall({ ...options, requestTimeoutMs: options.requestTimeoutMs ?? timeoutMs }, controller);
        streamWithReasoning(chatPath, payload, headers, tools, funcs, controller, call.guard(parseDashScopeChunk), appendToDashScope, call.options);
      } else {
        const res = await fetchWithTimeout(
          chatPath,
          { method: "POST", body: JSON.stringify(payload), headers },
          controller,
          timeoutMs,
        );
        const resJson = await res.json();
        options.onFinish(this.extractMessage(resJson), res);
      }
    } catch (e) {
      failChat(options, e);
    }
  }

  async usage(): Promise<LLMUsage> {
    return { used: 0, total: 0 };
  }

  async models(): Promise<ModelEntryLike[]> {
    return [];
  }
}
