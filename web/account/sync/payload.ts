// What the backend provider sends and what it makes of a pull: conversation
// records, the change filter, the configuration size guard, and the pulled
// records turned back into conversations.

import { StoreName } from "../../foundation/constants";
import type { AppState } from "../../foundation/persist";
import { createEmptyMask, type Conversation, type ConversationMessage, type Mask } from "../../store/records";
import type { SyncPushPayload } from "../api/sync";

/** Topic of a pulled conversation that has none. */
export const PULLED_DEFAULT_TOPIC = "新的聊天";

/** Size limits of the configuration entries of a push, in bytes of UTF-8 JSON. */
export const CONFIG_SIZE_LIMITS: Record<string, number> = {
  [StoreName.Config]: 524288,
  [StoreName.Mask]: 524288,
  [StoreName.Prompt]: 524288,
  [StoreName.FormFill]: 786432,
};

export interface MessageRecord {
  id: string;
  role: string;
  content: string;
  model: string;
  date: string;
}

export interface ConversationRecord {
  id: string;
  topic: string;
  maskConfig: Record<string, unknown>;
  memoryPrompt: string;
  lastUpdate: number;
  messages: MessageRecord[];
  /** Ids of the conversation's messages removed on a device; absent when there are none. */
  deletedMessageIds?: string[];
}

export interface PullResult {
  syncTime?: number;
  conversations?: unknown[];
  deletedConversationIds?: unknown[];
}

type Rec = Record<string, unknown>;

/** Message content as plain text: text parts joined, pictures and other parts dropped. */
export function plainContent(content: unknown): string {
  if (typeof content === "string") return content;
  if (Array.isArray(content)) {
    return content.map((p) => (p && typeof (p as Rec).text === "string" ? ((p as Rec).text as string) : "")).join("");
  }
  if (content === undefined || content === null) return "";
  return typeof content === "object" ? JSON.stringify(content) : String(content);
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const isObject = (v: unknown): v is Rec => !!v && typeof v === "object" && !Array.isArray(v);
const stringIds = (v: unknown): string[] => (Array.isArray(v) ? v.filter((id): id is string => typeof id === "string") : []);

function messageRecord(m: Rec, nowIso: string): MessageRecord {
  return {
    id: String(m.id ?? ""),
    role: text(m.role),
    content: plainContent(m.content),
    model: text(m.model),
    date: text(m.date) || nowIso,
  };
}

export function conversationRecord(session: Rec, now = Date.now()): ConversationRecord {
  const nowIso = new Date(now).toISOString();
  const record: ConversationRecord = {
    id: String(session.id),
    topic: text(session.topic),
    maskConfig: isObject(session.mask) ? session.mask : {},
    memoryPrompt: text(session.memoryPrompt),
    lastUpdate: typeof session.lastUpdate === "number" ? session.lastUpdate : now,
    messages: ((session.messages as Rec[] | undefined) ?? []).map((m) => messageRecord(m, nowIso)),
  };
  const deleted = stringIds(session.deletedMessageIds);
  if (deleted.length > 0) record.deletedMessageIds = deleted;
  return record;
}

/** A session goes when it, or one of its messages, changed at or after the stamp; every one when it is 0. */
export function changedSince(session: Rec, lastSyncTime: number): boolean {
  if (lastSyncTime <= 0) return true;
  const lastUpdate = typeof session.lastUpdate === "number" ? session.lastUpdate : 0;
  if (lastUpdate >= lastSyncTime) return true;
  return ((session.messages as Rec[] | undefined) ?? []).some((m) => {
    const t = new Date(m.date as string).getTime();
    return !Number.isNaN(t) && t >= lastSyncTime;
  });
}

/** Size of an entry's JSON text in UTF-8 bytes; unlimited when it cannot be serialised. */
export function jsonSize(value: unknown): number {
  try {
    const json = JSON.stringify(value);
    return json === undefined ? Infinity : new TextEncoder().encode(json).length;
  } catch {
    return Infinity;
  }
}

function isEmptyEntry(value: unknown): boolean {
  if (value === undefined || value === null) return true;
  if (isObject(value)) return Object.keys(value).length === 0;
  return false;
}

/** The configuration entries of a push, each within its limit; oversized ones are left out with a warning. */
export function configEntries(state: AppState): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, limit] of Object.entries(CONFIG_SIZE_LIMITS)) {
    const value = state[key as keyof AppState];
    if (isEmptyEntry(value)) continue;
    const size = jsonSize(value);
    if (size > limit) {
      console.warn(`[BackendSync] skip oversized config ${key}: ${Math.round(size / 1024)}KB`);
      continue;
    }
    out[key] = value;
  }
  return out;
}

/** The body of a push built from a snapshot of the local app state. */
export function buildPushPayload(state: AppState, lastSyncTime: number, now = Date.now()): SyncPushPayload {
  const chat = (state[StoreName.Chat] ?? {}) as Rec;
  const sessions = (chat.sessions as Rec[] | undefined) ?? [];
  return {
    conversations: sessions.filter((s) => changedSince(s, lastSyncTime)).map((s) => conversationRecord(s, now)),
    configs: configEntries(state),
    lastSyncTime: lastSyncTime || 0,
    deletedConversationIds: stringIds(chat.deletedSessionIds),
  };
}

function pulledMask(maskConfig: unknown): Mask {
  const empty = { ...createEmptyMask(), modelConfig: {} } as unknown as Mask;
  return isObject(maskConfig) && Object.keys(maskConfig).length > 0 ? ({ ...empty, ...maskConfig } as Mask) : empty;
}

/** A pulled conversation record as a conversation of the chat store. */
export function pulledConversation(record: Rec, now = Date.now()): Conversation {
  const nowIso = new Date(now).toISOString();
  const messages = ((record.messages as Rec[] | undefined) ?? []).map(
    (m): ConversationMessage => ({
      id: String(m.id ?? ""),
      role: text(m.role) as ConversationMessage["role"],
      content: plainContent(m.content),
      model: text(m.model),
      date: text(m.date) || nowIso,
      tools: [],
      audio_url: "",
    }),
  );
  const conversation: Conversation = {
    id: String(record.id),
    topic: text(record.topic) || PULLED_DEFAULT_TOPIC,
    memoryPrompt: text(record.memoryPrompt),
    messages,
    stat: { tokenCount: 0, wordCount: 0, charCount: 0 },
    lastUpdate: typeof record.lastUpdate === "number" ? record.lastUpdate : now,
    lastSummarizeIndex: 0,
    mask: pulledMask(record.maskConfig),
  };
  const deleted = stringIds(record.deletedMessageIds);
  if (deleted.length > 0) conversation.deletedMessageIds = deleted;
  return conversation;
}

/**
 * The remote map a pull stands for: the chat store alone, with the pulled
 * conversations and the ids of conversations deleted on other devices.
 */
export function pullToRemoteState(pull: PullResult, now = Date.now()): AppState {
  const conversations = Array.isArray(pull.conversations) ? pull.conversations.filter(isObject) : [];
  const deleted = stringIds(pull.deletedConversationIds);
  return {
    [StoreName.Chat]: {
      sessions: conversations.filter((c) => c.id !== undefined && c.id !== null).map((c) => pulledConversation(c, now)),
      deletedSessionIds: deleted,
    },
  };
}
