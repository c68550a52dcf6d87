// The streaming chat engine shared by the adapters: sends a chat request through
// the desktop host's stream_fetch (or, in a browser, as an event stream over
// fetch), decodes the stream, paces the text, shows reasoning as a quotation,
// runs tool rounds and turns HTTP failures into reply text.
import { fetchEventSource } from "@microsoft/fetch-event-source";
import {
  getHostBridge,
  hostRequestHeaders,
  openHostStream,
  unauthorizedHint,
  type HostBridge,
  type HostFetchReply,
} from "./deps";
import { emptyReplyText, formatErrorBlock, replyMessage, tryParseJson } from "./format";
import { flushWaiting, startPacing } from "./pacing";
import type {
  ChatCallOptions,
  ChatResponse,
  ReasoningChunk,
  ResponseRecord,
  ToolCall,
  ToolDefinition,
  ToolFunctions,
} from "./types";

export const DEFAULT_REQUEST_TIMEOUT_MS = 60000;
const RESEND_DELAY_MS = 60;

export type StreamEngineOptions = Pick<
  ChatCallOptions,
  "onUpdate" | "onFinish" | "onError" | "onBeforeTool" | "onAfterTool" | "requestTimeoutMs"
>;

export interface ToolMessage {
  name: string;
  role: "tool";
  content: string;
  tool_call_id: string;
}

export interface AssistantToolCallMessage {
  role: "assistant";
  tool_calls: ToolCall[];
}

export type AppendToolResults = (
  payload: any,
  toolCallMessage: AssistantToolCallMessage,
  toolCallResult: ToolMessage[],
) => void;

export type PlainChunkParser = (text: string, runTools: ToolCall[]) => string | undefined | void;
export type ReasoningChunkParser = (text: string, runTools: ToolCall[]) => ReasoningChunk;

/** Reasoning display state of one call. */
export interface ReasoningState {
  inBlock: boolean;
  lastIsThinking: boolean;
  thinkTag: boolean;
}

export function newReasoningState(): ReasoningState {
  return { inBlock: false, lastIsThinking: false, thinkTag: false };
}

/** Applies the reasoning rule to one parsed chunk; yields the text to append to the waiting text. */
export function applyReasoning(
  state: ReasoningState,
  chunk: ReasoningChunk,
  hasWaitingText: boolean,
): string {
  let { isThinking, content } = chunk;
  if (!content || content.length === 0) return "";
  if (!isThinking) {
    if (content.startsWith("<think>")) {
      isThinking = true;
      content = content.slice(7).trim();
      state.thinkTag = true;
    } else if (content.endsWith("</think>")) {
      isThinking = false;
      content = content.slice(0, -8).trim();
      state.thinkTag = false;
    } else if (state.thinkTag) {
      isThinking = true;
    }
  }
  const changed = isThinking !== state.lastIsThinking;
  state.lastIsThinking = isThinking;
  if (isThinking) {
    if (!state.inBlock || changed) {
      state.inBlock = true;
      return (hasWaitingText ? "\n" : "") + "> " + content;
    }
    return content.includes("\n\n") ? content.split("\n\n").join("\n\n> ") : content;
  }
  if (state.inBlock || changed) {
    state.inBlock = false;
    return "\n\n" + content;
  }
  return content;
}

/** Runs one tool call with the given callables; yields its tool message. */
async function runTool(
  tool: ToolCall,
  funcs: ToolFunctions,
  options: StreamEngineOptions,
): Promise<ToolMessage> {
  const name = tool.function?.name ?? "";
  const message = (content: string): ToolMessage => ({
    name,
    role: "tool",
    content,
    tool_call_id: tool.id,
  });
  try {
    options.onBeforeTool?.(tool);
    const fn = Object.prototype.hasOwnProperty.call(funcs, name) ? funcs[name] : undefined;
    if (typeof fn !== "function") throw new Error(`unknown tool: ${name}`);
    const rawArgs = tool.function?.arguments;
    const args = rawArgs ? JSON.parse(rawArgs) : {};
    const res = (await fn(args)) ?? {};
    let content: unknown = res.data ?? res.statusText;
    if (typeof content !== "string") content = JSON.stringify(content) ?? "";
    if (typeof res.status === "number" && res.status >= 300) throw new Error(content as string);
    options.onAfterTool?.({ ...tool, content: content as string, isError: false });
    return message(content as string);
  } catch (e) {
    const errorMsg = e instanceof Error ? e.message : String(e);
    options.onAfterTool?.({ ...tool, isError: true, errorMsg });
    return message(errorMsg);
  }
}

