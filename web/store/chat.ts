// The conversations of the active account and the conversation turn: input
// template, context within the token budget, streaming into the bot message,
// tool calls, titles and the running summary ("memory").
import { getModelClient } from "../client/api";
import { controllerPool } from "../client/controller";
import { formatErrorBlock } from "../client/format";
import type { ConversationProvider } from "../client/session";
import type { ChatResponse, ContentPart, ModelRequestMessage, ToolCall } from "../client/types";
import { useAccessStore } from "../foundation/access";
import { useAppConfig, type ModelSettings } from "../foundation/config";
import {
  StoreName,
  builtinModels,
  cutoffForModel,
  defaultInputTemplate,
  geminiSummaryModel,
  mcpSystemTemplate,
  mcpToolsTemplate,
  summaryModel,
  systemPromptTemplate,
} from "../foundation/constants";
import { activeLanguage, strings } from "../foundation/i18n";
import { buildModelTable } from "../foundation/models";
import { flushPersistWrites, keyValueStorage, makePersistedStore } from "../foundation/persist";
import { cleanTopic, getMessageText } from "../foundation/utils";
import { getMcpBridge, isMcpEnabled, showToast, triggerSync } from "./hooks";
import {
  DEFAULT_TOPIC,
  ENTERPRISE_SEARCH_PLUGIN,
  estimateMessagesTokens,
  estimateTokens,
  localeDateTime,
  makeEmptySession,
  makeMessage,
  newId,
  type Conversation,
  type ConversationMessage,
  type Mask,
} from "./records";

export const CHAT_STORE_VERSION = 3.4;

/** Added to the system prompt when the enterprise knowledge search is on. */
export const ENTERPRISE_SEARCH_HINT =
  "\n\n当用户的问题涉及国企政策、财务报表、合同、城投研究、财政部文件等内部资料时，优先考虑调用 search_enterprise_database 工具；普通闲聊或通用问题不要调用。";

/** The memory message: a system message without a date (and without an id of its own). */
export type MemoryMessage = ConversationMessage & { date: "" };


export interface ChatState {
  sessions: Conversation[];
  currentSessionIndex: number;
  lastInput: string;
  deletedSessionIds: string[];
}

function initialChatState(): ChatState {
  return { sessions: [makeEmptySession()], currentSessionIndex: 0, lastInput: "", deletedSessionIds: [] };
}

function replaceAll(text: string, from: string, to: string): string {
  return text.split(from).join(to);
}

/** The input as the model receives it: the template with its placeholders filled. */
export function applyInputTemplate(input: string, modelConfig: Pick<ModelSettings, "model" | "template">): string {
  const entry = builtinModels.find((m) => m.name === modelConfig.model);
  const values: Record<string, string> = {
    ServiceProvider: entry?.provider?.providerName ?? "OpenAI",
    cutoff: cutoffForModel(modelConfig.model),
    model: modelConfig.model,
    time: new Date().toString(),
    lang: activeLanguage(),
    input,
  };
  let output = modelConfig.template || defaultInputTemplate;
  if (input.startsWith(output)) output = "";
  const inputVar = "{{input}}";
  if (!output.includes(inputVar)) output += "\n" + inputVar;
  for (const [name, value] of Object.entries(values)) {
    output = replaceAll(output, `{{${name}}}`, value);
  }
  return output;
}

async function mcpSystemPrompt(): Promise<string> {
  const bridge = getMcpBridge();
  if (!bridge) return "";
  try {
    const clients = await bridge.clientTools();
    const blocks = clients
      .filter((c) => c.tools)
      .map((c) =>
        replaceAll(
          replaceAll(mcpToolsTemplate, "{{ clientId }}", c.clientId),
          "{{ tools }}",
          JSON.stringify(c.tools, null, 2),
        ),
      )
      .join("\n");
    return replaceAll(mcpSystemTemplate, "{{ MCP_TOOLS }}", blocks);
  } catch (e) {
    console.error("[MCP] failed to list tools", e);
    return "";
  }
}

