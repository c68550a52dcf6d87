// Adapters for services that speak the OpenAI chat-completions format with
// their own addresses, message shaping and time limits: ByteDance, Moonshot,
// XAI, ChatGLM, SiliconFlow and 302.AI.
import {
  acceptsImages,
  AI302_BASE_URL,
  AI302Path,
  BYTEDANCE_BASE_URL,
  ByteDancePath,
  CHATGLM_BASE_URL,
  ChatGLMPath,
  getMessageText,
  getMessageTextWithoutThinking,
  getTimeoutMsForModel,
  hostFetch,
  MOONSHOT_BASE_URL,
  MoonshotPath,
  ProxyPath,
  SILICONFLOW_BASE_URL,
  SiliconFlowPath,
  XAI_BASE_URL,
  XAIPath,
} from "../deps";
import { streamPlain, streamWithReasoning } from "../engine";
import { buildRequestHeaders } from "../headers";
import { inlineCachedImages } from "../images";
import type {
  ChatCallOptions,
  LLMUsage,
  ModelEntryLike,
  ModelRequestMessage,
  ProviderAdapter,
  SpeechOptions,
} from "../types";
import {
  appendToMessages,
  effectiveModelConfig,
  failChat,
  fetchWithTimeout,
  joinPath,
  newController,
  openAiChunkParser,
  resolveBaseUrl,
  toolsOf,
  type BaseUrlSpec,
} from "./common";
import { guardCall } from "./streamGuard";

export type MessageShaper = (m: ModelRequestMessage, model: string) => Promise<unknown>;

export const shapeTextOnly: MessageShaper = async (m) => getMessageText(m);
export const shapeInlineAll: MessageShaper = async (m) => inlineCachedImages(m.content);
/** Assistant messages without their reasoning quotation; others with images for vision models. */
export const shapeWithoutThinking: MessageShaper = async (m, model) =>
  m.role === "assistant"
    ? getMessageTextWithoutThinking(m)
    : acceptsImages(model)
      ? inlineCachedImages(m.content)
      : getMessageText(m);

export interface CompatSpec {
  base: BaseUrlSpec;
  chatPath: string;
  shape: MessageShaper;
  reasoning: boolean;
  payloadLog: string;
  /** Header time-out of the call. */
  timeoutMs: (model: string) => number;
  modelList?: { path: string; id: string; providerName: string; sorted: number };
}

export class CompatApi implements ProviderAdapter {
  disableListModels = true;
  constructor(protected spec: CompatSpec) {
    if (spec.modelList) this.disableListModels = false;
  }

  path(path: string): string {
    return joinPath(resolveBaseUrl(this.spec.base), path);
  }

  extractMessage(res: any): any {
    return res?.choices?.[0]?.message?.content ?? "";
  }

  async speech(_options: SpeechOptions): Promise<ArrayBuffer> {
    throw new Error("Method not implemented.");
  }

  async shapeMessages(options: ChatCallOptions, model: string): Promise<any[]> {
    const out: any[] = [];
    for (const m of options.messages) out.push({ role: m.role, content: await this.spec.shape(m, model) });
    return out;
  }

  async buildPayload(options: ChatCallOptions): Promise<any> {
    const modelConfig = effectiveModelConfig(options.config);
    return {
      messages: await this.shapeMessages(options, modelConfig.model),
      stream: options.config.stream,
      model: modelConfig.model,
      temperature: modelConfig.temperature,
      presence_penalty: modelConfig.presence_penalty,
      frequency_penalty: modelConfig.frequency_penalty,
      top_p: modelConfig.top_p,
    };
  }

  async chat(options: ChatCallOptions): Promise<void> {
    const controller = newController(options);
    try {
      const model = effectiveModelConfig(options.config).model;
      const payload = await this.buildPayload(options);
      console.log(this.spec.payloadLog, payload);
      const chatPath = this.path(this.spec.chatPath);
      const timeoutMs = this.spec.timeoutMs(model);
      if (options.config.stream) {
        const [tools, funcs] = await toolsOf();
        const call = guardCall({ ...options, requestTimeoutMs: options.requestTimeoutMs ?? timeoutMs }, controller);
        const parser = call.guard(openAiChunkParser({ reasoning: this.spec.reasoning, byIndex: true }));
        const streamOptions = call.options;
        if (this.spec.reasoning) {
          streamWithReasoning(chatPath, payload, buildRequestHeaders(), tools, funcs, controller, parser, appendToMessages, streamOptions);
        } else {
          streamPlain(
            chatPath,
            payload,
            buildRequestHeaders(),
            tools,
            funcs,
            controller,
            (text, runTools) => parser(text, runTools)?.content,
            appendToMessages,
            streamOptions,
          );
        }
      } else {
        const res = await fetchWithTimeout(
          chatPath,
          { method: "POST", body: JSON.stringify(payload), headers: buildRequestHeaders() },
          controller,
          timeoutMs,
        );
        const resJson = await res.json();
        options.onFinish(await this.extractMessage(resJson), res);
      }
    } catch (e) {
      failChat(options, e);
    }
  }

  async usage(): Promise<LLMUsage> {
    return { used: 0, total: 0 };
  }

  async models(): Promise<ModelEntryLike[]> {
    const list = this.spec.modelList;
    if (!list) return [];
    const res = await hostFetch(this.path(list.path), { method: "GET", headers: buildRequestHeaders() });
    const json = await res.json();
    const data = json?.data;
    console.log("[Models]", data);
    if (!Array.isArray(data)) return [];
    let seq = 1000;
    return data.map((m: { id: string }) => ({
      name: m.id,
      available: true,
      sorted: seq++,
      provider: { id: list.id, providerName: list.providerName, providerType: list.id, sorted: list.sorted },
    }));
  }
}