type TakeChunk = (data: string) => void;

function runStream(
  variant: "plain" | "reasoning",
  chatPath: string,
  requestPayload: any,
  requestHeaders: Record<string, string>,
  tools: ToolDefinition[] | undefined,
  funcs: ToolFunctions | undefined,
  controller: AbortController,
  parseChunk: PlainChunkParser | ReasoningChunkParser,
  appendToolResults: AppendToolResults,
  options: StreamEngineOptions,
): void {
  const text = { shown: "", waiting: "" };
  let finished = false;
  /** A transport failure ended the call (reported through onError, no onFinish). */
  let failed = false;
  let running = false;
  let runTools: ToolCall[] = [];
  let status: number | undefined;
  let response: ChatResponse | undefined;
  const reasoning = newReasoningState();
  let attempt = 0;
  const toolFuncs = funcs ?? {};

  const aborted = () => controller.signal.aborted;

  startPacing(text, () => finished || failed || aborted(), options.onUpdate);

  const takeIn: TakeChunk = (data) => {
    const result = (parseChunk as (t: string, r: ToolCall[]) => unknown)(data, runTools);
    if (variant === "plain") {
      if (typeof result === "string" && result.length > 0) text.waiting += result;
    } else if (result && typeof result === "object") {
      text.waiting += applyReasoning(reasoning, result as ReasoningChunk, text.waiting.length > 0);
    }
  };

  const finish = () => {
    if (finished || failed) return;
    if (!running && runTools.length > 0 && !aborted()) {
      const toolCallMessage: AssistantToolCallMessage = {
        role: "assistant",
        tool_calls: [...runTools],
      };
      running = true;
      runTools.splice(0, runTools.length);
      const calls = toolCallMessage.tool_calls;
      void Promise.all(calls.map((tool) => runTool(tool, toolFuncs, options))).then(
        (toolCallResult) => {
          if (aborted()) {
            running = false;
            finish();
            return;
          }
          try {
            appendToolResults(requestPayload, toolCallMessage, toolCallResult);
          } catch (e) {
            console.error("[ChatAPI] failed to add tool results", e);
          }
          setTimeout(() => {
            running = false;
            if (aborted()) {
              finish();
              return;
            }
            console.debug("[ChatAPI] restart");
            send();
          }, RESEND_DELAY_MS);
        },
      );
      return;
    }
    if (running) return;
    console.debug("[ChatAPI] end");
    if (!text.shown && !text.waiting && runTools.length === 0) {
      text.shown = emptyReplyText(status);
    }
    finished = true;
    const all = text.shown + text.waiting;
    try {
      options.onFinish(all, response ?? { status: status ?? 0, statusText: "", headers: {} });
    } catch (e) {
      console.error("[ChatAPI] onFinish failed", e);
    }
  };

  const fail = (e: unknown) => {
    if (finished || failed) return;
    failed = true;
    flushWaiting(text, options.onUpdate);
    const err = e instanceof Error ? e : new Error(String(e));
    options.onError?.(err);
  };

  controller.signal.addEventListener("abort", () => finish());

  const send = () => {
    const myAttempt = ++attempt;
    const current = () => myAttempt === attempt && !finished;
    const body = JSON.stringify(
      tools && tools.length > 0 ? { ...requestPayload, tools } : requestPayload,
    );
    const timeoutMs =
      typeof options.requestTimeoutMs === "number"
        ? options.requestTimeoutMs
        : DEFAULT_REQUEST_TIMEOUT_MS;
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    const clearTimer = () => clearTimeout(timer);
    const bridge = getHostBridge();
    if (bridge) {
      sendViaHost(bridge, chatPath, body, requestHeaders, controller, {
        current,
        clearTimer,
        onHead: (reply) => {
          status = reply.status;
          response = {
            status: reply.status,
            statusText: reply.status_text,
            headers: reply.headers ?? {},
            ok: reply.status >= 200 && reply.status < 300,
          } satisfies ResponseRecord;
        },
        takeLine: (line) => {
          // Other event-stream fields (event names, ids, comments) carry no chunk.
          if (/^(event|id|retry):|^:/.test(line)) return;
          const data = line.replace(/^data:\s*/, "").trim();
          if (!data || data === "[DONE]") return;
          try {
            takeIn(data);
          } catch (e) {
            console.error("[Request] parse error", data, e);
          }
        },
        onBodyEnd: (raw) => {
          if (finished) return;
          settleHostBody(raw);
        },
        onFailure: (e) => {
          clearTimer();
          fail(e);
        },
      });
    } else {
      sendViaBrowser(chatPath, body, requestHeaders, controller, {
        current,
        clearTimer,
        onOpen: async (res) => {
          response = res;
          status = res.status;
          const contentType = res.headers.get("content-type") ?? "";
          if (!res.ok || !contentType.startsWith("text/event-stream") || res.status !== 200) {
            const parts: string[] = [text.shown + text.waiting];
            text.waiting = "";
            if (res.status === 401) parts.push(unauthorizedHint());
            let bodyText = "";
            try {
              bodyText = await res.clone().text();
            } catch {
              bodyText = "";
            }
            const json = tryParseJson(bodyText);
            if (json.ok) bodyText = formatErrorBlock(json.value);
            if (bodyText) parts.push(bodyText);
            text.shown = parts.filter((p) => p.length > 0).join("\n\n");
            finish();
          }
        },
        onMessage: (data) => {
          if (data === "[DONE]" || finished) return finish();
          if (!data.trim()) return;
          try {
            takeIn(data);
          } catch (e) {
            console.error("[Request] parse error", data, e);
          }
        },
        onClose: () => finish(),
        onError: (e) => fail(e),
      });
    }
  };

  const settleHostBody = (raw: string) => {
    if (typeof status === "number" && status >= 200 && status < 300) {
      if (text.shown || text.waiting || runTools.length > 0) return finish();
      const json = tryParseJson(raw);
      if (json.ok && json.value && typeof json.value === "object") {
        const choice = json.value.choices?.[0];
        let reply: unknown = choice?.message?.content || choice?.delta?.content;
        if (!reply && variant === "reasoning") {
          reply = choice?.message?.reasoning_content || choice?.delta?.reasoning_content;
        }
        if (typeof reply === "string" && reply.length > 0) {
          text.waiting = reply;
          return finish();
        }
        const msg = replyMessage(json.value);
        if (msg) {
          text.shown = "⚠️ " + msg;
          return finish();
        }
      }
      if (raw.length > 0) text.shown = raw;
      return finish();
    }
    const parts: string[] = [text.shown + text.waiting];
    text.waiting = "";
    if (status === 401) parts.push(unauthorizedHint());
    const json = tryParseJson(raw);
    if (json.ok) {
      const msg = replyMessage(json.value);
      parts.push(msg ? "⚠️ " + msg : formatErrorBlock(json.value));
    } else if (raw.trim()) {
      parts.push(raw);
    }
    text.shown = parts.filter((p) => p.length > 0).join("\n\n");
    finish();
  };

  console.debug("[ChatAPI] start");
  // A call cancelled before it started sends nothing.
  if (aborted()) return finish();
  send();
}