/** Model and provider of title and summary requests for a conversation's settings. */
export function summaryModelFor(modelConfig: ModelSettings): [string, string] {
  if (modelConfig.compressModel) return [modelConfig.compressModel, modelConfig.compressProviderName];
  const model = modelConfig.model;
  if (model.startsWith("gpt") || model.startsWith("chatgpt")) {
    const config = useAppConfig.getState();
    const access = useAccessStore.getState() as unknown as { customModels?: string; defaultModel?: string };
    const table = buildModelTable(
      config.models,
      [config.customModels, access.customModels].filter(Boolean).join(","),
      access.defaultModel ?? "",
    );
    const entry = table.find((m) => m.name === summaryModel && m.available);
    if (entry?.provider) return [entry.name, entry.provider.providerName];
  }
  if (model.startsWith("gemini")) return [geminiSummaryModel, "Google"];
  return [model, modelConfig.providerName];
}

function toRequest(m: { role: string; content: string | ContentPart[] }): ModelRequestMessage {
  return { role: m.role as ModelRequestMessage["role"], content: m.content };
}

function statusOf(response: ChatResponse | undefined): number | undefined {
  return (response as { status?: number } | undefined)?.status;
}

function clampIndex(index: number, count: number): number {
  if (!Number.isInteger(index) || index < 0) return 0;
  return Math.min(index, Math.max(0, count - 1));
}

/** Upgrades a stored chat state of an older version step by step. */
export function migrateChatState(persistedState: unknown, version: number): ChatState {
  const state = JSON.parse(JSON.stringify(persistedState ?? {})) as ChatState & Record<string, unknown>;
  state.sessions = Array.isArray(state.sessions) ? state.sessions : [];
  const config = useAppConfig.getState().modelConfig;

  if (version < 2) {
    state.sessions = state.sessions.map((old) => {
      const session = makeEmptySession();
      session.topic = old.topic ?? session.topic;
      session.messages = Array.isArray(old.messages) ? old.messages : [];
      session.mask.modelConfig.sendMemory = true;
      session.mask.modelConfig.historyMessageCount = 4;
      session.mask.modelConfig.compressMessageLengthThreshold = 1000;
      return session;
    });
  }
  if (version < 3) {
    for (const s of state.sessions) {
      s.id = newId();
      for (const m of s.messages ?? []) m.id = newId();
    }
  }
  if (version < 3.1) {
    for (const s of state.sessions) {
      const mc = s.mask?.modelConfig as Partial<ModelSettings> | undefined;
      if (mc && mc.enableInjectSystemPrompts === undefined) mc.enableInjectSystemPrompts = config.enableInjectSystemPrompts;
    }
  }
  if (version < 3.2) {
    for (const s of state.sessions) {
      if (!s.mask?.modelConfig) continue;
      s.mask.modelConfig.compressModel = config.compressModel;
      s.mask.modelConfig.compressProviderName = config.compressProviderName;
    }
  }
  if (version < 3.3) {
    for (const s of state.sessions) {
      if (!s.mask?.modelConfig) continue;
      s.mask.modelConfig.compressModel = "";
      s.mask.modelConfig.compressProviderName = "";
    }
  }
  if (version < 3.4) {
    for (const s of state.sessions) {
      for (const m of s.messages ?? []) {
        if (m.streaming) m.streaming = false;
      }
    }
  }
  return state;
}

