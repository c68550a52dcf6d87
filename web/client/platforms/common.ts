// Pieces shared by the provider adapters.
import {
  accessState,
  appConfigState,
  hostFetch,
  type ModelSettings,
} from "../deps";
import type { AppendToolResults, ReasoningChunkParser } from "../engine";
import { maskModelConfig, sessionTools } from "../session";
import type { ChatCallOptions, ReasoningChunk, ToolCall, ToolDefinition, ToolFunctions } from "../types";
import { StreamError } from "./streamGuard";

export { inDesktopBuild as inDesktop } from "../deps";
import { inDesktopBuild as inDesktop } from "../deps";

/** Configuration model settings overlaid by the mask's, then the call's model and provider. */
export function effectiveModelConfig(config: ChatCallOptions["config"]): ModelSettings {
  const merged: ModelSettings = {
    ...appConfigState().modelConfig,
    ...(maskModelConfig() ?? {}),
  } as ModelSettings;
  merged.model = config.model;
  if (config.providerName) merged.providerName = config.providerName;
  return merged;
}

export interface BaseUrlSpec {
  /** Access store field with the configured URL. */
  urlField: string;
  /** The service's own endpoint. */
  endpoint: string;
  /** The service's proxy path. */
  proxy: string;
}

/** Base URL of an adapter per the configuration, build and proxy rules. */
export function resolveBaseUrl(spec: BaseUrlSpec): string {
  const access = accessState();
  let base: string = access.useCustomConfig ? (access[spec.urlField] ?? "") : "";
  if (base.length === 0) base = inDesktop() ? spec.endpoint : spec.proxy;
  if (base.endsWith("/")) base = base.slice(0, -1);
  if (!base.startsWith("http") && !(spec.proxy && base.startsWith(spec.proxy))) {
    base = "https://" + base;
  }
  return base;
}

export function joinPath(base: string, path: string): string {
  console.debug("[Proxy Endpoint] ", base, path);
  return [base, path].join("/");
}

/** Appends a query part with "?" or "&". */
export function withQuery(url: string, query: string): string {
  return url + (url.includes("?") ? "&" : "?") + query;
}

/** Runs a non-streaming request through the host fetch with a header time-out. */
export async function fetchWithTimeout(
  url: string,
  init: RequestInit,
  controller: AbortController,
  timeoutMs: number,
): Promise<Response> {
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    return await hostFetch(url, { ...init, signal: controller.signal });
  } finally {
    clearTimeout(timer);
  }
}

export async function readJson(res: Response): Promise<any> {
  const text = await res.text();
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export async function toolsOf(): Promise<[ToolDefinition[], ToolFunctions]> {
  return sessionTools();
}

/** Tool exchange in the OpenAI form: the assistant message and the tool messages appended. */
export const appendToMessages: AppendToolResults = (payload, toolCallMessage, toolCallResult) => {
  payload.messages.splice(payload.messages.length, 0, toolCallMessage, ...toolCallResult);
};

/** The pending call at a chunk's `index` (calls of a round are numbered from 0). */
export function callAt(runTools: ToolCall[], index: unknown): ToolCall | undefined {
  return typeof index === "number" && index >= 0 ? runTools[index] : undefined;
}

/** An error record's text: its message, with its code or type when it has one. */
export function errorRecordText(err: unknown): string {
  if (typeof err === "string") return err;
  const e = (err ?? {}) as { message?: unknown; code?: unknown; type?: unknown };
  const message = typeof e.message === "string" && e.message ? e.message : JSON.stringify(err);
  const tag = e.code ?? e.type;
  return tag !== undefined && tag !== null && tag !== "" ? `${message} (${String(tag)})` : message;
}

/** finish_reason values with which OpenAI-style services stop an answer their safety rules blocked. */
const BLOCKED_FINISH = new Set(["content_filter", "sensitive"]);

/**
 * Throws the `StreamError` of an OpenAI-style chunk that reports an error: an
 * error event ({error} or {object: "error"}), or an answer stopped by the
 * service's content filter or by a failure on its side.
 */
export function checkOpenAiChunk(json: any): void {
  if (!json || typeof json !== "object") return;
  if (json.error) throw new StreamError(errorRecordText(json.error));
  if (json.object === "error") throw new StreamError(errorRecordText(json));
  const choice = json.choices?.[0];
  const reason = choice?.finish_reason;
  const text = typeof choice?.delta?.content === "string" ? choice.delta.content : "";
  if (BLOCKED_FINISH.has(reason)) {
    throw new StreamError(`Response blocked by the service's content filter (finish_reason: ${reason})`, text);
  }
  if (reason === "network_error" || reason === "error") {
    throw new StreamError(`The service stopped the answer (finish_reason: ${reason})`, text);
  }
}

/**
 * Parser of OpenAI-style stream chunks. With `byIndex`, argument pieces go to the
 * call at the chunk's `index`; otherwise to the most recently started call.
 */
export function openAiChunkParser(opts: {
  reasoning: boolean;
  byIndex: boolean;
}): ReasoningChunkParser & { reset(): void } {
  let index = -1;
  const parse = ((text: string, runTools: ToolCall[]): ReasoningChunk => {
    const json = JSON.parse(text);
    checkOpenAiChunk(json);
    const choices = json.choices as
      | Array<{ delta?: { content?: string | null; reasoning_content?: string | null; tool_calls?: any[] } }>
      | undefined;
    if (!choices || choices.length === 0) return { isThinking: false, content: "" };
    const delta = choices[0]?.delta ?? {};
    const calls = delta.tool_calls;
    if (Array.isArray(calls) && calls.length > 0) {
      for (const call of calls) {
        const { id, type, function: fn } = call ?? {};
        if (id) {
          index += 1;
          runTools.push({
            id,
            type: type ?? "function",
            function: { name: fn?.name ?? "", arguments: fn?.arguments ?? "" },
          });
        } else if (fn?.arguments) {
          const target = opts.byIndex
            ? (callAt(runTools, call.index) ?? runTools[runTools.length - 1])
            : runTools[index] ?? runTools[runTools.length - 1];
          if (target) target.function.arguments = (target.function.arguments ?? "") + fn.arguments;
        }
        if (!opts.byIndex) break;
      }
    }
    const reasoning = delta.reasoning_content;
    const content = delta.content;
    if (opts.reasoning && reasoning) return { isThinking: true, content: reasoning };
    if (content) return { isThinking: false, content };
    return { isThinking: false, content: "" };
  }) as ReasoningChunkParser & { reset(): void };
  parse.reset = () => {
    index = -1;
  };
  return parse;
}

/** A fresh controller handed to the caller. */
export function newController(options: ChatCallOptions): AbortController {
  const controller = new AbortController();
  options.onController?.(controller);
  return controller;
}

export function failChat(options: ChatCallOptions, e: unknown): void {
  console.log("[Request] failed to make a chat request", e);
  options.onError?.(e instanceof Error ? e : new Error(String(e)));
}
