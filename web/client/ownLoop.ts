// The event-stream loop used by the services whose streams are read without the
// shared engine (Baidu, Tencent, Iflytek): an event-stream client over hostFetch,
// with the same frame pacing.
import { fetchEventSource } from "@microsoft/fetch-event-source";
import { hostFetch, unauthorizedHint } from "./deps";
import { formatErrorBlock, tryParseJson } from "./format";
import { flushWaiting, startPacing } from "./pacing";
import type { ChatCallOptions, ChatResponse } from "./types";

export const OWN_LOOP_EMPTY_REPLY =
  "模型已连接，但本次没有返回正文。请稍后重试，或切换模型再试。";

export interface OwnLoopSpec {
  /** Log tag, e.g. "[Baidu]". */
  tag: string;
  url: string;
  body: string;
  headers: Record<string, string>;
  controller: AbortController;
  /** Text of one event's JSON. */
  readEvent: (json: any) => string | undefined;
  /** Iflytek reports HTTP and parse failures through onError. */
  errorsAsCallbacks: boolean;
  /** Time-out until the response headers arrive. */
  timeoutMs: number;
}

export function runOwnLoop(spec: OwnLoopSpec, options: ChatCallOptions): void {
  const text = { shown: "", waiting: "" };
  let finished = false;
  /** A transport failure ended the call (reported through onError). */
  let failed = false;
  let response: ChatResponse | undefined;
  const { controller } = spec;

  startPacing(text, () => finished || failed || controller.signal.aborted, options.onUpdate);

  const finish = () => {
    if (finished || failed) return;
    finished = true;
    let all = text.shown + text.waiting;
    if (!spec.errorsAsCallbacks && all.length === 0) all = OWN_LOOP_EMPTY_REPLY;
    text.shown = all;
    text.waiting = "";
    try {
      options.onFinish(all, response ?? { status: 0, statusText: "", headers: {} });
    } catch (e) {
      console.error("[ChatAPI] onFinish failed", e);
    }
  };
  controller.signal.addEventListener("abort", finish);
  // A call cancelled before it started sends nothing.
  if (controller.signal.aborted) return finish();

  const timer = setTimeout(() => controller.abort(), spec.timeoutMs);

  fetchEventSource(spec.url, {
    method: "POST",
    body: spec.body,
    headers: spec.headers,
    signal: controller.signal,
    openWhenHidden: true,
    fetch: (input, init) => hostFetch(String(input), init as never),
    async onopen(res) {
      clearTimeout(timer);
      const contentType = res.headers.get("content-type") ?? "";
      console.log(`${spec.tag} request response content type: `, contentType);
      response = res;
      if (contentType.startsWith("text/plain")) {
        text.waiting = await res.clone().text();
        return finish();
      }
      if (!res.ok || !contentType.startsWith("text/event-stream") || res.status !== 200) {
        let body = "";
        try {
          body = await res.clone().text();
        } catch {
          body = "";
        }
        if (spec.errorsAsCallbacks) {
          const detail = res.status === 401 ? unauthorizedHint() : body;
          options.onError?.(new Error(`Request failed with status ${res.status}: ${detail}`));
          return finish();
        }
        const parts = [text.shown + text.waiting];
        text.waiting = "";
        if (res.status === 401) parts.push(unauthorizedHint());
        const json = tryParseJson(body);
        if (json.ok) body = formatErrorBlock(json.value);
        if (body) parts.push(body);
        text.shown = parts.filter((p) => p.length > 0).join("\n\n");
        return finish();
      }
    },
    onmessage(msg) {
      if (msg.data === "[DONE]" || finished) return finish();
      if (!msg.data.trim()) return;
      try {
        const delta = spec.readEvent(JSON.parse(msg.data));
        if (delta) text.waiting += delta;
      } catch (e) {
        console.error("[Request] parse error", msg.data, e);
        if (spec.errorsAsCallbacks) options.onError?.(new Error("Failed to parse response: " + msg.data));
      }
    },
    onclose() {
      finish();
    },
    onerror(e) {
      clearTimeout(timer);
      if (!finished && !failed) {
        failed = true;
        flushWaiting(text, options.onUpdate);
        options.onError?.(e instanceof Error ? e : new Error(String(e)));
      }
      throw e;
    },
  }).catch(() => {
    /* reported through onerror */
  });
}