export const useChatStore = makePersistedStore(initialChatState(), (set) => {
  // Operations call each other through the finished store.
  const get = () => useChatStore.getState();

  /** Applies a change to a copy of the session with the given id; a session that is gone stays gone. */
  function updateTargetSession(target: Pick<Conversation, "id">, change: (session: Conversation) => void): void {
    const sessions = get().sessions;
    const index = sessions.findIndex((s) => s.id === target.id);
    if (index < 0) return;
    const copy: Conversation = { ...sessions[index], messages: sessions[index].messages.slice() };
    change(copy);
    const next = sessions.slice();
    next[index] = copy;
    set({ sessions: next });
  }

  /** Changes one message (by id) of a session, leaving the rest of the list as it is. */
  function updateSessionMessage(
    target: Pick<Conversation, "id">,
    messageId: string,
    change: (message: ConversationMessage) => void,
  ): void {
    updateTargetSession(target, (session) => {
      const i = session.messages.findIndex((m) => m.id === messageId);
      if (i < 0) return;
      const copy = { ...session.messages[i] };
      change(copy);
      session.messages[i] = copy;
    });
  }

  function findSession(id: string): Conversation | undefined {
    return get().sessions.find((s) => s.id === id);
  }

  function memoryPromptOf(session: Conversation | undefined): MemoryMessage | undefined {
    if (!session?.memoryPrompt) return undefined;
    return {
      id: "",
      role: "system",
      content: strings.Store.Prompt.History(session.memoryPrompt),
      date: "",
    };
  }

  return {
    currentSession(): Conversation {
      if (get().sessions.length === 0) {
        // A stored state without conversations still gets one to write into.
        set({ sessions: [makeEmptySession()], currentSessionIndex: 0 });
      }
      const { sessions, currentSessionIndex } = get();
      const index = clampIndex(currentSessionIndex, sessions.length);
      if (index !== currentSessionIndex) set({ currentSessionIndex: index });
      return sessions[index];
    },

    selectSession(index: number): void {
      set({ currentSessionIndex: index });
    },

    nextSession(delta: number): void {
      const count = get().sessions.length;
      if (count === 0) return;
      const current = clampIndex(get().currentSessionIndex, count);
      set({ currentSessionIndex: (((current + delta) % count) + count) % count });
    },

    newSession(mask?: Mask): void {
      const session = makeEmptySession();
      if (mask) {
        const globalModelConfig = useAppConfig.getState().modelConfig;
        session.mask = JSON.parse(
          JSON.stringify({ ...mask, modelConfig: { ...globalModelConfig, ...mask.modelConfig } }),
        ) as Mask;
        session.topic = mask.name;
      }
      set({ sessions: [session, ...get().sessions], currentSessionIndex: 0 });
    },

    forkSession(): void {
      const current = get().currentSession();
      if (!current) return;
      const session = makeEmptySession();
      session.topic = current.topic;
      session.messages = current.messages.map((m) => ({ ...JSON.parse(JSON.stringify(m)), id: newId() }));
      session.mask = JSON.parse(JSON.stringify(current.mask)) as Mask;
      set({ sessions: [session, ...get().sessions], currentSessionIndex: 0 });
    },

    moveSession(from: number, to: number): void {
      const { sessions, currentSessionIndex: selected } = get();
      if (from < 0 || from >= sessions.length || to < 0 || to >= sessions.length) return;
      const next = sessions.slice();
      const [moved] = next.splice(from, 1);
      next.splice(to, 0, moved);
      let index = selected;
      if (selected === from) index = to;
      else if (from < selected && selected <= to) index = selected - 1;
      else if (to <= selected && selected < from) index = selected + 1;
      set({ sessions: next, currentSessionIndex: index });
    },

    deleteSession(index: number): void {
      const { sessions, currentSessionIndex, deletedSessionIds } = get();
      const deleted = sessions[index];
      if (!Number.isInteger(index) || !deleted) return;
      const restore: ChatState = {
        sessions,
        currentSessionIndex,
        deletedSessionIds,
        lastInput: get().lastInput,
      };
      const next = sessions.slice();
      next.splice(index, 1);
      let nextIndex = Math.min(currentSessionIndex - (index < currentSessionIndex ? 1 : 0), next.length - 1);
      if (next.length === 0) {
        next.push(makeEmptySession());
        nextIndex = 0;
      }
      const ids = deletedSessionIds.includes(deleted.id) ? deletedSessionIds : [...deletedSessionIds, deleted.id];
      set({ sessions: next, currentSessionIndex: nextIndex, deletedSessionIds: ids });
      triggerSync();
      showToast(
        strings.Home.DeleteToast,
        {
          text: strings.Home.Revert,
          onClick: () =>
            set({
              sessions: restore.sessions,
              currentSessionIndex: restore.currentSessionIndex,
              deletedSessionIds: restore.deletedSessionIds,
            }),
        },
        5000,
      );
    },

    clearSessions(): void {
      set({ sessions: [makeEmptySession()], currentSessionIndex: 0 });
    },

    resetSession(session: Pick<Conversation, "id">): void {
      updateTargetSession(session, (s) => {
        s.messages = [];
        s.memoryPrompt = "";
      });
    },

    updateTargetSession,

    updateMessage(sessionIndex: number, messageIndex: number, change: (message: ConversationMessage) => void): void {
      const sessions = get().sessions;
      const session = sessions[sessionIndex];
      const message = session?.messages[messageIndex];
      if (!message) return;
      const copy = { ...message };
      change(copy);
      const messages = session.messages.slice();
      messages[messageIndex] = copy;
      const next = sessions.slice();
      next[sessionIndex] = { ...session, messages };
      set({ sessions: next });
    },

    updateStat(message: Pick<ConversationMessage, "content">, session: Pick<Conversation, "id">): void {
      updateTargetSession(session, (s) => {
        s.stat = { ...s.stat, charCount: (s.stat?.charCount ?? 0) + getMessageText(message as never).length };
      });
    },

    setLastInput(text: string): void {
      set({ lastInput: text });
    },

    async clearAllData(): Promise<void> {
      await flushPersistWrites();
      await keyValueStorage.clear();
      try {
        localStorage.clear();
      } catch {
        /* local storage unavailable */
      }
      globalThis.location?.reload();
    },

    /** The memory message of a session (the current one when none is given). */
    getMemoryPrompt(session?: Conversation): MemoryMessage | undefined {
      return memoryPromptOf(session ? (findSession(session.id) ?? session) : get().currentSession());
    },

    /** The context of the next request of a session (the current one when none is given). */
    async getMessagesWithMemory(target?: Conversation): Promise<ConversationMessage[]> {
      const session = target ? (findSession(target.id) ?? target) : get().currentSession();
      const mc = session.mask.modelConfig;
      const clearContextIndex = session.clearContextIndex ?? 0;
      const messages = session.messages;
      const count = messages.length;

      const mcpEnabled = await isMcpEnabled();
      const mcpPrompt = mcpEnabled ? await mcpSystemPrompt() : "";
      const searchHint = session.mask.plugin?.includes(ENTERPRISE_SEARCH_PLUGIN) ? ENTERPRISE_SEARCH_HINT : "";
      const inject =
        !!mc.enableInjectSystemPrompts && (mc.model.startsWith("gpt-") || mc.model.startsWith("chatgpt-"));
      const systemPrompts: ConversationMessage[] = [];
      if (inject) {
        const base = applyInputTemplate("", { ...mc, template: systemPromptTemplate });
        systemPrompts.push(makeMessage({ role: "system", content: base + mcpPrompt + searchHint }));
      } else if (mcpEnabled || searchHint) {
        systemPrompts.push(makeMessage({ role: "system", content: mcpPrompt + searchHint }));
      }
      if (inject || mcpEnabled || searchHint) {
        const content = systemPrompts[0]?.content;
        console.log("[Global System Prompt] ", content ? content : "empty");
      }

      const sendMemory =
        !!mc.sendMemory && !!session.memoryPrompt && session.lastSummarizeIndex > clearContextIndex;
      const memory = sendMemory ? memoryPromptOf(session) : undefined;

      const recentStart = Math.max(0, count - mc.historyMessageCount);
      const memoryStart = sendMemory ? Math.min(session.lastSummarizeIndex, recentStart) : recentStart;
      const start = Math.max(clearContextIndex, memoryStart);

      const taken: ConversationMessage[] = [];
      let estimate = 0;
      for (let i = count - 1; i >= start && estimate < mc.max_tokens; i--) {
        const m = messages[i];
        if (!m || m.isError) continue;
        estimate += estimateTokens(getMessageText(m as never));
        taken.push(m);
      }
      taken.reverse();

      return [...systemPrompts, ...(memory ? [memory] : []), ...(session.mask.context ?? []), ...taken];
    },

    /** Runs one turn in the current session; resolves once the request is under way. */
    async onUserInput(
      content: string,
      images?: string[],
      isMcpResponse?: boolean,
      modelContent?: string,
    ): Promise<void> {
      const session = get().currentSession();
      const modelConfig = session.mask.modelConfig;
      const text = modelContent ?? content;

      let sent: string | ContentPart[] = isMcpResponse ? text : applyInputTemplate(text, modelConfig);
      let shown: string | ContentPart[] = content;
      if (!isMcpResponse && images && images.length > 0) {
        const imageParts: ContentPart[] = images.map((url) => ({ type: "image_url", image_url: { url } }));
        sent = [...(text ? [{ type: "text" as const, text }] : []), ...imageParts];
        shown = [...(content ? [{ type: "text" as const, text: content }] : []), ...imageParts];
      }

      const userMessage = makeMessage({ role: "user", content: shown, isMcpResponse });
      const botMessage = makeMessage({ role: "assistant", streaming: true, model: modelConfig.model });

      const context = await get().getMessagesWithMemory(session);
      // The model receives its own content; the stored message keeps what was shown.
      const requestMessages = [...context, { ...userMessage, content: sent }].map(toRequest);

      updateTargetSession(session, (s) => {
        s.messages = s.messages.concat([userMessage, botMessage]);
      });

      const finishRequest = () => controllerPool.remove(session.id, botMessage.id);
      const client = getModelClient(modelConfig.providerName);
      await client.llm.chat({
        messages: requestMessages,
        config: { ...modelConfig, stream: true },
        onUpdate(message) {
          updateSessionMessage(session, botMessage.id, (m) => {
            m.streaming = true;
            if (message) m.content = message;
          });
        },
        onFinish(message) {
          updateSessionMessage(session, botMessage.id, (m) => {
            m.streaming = false;
            if (message) m.content = message;
            m.date = localeDateTime();
          });
          const finished = findSession(session.id)?.messages.find((m) => m.id === botMessage.id);
          if (finished) get().onNewMessage(finished, session);
          finishRequest();
        },
        onBeforeTool(tool: ToolCall) {
          updateSessionMessage(session, botMessage.id, (m) => {
            m.tools = [...(m.tools ?? []), tool];
          });
        },
        onAfterTool(tool: ToolCall) {
          updateSessionMessage(session, botMessage.id, (m) => {
            m.tools = (m.tools ?? []).map((t) => (t.id === tool.id ? tool : t));
          });
        },
        onError(error) {
          const message = error?.message ?? String(error);
          const cancelled = message.includes("aborted");
          updateSessionMessage(session, botMessage.id, (m) => {
            m.content = getMessageText(m as never) + "\n\n" + formatErrorBlock({ error: true, message });
            m.streaming = false;
            if (!cancelled) m.isError = true;
          });
          if (!cancelled) {
            updateSessionMessage(session, userMessage.id, (m) => {
              m.isError = true;
            });
          }
          finishRequest();
          console.error("[Chat] failed ", error);
        },
        onController(controller) {
          controllerPool.addController(session.id, botMessage.id, controller);
        },
      });
    },

    /** Bookkeeping after a reply: stamp, counters, MCP call, title and memory, synchronisation. */
    onNewMessage(message: ConversationMessage, session: Conversation): void {
      updateTargetSession(session, (s) => {
        s.lastUpdate = Date.now();
      });
      get().updateStat(message, session);
      void get().checkMcpJson(message);
      get().summarizeSession(false, session);
      triggerSync();
    },

    /** Generates the title (once, or when asked) and the running summary of a session. */
    summarizeSession(refreshTitle = false, target?: Conversation): void {
      const session = target ? findSession(target.id) : get().currentSession();
      if (!session) return;
      const modelConfig = session.mask.modelConfig;
      if (modelConfig.model === "dall-e-3") return;
      const [model, providerName] = summaryModelFor(modelConfig);
      const client = getModelClient(providerName);
      const config = useAppConfig.getState();
      const messages = session.messages;

      const wantsTitle =
        (config.enableAutoGenerateTitle &&
          session.topic === DEFAULT_TOPIC &&
          estimateMessagesTokens(messages) >= 50) ||
        refreshTitle;
      if (wantsTitle) {
        const recent = messages.slice(-Math.max(1, modelConfig.historyMessageCount));
        const request = [...recent, makeMessage({ role: "user", content: strings.Store.Prompt.Topic })];
        void client.llm.chat({
          messages: request.map(toRequest),
          config: { model, providerName, stream: false },
          onFinish(reply, response) {
            if (statusOf(response) !== 200) {
              console.error("[Chat] title failed ", statusOf(response), reply);
              return;
            }
            updateTargetSession(session, (s) => {
              s.topic = reply.length > 0 ? cleanTopic(reply) : DEFAULT_TOPIC;
            });
          },
          onError(error) {
            console.error("[Chat] title failed ", error);
          },
        });
      }

      const skip = Math.max(session.lastSummarizeIndex, session.clearContextIndex ?? 0);
      let candidates = messages.filter((m) => !m.isError).slice(skip);
      const estimate = estimateMessagesTokens(candidates);
      if (estimate > (modelConfig.max_tokens || 4000)) {
        candidates = candidates.slice(Math.max(0, candidates.length - modelConfig.historyMessageCount));
      }
      const memory = memoryPromptOf(session);
      const toSummarize: Array<Pick<ConversationMessage, "role" | "content">> = memory
        ? [memory, ...candidates]
        : candidates;
      const coveredCount = messages.length;
      console.log("[Chat History] ", toSummarize, estimate, modelConfig.compressMessageLengthThreshold);

      if (estimate > modelConfig.compressMessageLengthThreshold && modelConfig.sendMemory) {
        const previous = session.memoryPrompt;
        const restore = () =>
          updateTargetSession(session, (s) => {
            s.memoryPrompt = previous;
          });
        const { max_tokens: _dropped, ...withoutLimit } = modelConfig;
        void client.llm.chat({
          messages: [
            ...toSummarize,
            makeMessage({ role: "system", content: strings.Store.Prompt.Summarize }),
          ].map(toRequest),
          config: { ...withoutLimit, stream: true, model, providerName },
          onUpdate(text) {
            updateTargetSession(session, (s) => {
              s.memoryPrompt = text;
            });
          },
          onFinish(text, response) {
            if (statusOf(response) !== 200) {
              console.error("[Summarize] ", statusOf(response), text);
              restore();
              return;
            }
            console.log("[Memory] ", text);
            updateTargetSession(session, (s) => {
              s.lastSummarizeIndex = coveredCount;
              s.memoryPrompt = text;
            });
          },
          onError(error) {
            console.error("[Summarize] ", error);
            restore();
          },
        });
      }
    },

    /** Runs an MCP call embedded in a reply and sends its result as the next turn. */
    async checkMcpJson(message: ConversationMessage): Promise<void> {
      if (!(await isMcpEnabled())) return;
      const bridge = getMcpBridge()!;
      const text = getMessageText(message as never);
      const match = /```json:mcp:([^\s{]+)([\s\S]*?)```/.exec(text);
      if (!match) return;
      const clientId = match[1];
      let request: unknown;
      try {
        request = JSON.parse(match[2].trim());
      } catch (e) {
        console.error("[Check MCP JSON]", e);
        return;
      }
      try {
        console.log("[MCP Request]", clientId, request);
        const response = await bridge.execute(clientId, request);
        console.log("[MCP Response]", response);
        const result =
          response !== null && typeof response === "object" ? JSON.stringify(response) : String(response);
        await get().onUserInput(`\`\`\`json:mcp-response:${clientId}\n${result}\n\`\`\``, [], true);
      } catch (e) {
        console.error("[MCP] execution failed", e);
        showToast("MCP execution failed");
      }
    },
  };
}, {
  name: StoreName.Chat,
  version: CHAT_STORE_VERSION,
  migrate: migrateChatState as never,
  // Every account starts with its own new empty conversation.
  freshState: initialChatState,
});

export type ChatStore = ReturnType<typeof useChatStore.getState>;

/** The current conversation's model settings for the client layer; no plugin tools yet. */
export const chatConversationProvider: ConversationProvider = {
  getMaskModelConfig() {
    const { sessions, currentSessionIndex } = useChatStore.getState();
    return sessions[clampIndex(currentSessionIndex, sessions.length)]?.mask?.modelConfig;
  },
  getTools() {
    return [[], {}];
  },
};
