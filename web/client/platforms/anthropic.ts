// Anthropic Claude.
import {
  accessState,
  acceptsImages,
  ANTHROPIC_BASE_URL,
  AnthropicPath,
  getMessageText,
  hostFetch,
  ProxyPath,
} from "../deps";
import { streamPlain, type AppendToolResults } from "../engine";
import { buildRequestHeaders } from "../headers";
import { inlineCachedImages } from "../images";
import type {
  ChatCallOptions,
  ContentPart,
  LLMUsage,
  ModelEntryLike,
  ProviderAdapter,
  SpeechOptions,
  ToolCall,
} from "../types";
import { effectiveModelConfig, errorRecordText, inDesktop, newController, toolsOf } from "./common";
import { guardCall, StreamError } from "./streamGuard";
import { rewriteGatewayUrl } from "./openai";

export const REFUSAL_TEXT =
  "\n\n[Assistant refused to respond. Please modify your request and try again.]";

const ClaudeRole: Record<string, string> = { assistant: "assistant", user: "user", system: "user" };

function isBlank(content: string | ContentPart[]): boolean {
  if (typeof content === "string") return content.trim().length === 0;
  return content.length === 0;
}

/** Claude messages: alternating roles, no blank messages, starting with a user turn. */
export async function shapeClaudeMessages(messages: ChatCallOptions["messages"], model: string): Promise<any[]> {
  const vision = acceptsImages(model);
  const inlined: Array<{ role: string; content: string | ContentPart[] }> = [];
  for (const m of messages) inlined.push({ role: m.role, content: await inlineCachedImages(m.content) });

  const keys = ["system", "user"];
  const withFillers: typeof inlined = [];
  for (let i = 0; i < inlined.length; i++) {
    withFillers.push(inlined[i]);
    const next = inlined[i + 1];
    if (next && keys.includes(inlined[i].role) && keys.includes(next.role)) {
      withFillers.push({ role: "assistant", content: ";" });
    }
  }

  const out = withFillers
    .filter((v) => !isBlank(v.content))
    .map((v) => {
      const role = ClaudeRole[v.role] ?? "user";
      if (!vision || typeof v.content === "string") return { role, content: getMessageText(v as never) };
      return {
        role,
        content: v.content
          .filter((p) => p.type === "text" || (p.type === "image_url" && p.image_url?.url?.startsWith("data:")))
          .map((p) => {
            if (p.type === "text") return { type: "text", text: p.text };
            const url = p.image_url.url;
            const [head, data] = url.split(",");
            return {
              type: "image",
              source: {
                type: head.split(";")[1],
                media_type: head.split(":")[1].split(";")[0],
                data,
              },
            };
          }),
      };
    });
  if (out[0]?.role === "assistant") out.unshift({ role: "user", content: ";" });
  return out;
}

export const appendToClaude: AppendToolResults = (payload, toolCallMessage, toolCallResult) => {
  payload.messages.push({
    role: "assistant",
    content: toolCallMessage.tool_calls.map((t) => ({
      type: "tool_use",
      id: t.id,
      name: t.function.name,
      input: t.function.arguments ? JSON.parse(t.function.arguments) : {},
    })),
  });
  for (const r of toolCallResult) {
    payload.messages.push({
      role: "user",
      content: [{ type: "tool_result", tool_use_id: r.tool_call_id, content: r.content }],
    });
  }
};

export class ClaudeApi implements ProviderAdapter {
  path(path: string): string {
    const access = accessState();
    let baseUrl: string = access.useCustomConfig ? (access.anthropicUrl ?? "") : "";
    if (baseUrl.trim().length === 0) baseUrl = inDesktop() ? ANTHROPIC_BASE_URL : ProxyPath.Anthropic;
    if (!baseUrl.startsWith("http") && !baseUrl.startsWith("/api")) baseUrl = "https://" + baseUrl;
    baseUrl = baseUrl.replace(/\/+$/, "");
    console.debug("[Proxy Endpoint] ", baseUrl, path);
    return rewriteGatewayUrl(`${baseUrl}/${path}`);
  }