interface HostHooks {
  current: () => boolean;
  clearTimer: () => void;
  onHead: (reply: HostFetchReply) => void;
  takeLine: (line: string) => void;
  onBodyEnd: (raw: string) => void;
  onFailure: (e: unknown) => void;
}

/** Sends the request through the host's stream_fetch and splits its body into lines. */
function sendViaHost(
  bridge: HostBridge,
  url: string,
  body: string,
  headers: Record<string, string>,
  controller: AbortController,
  hooks: HostHooks,
): void {
  const decoder = new TextDecoder("utf-8");
  let raw = "";
  let buffer = "";
  const stream = openHostStream(
    bridge,
    { method: "POST", url, headers: hostRequestHeaders(headers), body: new TextEncoder().encode(body) },
    {
      onHead: (reply) => {
        hooks.clearTimer();
        if (!hooks.current()) {
          stream.stop();
          return;
        }
        hooks.onHead(reply);
      },
      onChunk: (bytes) => {
        const piece = decoder.decode(bytes, { stream: true });
        raw += piece;
        buffer += piece;
        const lines = buffer.split("\n");
        buffer = lines.pop() ?? "";
        for (const line of lines) {
          if (!hooks.current()) return;
          hooks.takeLine(line);
        }
      },
      onEnd: () => {
        raw += decoder.decode();
        const rest = buffer;
        buffer = "";
        if (hooks.current() && rest.trim()) hooks.takeLine(rest);
        if (hooks.current()) hooks.onBodyEnd(raw);
      },
      onFailure: (e) => hooks.onFailure(e),
    },
  );
  controller.signal.addEventListener("abort", () => stream.stop());
}

