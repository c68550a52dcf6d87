// DeepSeek provider: the vendor model gateway, the backend's enterprise agents
// and the built-in persona models answered by the backend's "/ai/chat".
import {
  accessState,
  agentTimeoutMs,
  getMessageText,
  getMessageTextWithoutThinking,
  getTimeoutMsForModel,
  MODEL_GATEWAY_URL,
  DeepSeekPath,
  ProxyPath,
} from "../deps";
import {
  agentChatUrl,
  agentHeaders,
  findAgent,
  isAgentModel,
  isLegacyAgentName,
  loadAgents,
  normalizeAgentModelName,
  type Agent,
} from "../agentService";
import { streamWithReasoning } from "../engine";
import { buildRequestHeaders } from "../headers";
import { backendBaseUrl, getAccessToken } from "../session";
import type {
  ChatCallOptions,
  LLMUsage,
  ModelEntryLike,
  ModelRequestMessage,
  ProviderAdapter,
  ReasoningChunk,
  SpeechOptions,
  ToolCall,
} from "../types";
import {
  appendToMessages,
  checkOpenAiChunk,
  effectiveModelConfig,
  failChat,
  fetchWithTimeout,
  inDesktop,
  joinPath,
  newController,
  openAiChunkParser,
  resolveBaseUrl,
  toolsOf,
} from "./common";
import { guardCall } from "./streamGuard";

export const PUBLIC_DEEPSEEK_HOST = "api.deepseek.com";

/** The vendor model gateway (a deployment setting; tests point it at a local service). */
export const modelGateway = { url: MODEL_GATEWAY_URL };

/** System messages, then everything from the first user message on. */
export function trimLeadingAssistant<T extends { role: string }>(messages: T[]): T[] {
  const firstUser = messages.findIndex((m) => m.role === "user");
  return messages.filter((m, i) => m.role === "system" || (firstUser >= 0 && i >= firstUser));
}

export interface DeepSeekRoute {
  kind: "agent" | "ai-chat" | "gateway";
  url: string;
  headers: Record<string, string>;
  body: any;
  agent?: Agent;
}

export class DeepSeekApi implements ProviderAdapter {
  /** Base URL of the model gateway (or a configured DeepSeek address). */
  baseUrl(): string {
    let base = resolveBaseUrl({ urlField: "deepseekUrl", endpoint: modelGateway.url, proxy: ProxyPath.DeepSeek });
    if (inDesktop()) {
      try {
        if (new URL(base).host === PUBLIC_DEEPSEEK_HOST) base = modelGateway.url;
      } catch {
        /* relative proxy path */
      }
    }
    return base;
  }

  path(path: string): string {
    return joinPath(this.baseUrl(), path);
  }

  extractMessage(res: any): any {
    return res?.data?.content ?? res?.choices?.[0]?.message?.content ?? "";
  }

  async speech(_options: SpeechOptions): Promise<ArrayBuffer> {
    throw new Error("Method not implemented.");
  }

  /** Headers for the gateway: the common ones, with the signed-in user's bearer when no key is set. */
  gatewayHeaders(base: string): Record<string, string> {
    const headers = buildRequestHeaders();
    const access = accessState();
    const hasKey = !!(access.useCustomConfig && String(access.deepseekApiKey ?? "").trim());
    const isGateway = base.replace(/\/+$/, "") === modelGateway.url.replace(/\/+$/, "");
    const token = getAccessToken();
    if (isGateway && !hasKey && token) headers["Authorization"] = "Bearer " + token;
    return headers;
  }

  /** Chooses where a call goes: an agent, "/ai/chat" or the model gateway. */
  async route(options: ChatCallOptions): Promise<DeepSeekRoute> {
    const modelConfig = effectiveModelConfig(options.config);
    const original = (modelConfig.model ?? "").trim();
    const model = normalizeAgentModelName(modelConfig.model);
    const shaped = options.messages.map((v: ModelRequestMessage) => ({
      role: v.role,
      content: v.role === "assistant" ? getMessageTextWithoutThinking(v) : getMessageText(v),
    }));
    const messages = trimLeadingAssistant(shaped);
    const payload = {
      messages,
      stream: options.config.stream,
      model,
      temperature: modelConfig.temperature,
      presence_penalty: modelConfig.presence_penalty,
      frequency_penalty: modelConfig.frequency_penalty,
      top_p: modelConfig.top_p,
    };
    console.log("[Request] openai payload: ", payload);

    if (isAgentModel(model)) {
      const agents = await loadAgents(true).catch(() => [] as Agent[]);
      const agent = findAgent(isAgentModel(original) ? original : model, agents);
      if (agent) {
        return {
          kind: "agent",
          agent,
          url: agentChatUrl(agent.id),
          headers: agentHeaders(),
          body: {
            messages,
            stream: options.config.stream,
            temperature: modelConfig.temperature,
            max_tokens: modelConfig.max_tokens,
          },
        };
      }
    }
    if (isLegacyAgentName(model)) {
      const token = getAccessToken();
      return {
        kind: "ai-chat",
        url: backendBaseUrl() + "/ai/chat",
        headers: {
          "Content-Type": "application/json",
          Accept: "application/json",
          ...(token ? { Authorization: "Bearer " + token } : {}),
        },
        body: { ...payload, feature: "general" },
      };
    }
    const base = this.baseUrl();
    return {
      kind: "gateway",
      url: joinPath(base, DeepSeekPath.ChatPath),
      headers: this.gatewayHeaders(base),
      body: payload,
    };
  }

  parseChunk(): (text: string, runTools: ToolCall[]) => ReasoningChunk {
    const parser = openAiChunkParser({ reasoning: false, byIndex: true });
    return (text, runTools) => {
      const json = JSON.parse(text);
      checkOpenAiChunk(json);
      if (json && (json.sources !== undefined || json.source !== undefined || json.citations !== undefined)) {
        return { isThinking: false, content: "" };
      }
      if (!Array.isArray(json?.choices) || json.choices.length === 0) return { isThinking: false, content: "" };
      return parser(text, runTools);
    };
  }

  async chat(options: ChatCallOptions): Promise<void> {
    const controller = newController(options);
    let overall: ReturnType<typeof setTimeout> | undefined;
    try {
      const route = await this.route(options);
      const model = effectiveModelConfig(options.config).model;
      if (options.config.stream) {
        overall = setTimeout(() => controller.abort(), agentTimeoutMs);
        const stop = () => clearTimeout(overall);
        const [tools, funcs] = await toolsOf();
        const call = guardCall(
          {
            ...options,
            requestTimeoutMs: agentTimeoutMs,
            onFinish: (text, res) => {
              stop();
              options.onFinish(text, res);
            },
            onError: (e) => {
              stop();
              options.onError?.(e);
            },
          },
          controller,
        );
        streamWithReasoning(route.url, route.body, route.headers, tools, funcs, controller, call.guard(this.parseChunk()), appendToMessages, call.options);
      } else {
        const res = await fetchWithTimeout(
          route.url,
          { method: "POST", body: JSON.stringify(route.body), headers: route.headers },
          controller,
          getTimeoutMsForModel(model),
        );
        const resJson = await res.json();
        options.onFinish(this.extractMessage(resJson), res);
      }
    } catch (e) {
      if (overall) clearTimeout(overall);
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

