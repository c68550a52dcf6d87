// The chat screen's decisions, kept apart from React so they can be checked directly.
import type { SubmitKey } from "../../foundation/config";
import { chatPageSize } from "../../foundation/constants";
import type { ModelEntry } from "../../foundation/models";
import { getMessageText } from "../../foundation/utils";
import type { Conversation, ConversationMessage } from "../../store/records";
import type { AttachedDocument } from "../documents";

// ---------------------------------------------------------------------------
// Submit keys

export interface KeyLike {
  key: string;
  keyCode?: number;
  altKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
}

/** Whether this key press sends with the configured submit key; never while an input method composes. */
export function isSubmitKey(e: KeyLike, submitKey: SubmitKey, composing: boolean): boolean {
  if (e.key !== "Enter" || e.keyCode === 229 || e.isComposing || composing) return false;
  switch (submitKey) {
    case "Enter":
      return !e.altKey && !e.ctrlKey && !e.shiftKey && !e.metaKey;
    case "Ctrl + Enter":
      return e.ctrlKey;
    case "Shift + Enter":
      return e.shiftKey;
    case "Alt + Enter":
      return e.altKey;
    case "Meta + Enter":
      return e.metaKey;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Colon commands and prompt search

export const CHAT_COMMANDS = ["new", "newm", "prev", "next", "clear", "fork", "del"] as const;
export type ChatCommand = (typeof CHAT_COMMANDS)[number];

function stripColon(text: string): string {
  return text.startsWith(":") || text.startsWith("：") ? text.slice(1) : text;
}

/** The command a submitted text names exactly, with or without one leading colon. */
export function matchChatCommand(text: string): ChatCommand | undefined {
  const rest = stripColon(text);
  return (CHAT_COMMANDS as readonly string[]).includes(rest) ? (rest as ChatCommand) : undefined;
}

/** Commands whose names start with the text after the colon. */
export function searchChatCommands(text: string): ChatCommand[] {
  const rest = stripColon(text);
  return CHAT_COMMANDS.filter((c) => c.startsWith(rest));
}

export type HintRequest = { kind: "none" } | { kind: "commands"; text: string } | { kind: "prompts"; query: string };

/** What the hints above the input show for this input. */
export function hintRequestFor(input: string, disablePromptHint: boolean): HintRequest {
  const trimmed = input.trim();
  if (trimmed.length === 0) return { kind: "none" };
  if (input.startsWith(":") || input.startsWith("：")) return { kind: "commands", text: input };
  if (!disablePromptHint && input.startsWith("/") && trimmed.length < 30) return { kind: "prompts", query: input.slice(1) };
  return { kind: "none" };
}

// ---------------------------------------------------------------------------
// Attachments

export const MAX_IMAGES = 3;

/** Appends new image addresses, keeping the first three of the whole list. */
export function appendImages(current: readonly string[], added: readonly string[]): string[] {
  return [...current, ...added].slice(0, MAX_IMAGES);
}

export const DOCUMENTS_ONLY_TEXT = "请分析以上文件";
const DOCUMENTS_PREAMBLE =
  "以下是用户上传的多份参考文件。请分别识别每份文件的来源；如果用户要求对比、引用、逐份分析或合规审查，请按文件名称分别处理，不要混淆来源。";

/** The text shown in the conversation and the text the model receives for a message with documents. */
export function documentTexts(text: string, docs: readonly AttachedDocument[]): { visible: string; model: string } {
  const question = text.trim().length === 0 ? DOCUMENTS_ONLY_TEXT : text;
  const blocks = docs.map((d, i) => [`【文件 ${i + 1}：${d.name}】`, `类型：${d.type.toUpperCase()}`, d.text].join("\n\n"));
  const model = [DOCUMENTS_PREAMBLE, ...blocks, "---", `用户问题：${question}`].join("\n\n");
  const lines = docs.map((d, i) => `${i + 1}. ${d.name}（${d.type.toUpperCase()}，${d.text.length} 字）`);
  const visible = [question, "", `已上传 ${docs.length} 份文件：`, ...lines].join("\n");
  return { visible, model };
}

// ---------------------------------------------------------------------------
// Model alignment

export type ModelChoice = Pick<ModelEntry, "name" | "displayName" | "provider" | "isDefault">;

export type Alignment =
  | { kind: "keep" }
  | { kind: "bind"; model: ModelChoice }
  | { kind: "fallback"; model: ModelChoice };

const shownName = (m: ModelChoice) => m.displayName || m.name;
const sameModel = (m: ModelChoice, model: string, provider: string | undefined) =>
  m.name === model && (!provider || m.provider?.providerName === provider);

/**
 * Binds a mask to the model named like it ("内审" masks to the first "内审" model), or replaces a
 * model that is no longer offered by its closest available match.
 */
export function alignModel(
  available: readonly ModelChoice[],
  model: string,
  provider: string | undefined,
  maskName: string,
): Alignment {
  const bound = maskName.includes("内审")
    ? available.find((m) => shownName(m).includes("内审"))
    : available.find((m) => shownName(m) === maskName);
  if (bound && !sameModel(bound, model, provider)) return { kind: "bind", model: bound };
  if (available.length === 0 || available.some((m) => sameModel(m, model, provider))) return { kind: "keep" };
  const fallback =
    available.find((m) => shownName(m) === model) ??
    (model.includes("内审") ? available.find((m) => shownName(m).includes("内审")) : undefined) ??
    (model.includes("国企助手") ? available.find((m) => shownName(m).includes("国企助手")) : undefined) ??
    available.find((m) => m.isDefault) ??
    available[0];
  return { kind: "fallback", model: fallback };
}

/** The name a model toast shows: the display name for ByteDance models, else the name. */
export function toastModelName(m: ModelChoice): string {
  return m.provider?.providerName === "ByteDance" ? shownName(m) : m.name;
}

// ---------------------------------------------------------------------------
// Render window

/** How many messages after the render index are drawn. */
export const RENDER_SPAN = chatPageSize * 3;

/** Messages at the end of the window in the list's first frame; the older ones of the window are added right after. */
export const OPEN_AT_ONCE = 5;

export function clampRenderIndex(index: number, total: number): number {
  return Math.max(0, Math.min(index, total - chatPageSize));
}

export function initialRenderIndex(total: number): number {
  return Math.max(0, total - chatPageSize);
}

export function renderSlice(index: number, total: number): [number, number] {
  const start = Math.max(0, Math.min(index, total));
  return [start, Math.min(start + RENDER_SPAN, total)];
}

export interface ScrollBox {
  scrollTop: number;
  clientHeight: number;
  scrollHeight: number;
}

/** Edges of the list: near the top or bottom (within a view height), and at the very end. */
export function scrollEdges(box: ScrollBox, narrow: boolean) {
  const bottom = box.scrollTop + box.clientHeight;
  return {
    top: box.scrollTop <= box.clientHeight,
    bottom: bottom >= box.scrollHeight - box.clientHeight,
    hitBottom: bottom >= box.scrollHeight - (narrow ? 4 : 10),
  };
}

/** The render index after a scroll: back a page at the top edge, forward a page at the bottom edge. */
export function nextRenderIndex(index: number, total: number, edges: { top: boolean; bottom: boolean }): number {
  if (edges.top && !edges.bottom) return clampRenderIndex(index - chatPageSize, total);
  if (edges.bottom) return clampRenderIndex(index + chatPageSize, total);
  return index;
}

// ---------------------------------------------------------------------------
// Messages

/** Messages a reopened conversation must not keep streaming: errors and replies older than the limit. */
export function closeStaleMessages(
  messages: readonly ConversationMessage[],
  now: number,
  limitMs: number,
  emptyError: string,
  running: (id: string) => boolean = () => false,
): ConversationMessage[] | undefined {
  let changed = false;
  const out = messages.map((m) => {
    if (!m.streaming) return m;
    const at = Date.parse(m.date);
    const stale = m.isError || (Number.isFinite(at) ? now - at > limitMs : !running(m.id));
    if (!stale) return m;
    changed = true;
    const empty = getMessageText(m as never).length === 0;
    return empty ? { ...m, streaming: false, isError: true, content: emptyError } : { ...m, streaming: false };
  });
  return changed ? out : undefined;
}

/** Ids of the user message to resend and the reply after it, for a retry of the message with this id. */
export function retryPair(
  messages: readonly ConversationMessage[],
  id: string,
): { user?: ConversationMessage; bot?: ConversationMessage } | undefined {
  const at = messages.findIndex((m) => m.id === id);
  if (at < 0) return undefined;
  const target = messages[at];
  if (target.role === "user") {
    const bot = messages.slice(at + 1).find((m) => m.role === "assistant");
    return { user: target, bot };
  }
  for (let i = at; i >= 0; i--) if (messages[i].role === "user") return { user: messages[i], bot: target };
  return { bot: target };
}

/** The content of an edited message: plain text, or one text part and its images. */
export function editedContent(message: ConversationMessage, text: string): ConversationMessage["content"] {
  if (typeof message.content === "string") return text;
  const images = message.content.filter((p) => p.type === "image_url");
  return images.length === 0 ? text : [{ type: "text", text }, ...images];
}

// ---------------------------------------------------------------------------
// Conversation search

export interface SearchResult {
  index: number;
  topic: string;
  text: string;
}

const EXCERPT_RADIUS = 35;

/** Every case-insensitive occurrence in every text message, with 35 characters either side. */
export function searchConversations(sessions: readonly Conversation[], query: string): SearchResult[] {
  const needle = query.toLowerCase();
  if (needle.length === 0) return [];
  const results: SearchResult[] = [];
  sessions.forEach((session, index) => {
    const excerpts: string[] = [];
    for (const m of session.messages) {
      if (typeof m.content !== "string") continue;
      const hay = m.content.toLowerCase();
      let from = 0;
      for (;;) {
        const at = hay.indexOf(needle, from);
        if (at < 0) break;
        excerpts.push(m.content.slice(Math.max(0, at - EXCERPT_RADIUS), Math.min(m.content.length, at + needle.length + EXCERPT_RADIUS)));
        from = at + needle.length;
      }
    }
    if (excerpts.length > 0) results.push({ index, topic: session.topic, text: excerpts.join("... ") });
  });
  return results.sort((a, b) => b.text.length - a.text.length);
}
