// Drives a chat call to its end and records what the caller saw.
import type { ChatCallOptions, ChatResponse, ToolCall } from "../types";

export interface ChatOutcome {
  text: string;
  response: ChatResponse;
  updates: string[];
  errors: Error[];
  finishes: number;
  before: ToolCall[];
  after: ToolCall[];
  controller?: AbortController;
}

type Callbacks = Pick<
  ChatCallOptions,
  "onUpdate" | "onFinish" | "onError" | "onBeforeTool" | "onAfterTool" | "onController"
>;

/**
 * Starts a call with the given callbacks and resolves after onFinish or onError,
 * waiting `settleMs` more to catch a second ending.
 */
export function runChat(
  start: (cb: Callbacks) => void | Promise<void>,
  settleMs = 80,
): Promise<ChatOutcome> {
  return new Promise((resolve, reject) => {
    const out: Partial<ChatOutcome> & { updates: string[]; errors: Error[]; before: ToolCall[]; after: ToolCall[] } = {
      updates: [],
      errors: [],
      before: [],
      after: [],
      finishes: 0,
    };
    const cb: Callbacks = {
      onUpdate: (msg) => out.updates.push(msg),
      onFinish: (text, response) => {
        out.finishes = (out.finishes ?? 0) + 1;
        if (out.finishes === 1) {
          out.text = text;
          out.response = response;
          setTimeout(() => resolve(out as ChatOutcome), settleMs);
        }
      },
      // A call that ends with an error resolves too: its text is the last update.
      onError: (e) => {
        out.errors.push(e);
        if (out.errors.length === 1 && !out.finishes) {
          out.text = out.updates.at(-1) ?? "";
          setTimeout(() => resolve(out as ChatOutcome), settleMs);
        }
      },
      onBeforeTool: (t) => out.before.push(t),
      onAfterTool: (t) => out.after.push(t),
      onController: (c) => (out.controller = c),
    };
    Promise.resolve(start(cb)).catch(reject);
  });
}