interface BrowserHooks {
  current: () => boolean;
  clearTimer: () => void;
  onOpen: (res: Response) => Promise<void>;
  onMessage: (data: string) => void;
  onClose: () => void;
  onError: (e: unknown) => void;
}

/** Sends the request as an event stream over the page's fetch. */
function sendViaBrowser(
  url: string,
  body: string,
  headers: Record<string, string>,
  controller: AbortController,
  hooks: BrowserHooks,
): void {
  fetchEventSource(url, {
    method: "POST",
    body,
    headers,
    signal: controller.signal,
    openWhenHidden: true,
    fetch: (input, init) => globalThis.fetch(input, init),
    async onopen(res) {
      hooks.clearTimer();
      console.debug("[Request] response content type: ", res.headers.get("content-type"));
      if (!hooks.current()) return;
      await hooks.onOpen(res);
    },
    onmessage(msg) {
      if (!hooks.current()) return;
      hooks.onMessage(msg.data);
    },
    onclose() {
      if (!hooks.current()) return;
      hooks.onClose();
    },
    onerror(e) {
      hooks.clearTimer();
      if (hooks.current()) hooks.onError(e);
      throw e;
    },
  }).catch(() => {
    /* reported through onerror */
  });
}

export function streamPlain(
  chatPath: string,
  requestPayload: any,
  requestHeaders: Record<string, string>,
  tools: ToolDefinition[] | undefined,
  funcs: ToolFunctions | undefined,
  controller: AbortController,
  parseChunk: PlainChunkParser,
  appendToolResults: AppendToolResults,
  options: StreamEngineOptions,
): void {
  runStream(
    "plain",
    chatPath,
    requestPayload,
    requestHeaders,
    tools,
    funcs,
    controller,
    parseChunk,
    appendToolResults,
    options,
  );
}

export function streamWithReasoning(
  chatPath: string,
  requestPayload: any,
  requestHeaders: Record<string, string>,
  tools: ToolDefinition[] | undefined,
  funcs: ToolFunctions | undefined,
  controller: AbortController,
  parseChunk: ReasoningChunkParser,
  appendToolResults: AppendToolResults,
  options: StreamEngineOptions,
): void {
  runStream(
    "reasoning",
    chatPath,
    requestPayload,
    requestHeaders,
    tools,
    funcs,
    controller,
    parseChunk,
    appendToolResults,
    options,
  );
}
