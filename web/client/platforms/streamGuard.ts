// Errors that a service reports inside a stream that has already begun: an
// error event, a prompt or answer blocked by the service's safety rules, an
// error status inside the event data. The chunk parsers of the adapters throw a
// `StreamError` for them; the guard of the call stops the stream, shows the
// partial text and reports the error once through onError. The guard also keeps
// every call to one ending (onFinish or onError, once) and keeps raw event-stream
// text out of the reply.
import { unauthorizedHint } from "../deps";
import { emptyReplyText, formatErrorBlock, tryParseJson } from "../format";
import type { ChatCallOptions, ChatResponse, ReasoningChunk, ToolCall } from "../types";

export class StreamError extends Error {
  /** Reply text the service sent with the error (shown before the error block). */
  readonly text: string;
  constructor(message: string, text = "") {
    super(message);
    this.name = "StreamError";
    this.text = text;
  }
}

const EVENT_STREAM_LINE = /(^|\n)(?:data|event|id|retry):|(^|\n):[^\n]*\n/;

/** The payloads of the data events of an event-stream body ("[DONE]" skipped). */
export function eventData(body: string): string[] {
  const out: string[] = [];
  for (const line of body.split(/\r?\n/)) {
    if (!line.startsWith("data:")) continue;
    const data = line.slice(5).trim();
    if (data && data !== "[DONE]") out.push(data);
  }
  return out;
}

/** What an adapter reads in one event: its text, and the error it reports. */
export interface EventReading {
  text: string;
  error?: string;
}
export type EventReader = (data: string) => EventReading;

/** The service's own message in a reply or an error event. */
export function serviceMessage(json: any): string | undefined {
  if (!json || typeof json !== "object") return undefined;
  const candidates = [json.error?.message, json.message, typeof json.error === "string" ? json.error : undefined];
  for (const m of candidates) if (typeof m === "string" && m.trim()) return m;
  return undefined;
}

function isSuccess(status: number | undefined): boolean {
  return status === undefined || status === 0 || (status >= 200 && status < 300);
}

/**
 * Replaces an event-stream body at the end of a reply text (a stream that was
 * not read as one, e.g. under a wrong content type) by what it says: the text
 * and the error its adapter reads in its events (`read`), else the service's
 * message, else for a success the empty-reply text.
 */
export function cleanEventStreamReply(
  text: string,
  status: number | undefined,
  read: EventReader = () => ({ text: "" }),
): string {
  const m = EVENT_STREAM_LINE.exec(text);
  if (!m) return text;
  const prefix = text.slice(0, m.index).trimEnd();
  const events = eventData(text.slice(m.index));
  let said = "";
  let error: string | undefined;
  for (const data of events) {
    const reading = read(data);
    said += reading.text;
    if (reading.error) {
      error = reading.error;
      break;
    }
  }
  const last = events.at(-1) ?? "";
  const json = tryParseJson(last);
  const message = error ?? (said ? undefined : json.ok ? serviceMessage(json.value) : undefined);
  let note = "";
  if (message) note = "⚠️ " + message;
  else if (!said && !isSuccess(status) && last) note = json.ok ? formatErrorBlock(json.value) : last;
  const out = [prefix, said, note].filter((p) => p.length > 0).join("\n\n");
  return out.length > 0 ? out : emptyReplyText(status);
}

function reading(read: () => unknown): EventReading {
  try {
    const r = read();
    return { text: typeof r === "string" ? r : ((r as ReasoningChunk | undefined)?.content ?? "") };
  } catch (e) {
    return e instanceof StreamError ? { text: e.text, error: e.message } : { text: "" };
  }
}

export interface CallGuard {
  /** The call's options with one ending and clean reply text. */
  options: ChatCallOptions;
  /** A chunk parser whose `StreamError` ends the call. */
  guard<P extends (text: string, runTools: ToolCall[]) => string | ReasoningChunk | undefined | void>(parse: P): P;
  /** An event reader of the own stream loop whose `StreamError` ends the call. */
  guardEvent(read: (json: any) => string | undefined): (json: any) => string | undefined;
}

function producedText(result: unknown): boolean {
  if (typeof result === "string") return result.length > 0;
  if (result && typeof result === "object") return !!(result as ReasoningChunk).content;
  return false;
}

export function guardCall(options: ChatCallOptions, controller: AbortController): CallGuard {
  let done = false;
  let produced = false;
  let shown = "";
  let failure: StreamError | undefined;
  /** What the stream loop reported as it stopped after a failure. */
  let stopped: { text: string; response: ChatResponse } | undefined;
  /** Reads one event's data with the adapter's own reader. */
  let readEvent: EventReader = () => ({ text: "" });

  const show = (full: string) => {
    if (full === shown) return;
    const piece = full.startsWith(shown) ? full.slice(shown.length) : full;
    shown = full;
    options.onUpdate?.(full, piece);
  };

  const deliverError = (error: Error, text: string | undefined) => {
    if (done) return;
    done = true;
    if (text !== undefined) show(text);
    options.onError?.(error);
  };

  const fail = (error: StreamError) => {
    if (done || failure) return;
    failure = error;
    // The stream loops finish synchronously on abort; that finish is caught below.
    if (!controller.signal.aborted) controller.abort();
    const partial = produced && stopped ? stopped.text : produced ? shown : "";
    const status = stopped?.response.status;
    if (!isSuccess(status)) {
      // An error event in an error response: the HTTP failure shown as reply text.
      done = true;
      const parts = [partial, status === 401 ? unauthorizedHint() : "", "⚠️ " + error.message];
      options.onFinish(parts.filter((p) => p.length > 0).join("\n\n"), stopped!.response);
      return;
    }
    deliverError(error, partial + error.text);
  };

  const guarded: ChatCallOptions = {
    ...options,
    onUpdate: (message, chunk) => {
      if (done || failure) return;
      shown = message;
      options.onUpdate?.(message, chunk);
    },
    onFinish: (text, response) => {
      if (done) return;
      if (failure) {
        stopped = { text, response };
        return;
      }
      done = true;
      const status = (response as { status?: number })?.status;
      const clean = !produced || !isSuccess(status) ? cleanEventStreamReply(text, status, readEvent) : text;
      options.onFinish(clean, response);
    },
    onError: (error) => {
      if (done || failure) return;
      // Stop reading, and take the text the loop had when it stopped.
      failure = error instanceof StreamError ? error : new StreamError(error.message);
      if (!controller.signal.aborted) controller.abort();
      deliverError(error, stopped && produced ? stopped.text : undefined);
    },
  };

  return {
    options: guarded,
    guard: (<P extends (text: string, runTools: ToolCall[]) => unknown>(parse: P) => {
      readEvent = (data) => reading(() => parse(data, []));
      return ((text: string, runTools: ToolCall[]) => {
        if (done || failure) return undefined;
        try {
          const result = parse(text, runTools);
          if (producedText(result)) produced = true;
          return result;
        } catch (e) {
          if (!(e instanceof StreamError)) throw e;
          fail(e);
          return undefined;
        }
      }) as unknown as P;
    }) as CallGuard["guard"],
    guardEvent: (read) => {
      readEvent = (data) => reading(() => read(JSON.parse(data)));
      return (json) => {
        if (done || failure) return undefined;
        try {
          const text = read(json);
          if (text) produced = true;
          return text;
        } catch (e) {
          if (!(e instanceof StreamError)) throw e;
          fail(e);
          return undefined;
        }
      };
    },
  };
}