  extractMessage(res: any): any {
    console.log("[Response] claude response: ", res);
    return res?.content?.[0]?.text;
  }

  async speech(_options: SpeechOptions): Promise<ArrayBuffer> {
    throw new Error("Method not implemented.");
  }

  async buildPayload(options: ChatCallOptions): Promise<any> {
    const modelConfig = effectiveModelConfig(options.config);
    return {
      messages: await shapeClaudeMessages(options.messages, modelConfig.model),
      stream: options.config.stream,
      model: modelConfig.model,
      max_tokens: modelConfig.max_tokens,
      temperature: modelConfig.temperature,
      top_p: modelConfig.top_p,
      top_k: 5,
    };
  }

  headers(): Record<string, string> {
    return { ...buildRequestHeaders(), "anthropic-version": accessState().anthropicApiVersion };
  }

  parseChunk() {
    let index = -1;
    const parse = (text: string, runTools: ToolCall[]): string => {
      const chunk = JSON.parse(text);
      // An "error" event (overloaded, api_error …) can come at any point of the stream.
      if (chunk?.type === "error") {
        const err = chunk.error ?? {};
        throw new StreamError(err.type && err.message ? `${err.type}: ${err.message}` : errorRecordText(err));
      }
      if (chunk?.delta?.stop_reason === "refusal") {
        throw new StreamError("Content policy violation: " + REFUSAL_TEXT, REFUSAL_TEXT);
      }
      if (chunk?.content_block?.type === "tool_use") {
        index += 1;
        runTools.push({
          id: chunk.content_block.id,
          type: "function",
          function: { name: chunk.content_block.name, arguments: "" },
        });
      }
      if (chunk?.delta?.type === "input_json_delta" && chunk.delta.partial_json) {
        const target = runTools[index] ?? runTools[runTools.length - 1];
        if (target) target.function.arguments = (target.function.arguments ?? "") + chunk.delta.partial_json;
      }
      return chunk?.delta?.text ?? "";
    };
    return Object.assign(parse, {
      reset: () => {
        index = -1;
      },
    });
  }

  async chat(options: ChatCallOptions): Promise<void> {
    const controller = newController(options);
    const payload = await this.buildPayload(options);
    const path = this.path(AnthropicPath.ChatPath);
    if (options.config.stream) {
      const [tools, funcs] = await toolsOf();
      const parser = this.parseChunk();
      const call = guardCall(options, controller);
      streamPlain(
        path,
        payload,
        this.headers(),
        tools.map((t) => ({
          name: t.function.name,
          description: t.function.description,
          input_schema: t.function.parameters,
        })) as never,
        funcs,
        controller,
        call.guard(parser),
        (p, a, r) => {
          parser.reset();
          appendToClaude(p, a, r);
        },
        call.options,
      );
      return;
    }
    let finished = false;
    const finish = (message: string, res: Response) => {
      if (finished) return;
      finished = true;
      options.onFinish(message, res);
    };
    const cancelled = () => finish("", new Response(null, { status: 400 }));
    controller.signal.addEventListener("abort", cancelled);
    if (controller.signal.aborted) return cancelled();
    try {
      const res = await hostFetch(path, {
        method: "POST",
        body: JSON.stringify(payload),
        headers: this.headers(),
        signal: controller.signal,
      });
      const resJson = await res.json();
      const message = this.extractMessage(resJson);
      finish(message, res);
    } catch (e) {
      if (controller.signal.aborted || finished) return;
      console.error("failed to chat", e);
      options.onError?.(e instanceof Error ? e : new Error(String(e)));
    }
  }

  async usage(): Promise<LLMUsage> {
    return { used: 0, total: 0 };
  }

  async models(): Promise<ModelEntryLike[]> {
    return [];
  }
}