export class DoubaoApi extends CompatApi {
  constructor() {
    super({
      base: { urlField: "bytedanceUrl", endpoint: BYTEDANCE_BASE_URL, proxy: ProxyPath.ByteDance },
      chatPath: ByteDancePath.ChatPath,
      shape: async (m) => (m.role === "assistant" ? getMessageTextWithoutThinking(m) : inlineCachedImages(m.content)),
      reasoning: true,
      payloadLog: "[Request] openai payload: ",
      timeoutMs: getTimeoutMsForModel,
    });
  }

  /** The service's endpoint already ends in "/api" and its chat path begins with "api/": one is enough. */
  path(path: string): string {
    const base = resolveBaseUrl(this.spec.base);
    const rel = base.endsWith("/api") && path.startsWith("api/") ? path.slice("api/".length) : path;
    return joinPath(base, rel);
  }
}

export const MOONSHOT_TIMEOUT_MS = 60000;

export class MoonshotApi extends CompatApi {
  constructor() {
    super({
      base: { urlField: "moonshotUrl", endpoint: MOONSHOT_BASE_URL, proxy: ProxyPath.Moonshot },
      chatPath: MoonshotPath.ChatPath,
      shape: shapeTextOnly,
      reasoning: false,
      payloadLog: "[Request] openai payload: ",
      timeoutMs: () => MOONSHOT_TIMEOUT_MS,
    });
  }
}

export class XAIApi extends CompatApi {
  constructor() {
    super({
      base: { urlField: "xaiUrl", endpoint: XAI_BASE_URL, proxy: ProxyPath.XAI },
      chatPath: XAIPath.ChatPath,
      shape: shapeInlineAll,
      reasoning: false,
      payloadLog: "[Request] xai payload: ",
      timeoutMs: getTimeoutMsForModel,
    });
  }
}

export class SiliconflowApi extends CompatApi {
  constructor() {
    super({
      base: { urlField: "siliconflowUrl", endpoint: SILICONFLOW_BASE_URL, proxy: ProxyPath.SiliconFlow },
      chatPath: SiliconFlowPath.ChatPath,
      shape: shapeWithoutThinking,
      reasoning: true,
      payloadLog: "[Request] openai payload: ",
      timeoutMs: getTimeoutMsForModel,
      modelList: { path: SiliconFlowPath.ListModelPath, id: "siliconflow", providerName: "SiliconFlow", sorted: 14 },
    });
  }
}

export class Ai302Api extends CompatApi {
  constructor() {
    super({
      base: { urlField: "ai302Url", endpoint: AI302_BASE_URL, proxy: ProxyPath["302.AI"] },
      chatPath: AI302Path.ChatPath,
      shape: shapeWithoutThinking,
      reasoning: true,
      payloadLog: "[Request] openai payload: ",
      timeoutMs: getTimeoutMsForModel,
      modelList: { path: AI302Path.ListModelPath, id: "ai302", providerName: "302.AI", sorted: 15 },
    });
  }
}

type GlmModelType = "chat" | "image" | "video";

export function glmModelType(model: string): GlmModelType {
  if (model.startsWith("cogview-")) return "image";
  if (model.startsWith("cogvideo-")) return "video";
  return "chat";
}

export class ChatGLMApi extends CompatApi {
  constructor() {
    super({
      base: { urlField: "chatglmUrl", endpoint: CHATGLM_BASE_URL, proxy: ProxyPath.ChatGLM },
      chatPath: ChatGLMPath.ChatPath,
      shape: async (m, model) => (acceptsImages(model) ? inlineCachedImages(m.content) : getMessageText(m)),
      reasoning: false,
      payloadLog: "[Request] glm chat payload: ",
      timeoutMs: getTimeoutMsForModel,
    });
  }

  extractGlm(res: any, type: GlmModelType): string {
    if (type === "chat") return res?.choices?.[0]?.message?.content ?? "";
    const url: string | undefined = res?.data?.[0]?.url;
    if (!url) return "";
    return type === "image" ? `![Generated Image](${url})` : `<video controls src="${url}"></video>`;
  }

  async chat(options: ChatCallOptions): Promise<void> {
    const model = effectiveModelConfig(options.config).model;
    const type = glmModelType(model);
    if (type === "chat") return super.chat(options);
    const controller = newController(options);
    try {
      const modelConfig = effectiveModelConfig(options.config);
      let payload: any;
      if (type === "image") {
        const last = options.messages.slice(-1)[0];
        const prompt =
          typeof last?.content === "string"
            ? last.content
            : (last?.content ?? [])
                .filter((p) => p.type === "text")
                .map((p) => (p as { text: string }).text)
                .join("\n");
        payload = { model, prompt, size: options.config.size ?? modelConfig.size };
      } else {
        payload = await this.buildPayload(options);
      }
      console.log(`[Request] glm ${type} payload: `, payload);
      const path = this.path(type === "image" ? ChatGLMPath.ImagePath : ChatGLMPath.VideoPath);
      const res = await fetchWithTimeout(
        path,
        { method: "POST", body: JSON.stringify(payload), headers: buildRequestHeaders() },
        controller,
        getTimeoutMsForModel(model),
      );
      const resJson = await res.json();
      console.log(`[Response] glm ${type}:`, resJson);
      options.onFinish(this.extractGlm(resJson, type), res);
    } catch (e) {
      failChat(options, e);
    }
  }
}
