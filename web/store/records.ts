// Records of the conversation layer: messages, conversations and the masks
// every conversation carries a copy of, with their constructors and the
// token estimate used for context budgets.
import { nanoid } from "nanoid";
import type { ContentPart, ToolCall } from "../client/types";
import { useAppConfig, type ModelSettings } from "../foundation/config";
import { activeLanguage, strings, type LangCode } from "../foundation/i18n";
import { getMessageText } from "../foundation/utils";

export type MessageRole = "user" | "assistant" | "system";

export interface ConversationMessage {
  id: string;
  /** Creation time in the user's locale. */
  date: string;
  role: MessageRole;
  content: string | ContentPart[];
  /** True while the reply is arriving. */
  streaming?: boolean;
  /** Part of a failed turn: left out of context and summaries. */
  isError?: boolean;
  /** Model of a bot message. */
  model?: string;
  /** Tool calls of a bot message with their results. */
  tools?: ToolCall[];
  /** The user message carries an MCP tool result. */
  isMcpResponse?: boolean;
  audio_url?: string;
}

export interface ConversationStat {
  tokenCount: number;
  wordCount: number;
  charCount: number;
}

export interface Mask {
  id: string | number;
  avatar: string;
  name: string;
  hideContext?: boolean;
  context: ConversationMessage[];
  syncGlobalConfig: boolean;
  modelConfig: ModelSettings;
  lang: LangCode;
  builtin: boolean;
  createdAt: number;
  plugin: string[];
  enableArtifacts?: boolean;
  enableCodeFold?: boolean;
}

export interface Conversation {
  id: string;
  topic: string;
  memoryPrompt: string;
  messages: ConversationMessage[];
  stat: ConversationStat;
  /** Time of the last new reply, ms. */
  lastUpdate: number;
  /** Number of messages covered by memoryPrompt. */
  lastSummarizeIndex: number;
  /** Messages before this index are not sent as context. */
  clearContextIndex?: number;
  /** Ids of messages removed on this device (delete, retry): a synchronisation never brings them back. */
  deletedMessageIds?: string[];
  mask: Mask;
}

/**
 * Removes messages from a conversation and remembers their ids as deleted. A
 * removal stamps the conversation as changed, so the next push carries it with
 * its deleted ids to the account's other devices.
 */
export function removeMessages(session: Conversation, ids: Iterable<string | undefined>): void {
  const drop = new Set([...ids].filter((id): id is string => typeof id === "string"));
  if (drop.size === 0) return;
  const kept = session.messages.filter((m) => !drop.has(m.id));
  const known = new Set(session.deletedMessageIds ?? []);
  const added = [...drop].filter((id) => !known.has(id));
  if (kept.length === session.messages.length && added.length === 0) return;
  session.messages = kept;
  if (added.length > 0) session.deletedMessageIds = [...(session.deletedMessageIds ?? []), ...added];
  session.lastUpdate = Date.now();
}

/** The default topic of a conversation, fixed in the language active when the page loaded. */
export const DEFAULT_TOPIC: string = strings.Store.DefaultTopic;

/** Plugin id of the enterprise knowledge search. */
export const ENTERPRISE_SEARCH_PLUGIN = "mcp_search_enterprise_database";

export function newId(): string {
  return nanoid();
}

export function localeDateTime(at: Date = new Date()): string {
  return at.toLocaleString();
}

export function makeMessage(fields: Partial<ConversationMessage> = {}): ConversationMessage {
  return {
    id: newId(),
    date: localeDateTime(),
    role: "user",
    content: "",
    ...fields,
  };
}

/** The greeting shown in an empty conversation. */
export const botGreeting: ConversationMessage = makeMessage({
  role: "assistant",
  content: strings.Store.BotHello,
});

/** A new empty mask: a copy of the global model configuration, no context, no tools. */
export function createEmptyMask(): Mask {
  return {
    id: newId(),
    avatar: "gpt-bot",
    name: DEFAULT_TOPIC,
    context: [],
    syncGlobalConfig: true,
    modelConfig: JSON.parse(JSON.stringify(useAppConfig.getState().modelConfig)) as ModelSettings,
    lang: activeLanguage(),
    builtin: false,
    createdAt: Date.now(),
    plugin: [],
  };
}

export function makeEmptySession(): Conversation {
  return {
    id: newId(),
    topic: DEFAULT_TOPIC,
    memoryPrompt: "",
    messages: [],
    stat: { tokenCount: 0, wordCount: 0, charCount: 0 },
    lastUpdate: Date.now(),
    lastSummarizeIndex: 0,
    mask: createEmptyMask(),
  };
}

/**
 * Rough token count of a text: a quarter per ASCII letter (codes 65-122),
 * half per other ASCII character, one and a half per anything else.
 */
export function estimateTokens(text: string): number {
  let total = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code >= 65 && code <= 122) total += 0.25;
    else if (code < 128) total += 0.5;
    else total += 1.5;
  }
  return total;
}

export function estimateMessagesTokens(messages: readonly Pick<ConversationMessage, "content">[]): number {
  return messages.reduce((sum, m) => sum + estimateTokens(getMessageText(m as never)), 0);
}
