// The chat store against a real loopback chat service through the real client.
vi.hoisted(() => localStorage.setItem("lang", "cn"));

import { controllerPool } from "../client/controller";
import { setFrameScheduler } from "../client/pacing";
import { setConversationProvider } from "../client/session";
import { resetAccess } from "../client/testing/configure";
import { useAppConfig, type ModelSettings } from "../foundation/config";
import { flushPersistWrites, keyValueStorage, switchAccountNamespace } from "../foundation/persist";
import { keys } from "idb-keyval";
import { applyInputTemplate, chatConversationProvider, useChatStore } from "./chat";
import { setMcpBridge, setSyncTrigger, setToastPresenter, type ToastAction } from "./hooks";
import {
  estimateTokens,
  makeEmptySession,
  makeMessage,
  type Conversation,
  type ConversationMessage,
} from "./records";
import { startChatServer, type ChatServer } from "./testing/modelServer";

let server: ChatServer;
const store = () => useChatStore.getState();
const texts = (messages: readonly Pick<ConversationMessage, "content">[]) =>
  messages.map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content)));

beforeAll(async () => {
  server = await startChatServer();
  setFrameScheduler((cb) => setTimeout(cb, 1));
  setConversationProvider(chatConversationProvider);
  await vi.waitFor(() => expect(store()._hasHydrated).toBe(true));
});
afterAll(async () => {
  setFrameScheduler(undefined);
  setConversationProvider(undefined);
  await server.close();
});

let syncs = 0;
let toasts: Array<{ text: string; action?: ToastAction; ms?: number }> = [];
beforeEach(() => {
  resetAccess({ useCustomConfig: true, openaiUrl: server.url, openaiApiKey: "k" });
  server.requests.length = 0;
  syncs = 0;
  toasts = [];
  setSyncTrigger(() => syncs++);
  setToastPresenter((text, action, ms) => toasts.push({ text, action, ms }));
});
afterEach(() => {
  setMcpBridge(undefined);
  setSyncTrigger(undefined);
  setToastPresenter(undefined);
  controllerPool.stopAll();
});

/** A session on the loopback service with the given model settings. */
function session(settings: Partial<ModelSettings> = {}, fields: Partial<Conversation> = {}): Conversation {
  const s = makeEmptySession();
  Object.assign(s.mask.modelConfig, {
    providerName: "OpenAI",
    model: "reply:好的",
    max_tokens: 4000,
    historyMessageCount: 4,
    sendMemory: true,
    compressMessageLengthThreshold: 1000,
    compressModel: "",
    compressProviderName: "",
    enableInjectSystemPrompts: false,
    template: "{{input}}",
    ...settings,
  });
  return Object.assign(s, fields);
}

function use(...sessions: Conversation[]) {
  useChatStore.setState({ sessions, currentSessionIndex: 0, deletedSessionIds: [] });
  return sessions;
}

const current = () => store().currentSession();
const bot = () => current().messages.at(-1)!;

describe("records", () => {
  test.each([
    ["abc", 0.75],
    ["1 2", 1.5],
    ["你好", 3],
    ["Z[a", 0.75], // the signs between "Z" and "a" count as letters
    ["", 0],
  ])("estimateTokens(%j) is %d", (text, expected) => {
    expect(estimateTokens(text)).toBe(expected);
  });

  test("a new session carries the default topic and a mask copied from the configuration", () => {
    const s = makeEmptySession();
    expect(s).toMatchObject({ topic: "新的聊天", memoryPrompt: "", messages: [], lastSummarizeIndex: 0 });
    expect(s.id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(s.mask).toMatchObject({ avatar: "gpt-bot", name: "新的聊天", builtin: false, plugin: [], context: [] });
    expect(s.mask.modelConfig).toEqual(useAppConfig.getState().modelConfig);
    expect(s.mask.modelConfig).not.toBe(useAppConfig.getState().modelConfig);
  });
});

describe("input template", () => {
  test.each([
    ["hi", "{{input}}", "hi"],
    ["hi", "Q: {{input}}", "Q: hi"],
    ["hi", "Q: ", "Q: \nhi"],
    ["Q: hi", "Q: ", "\nQ: hi"],
    ["hi", "{{model}} {{cutoff}} {{ServiceProvider}} {{lang}} {{input}} {{input}}", "gpt-4o 2023-10 OpenAI cn hi hi"],
  ])("%j with the template %j is sent as %j", (input, template, expected) => {
    expect(applyInputTemplate(input, { model: "gpt-4o", template })).toBe(expected);
  });

  test("an unknown model is served by OpenAI with the default cut-off", () => {
    expect(applyInputTemplate("x", { model: "mine", template: "{{ServiceProvider}}/{{cutoff}}" })).toBe("OpenAI/2021-09\nx");
  });
});

describe("context assembly", () => {
  const ten = () => Array.from({ length: 10 }, (_, i) => makeMessage({ role: i % 2 ? "assistant" : "user", content: `m${i + 1}` }));
  const withContext = (s: Conversation) => {
    s.mask.context = [makeMessage({ role: "system", content: "ctx" })];
    return s;
  };

  test.each<[string, Partial<ModelSettings>, Partial<Conversation>, (m: ConversationMessage[]) => void, string[]]>([
    ["the last four of ten", { historyMessageCount: 4 }, {}, () => {}, ["ctx", "m7", "m8", "m9", "m10"]],
    [
      "a summary of the first six reaches back to message 7",
      { historyMessageCount: 2 },
      { memoryPrompt: "总结", lastSummarizeIndex: 6 },
      () => {},
      ["这是历史聊天总结作为前情提要：总结", "ctx", "m7", "m8", "m9", "m10"],
    ],
    [
      "clear-context at 8 sends only 9 and 10 and holds the memory back",
      { historyMessageCount: 4 },
      { memoryPrompt: "总结", lastSummarizeIndex: 8, clearContextIndex: 8 },
      () => {},
      ["ctx", "m9", "m10"],
    ],
    [
      "memory is sent once the summary reaches past clear-context",
      { historyMessageCount: 4 },
      { memoryPrompt: "总结", lastSummarizeIndex: 9, clearContextIndex: 8 },
      () => {},
      ["这是历史聊天总结作为前情提要：总结", "ctx", "m9", "m10"],
    ],
    [
      "memory is not sent when switched off",
      { historyMessageCount: 2, sendMemory: false },
      { memoryPrompt: "总结", lastSummarizeIndex: 6 },
      () => {},
      ["ctx", "m9", "m10"],
    ],
    ["the message that crosses the budget is still taken", { historyMessageCount: 10, max_tokens: 1 }, {}, () => {}, ["ctx", "m10"]],
    ["failed messages are left out", { historyMessageCount: 4 }, {}, (m) => (m[8].isError = true), ["ctx", "m7", "m8", "m10"]],
  ])("%s", async (_, settings, fields, mark, expected) => {
    const s = withContext(session(settings, { messages: ten(), ...fields }));
    mark(s.messages);
    use(s);
    expect(texts(await store().getMessagesWithMemory())).toEqual(expected);
  });

  test.each([
    ["gpt-4o", true, [], /^\n你是Veyra智能助手，基于 OpenAI 提供的 gpt-4o 模型。\n知识截止日期：2023-10\n/],
    ["gpt-4o", true, ["mcp_search_enterprise_database"], /Latex 块级公式：\$\$e=mc\^2\$\$\n\n\n\n当用户的问题涉及国企政策.*不要调用。$/s],
    ["deepseek-chat", true, ["mcp_search_enterprise_database"], /^\n\n当用户的问题涉及国企政策、财务报表.*普通闲聊或通用问题不要调用。$/s],
  ])("system prompt for %s (inject %s, plugins %j)", async (model, inject, plugin, pattern) => {
    const s = session({ model, enableInjectSystemPrompts: inject }, { messages: [makeMessage({ content: "q" })] });
    s.mask.plugin = plugin;
    use(s);
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const context = await store().getMessagesWithMemory();
    expect(log).toHaveBeenCalledWith("[Global System Prompt] ", context[0].content);
    log.mockRestore();
    expect(context.map((m) => m.role)).toEqual(["system", "user"]);
    expect(context[0].content).toMatch(pattern);
  });

  test("no system prompt for a model outside the injected families without plugins", async () => {
    use(session({ model: "deepseek-chat", enableInjectSystemPrompts: true }, { messages: [makeMessage({ content: "q" })] }));
    expect(texts(await store().getMessagesWithMemory())).toEqual(["q"]);
  });
});

describe("session operations", () => {
  const three = () => use(session({}, { topic: "A" }), session({}, { topic: "B" }), session({}, { topic: "C" }));
  const topics = () => store().sessions.map((s) => s.topic);

  test.each([
    [0, 2, 0, ["B", "C", "A"], 2], // the selected session moves with it
    [0, 2, 1, ["B", "C", "A"], 0], // from < selected ≤ to
    [2, 0, 1, ["C", "A", "B"], 2], // to ≤ selected < from
    [2, 0, 0, ["C", "A", "B"], 1],
    [1, 2, 0, ["A", "C", "B"], 0], // untouched
  ])("moveSession(%i, %i) with %i selected", (from, to, selected, order, index) => {
    three();
    store().selectSession(selected);
    store().moveSession(from, to);
    expect(topics()).toEqual(order);
    expect(store().currentSessionIndex).toBe(index);
  });

  test.each([
    [2, 1, 0],
    [0, -1, 2],
    [1, 5, 0],
  ])("nextSession from %i by %i selects %i", (from, delta, expected) => {
    three();
    store().selectSession(from);
    store().nextSession(delta);
    expect(store().currentSessionIndex).toBe(expected);
  });

  test.each([[7], [-1]])("currentSession clamps the index %i and stores it", (index) => {
    three();
    useChatStore.setState({ currentSessionIndex: index });
    expect(current().topic).toBe(index < 0 ? "A" : "C");
    expect(store().currentSessionIndex).toBe(index < 0 ? 0 : 2);
  });

  test("currentSession of a state without conversations adds an empty one", () => {
    useChatStore.setState({ sessions: [], currentSessionIndex: 3 });
    expect(current()).toMatchObject({ topic: "新的聊天", messages: [] });
    expect(store().sessions).toHaveLength(1);
    expect(store().currentSessionIndex).toBe(0);
  });

  test("clearAllData empties storage of every account and local storage, then reloads", async () => {
    await keyValueStorage.setItem("chat-orvane-store::user:9", "{}");
    await keyValueStorage.setItem("mask-store::__guest__", "{}");
    localStorage.setItem("bannerDismissed", "1");
    const reload = vi.fn();
    const location = window.location;
    Object.defineProperty(window, "location", { configurable: true, value: { ...location, reload } });
    try {
      await store().clearAllData();
    } finally {
      Object.defineProperty(window, "location", { configurable: true, value: location });
    }
    expect(reload).toHaveBeenCalledTimes(1);
    expect(await keys()).toEqual([]);
    expect(localStorage.length).toBe(0);
    localStorage.setItem("lang", "cn");
  });

  test("newSession with a mask overlays the configuration and takes the mask's name", () => {
    three();
    const mask = { ...makeEmptySession().mask, name: "文案写手" };
    mask.modelConfig = { model: "gpt-3.5-turbo", temperature: 1 } as ModelSettings;
    store().newSession(mask);
    expect(topics()).toEqual(["文案写手", "A", "B", "C"]);
    expect(store().currentSessionIndex).toBe(0);
    expect(current().mask.modelConfig).toEqual({
      ...useAppConfig.getState().modelConfig,
      model: "gpt-3.5-turbo",
      temperature: 1,
    });
  });

  test("forkSession copies topic, messages (with new ids) and mask, and selects the copy", () => {
    const s = session({}, { topic: "原题", messages: [makeMessage({ content: "a" }), makeMessage({ role: "assistant", content: "b" })] });
    use(s);
    store().forkSession();
    const [fork, original] = store().sessions;
    expect(store().currentSessionIndex).toBe(0);
    expect(fork.id).not.toBe(original.id);
    expect(fork.topic).toBe("原题");
    expect(texts(fork.messages)).toEqual(["a", "b"]);
    expect(fork.messages.map((m) => m.id).some((id) => original.messages.some((o) => o.id === id))).toBe(false);
    expect(fork.mask.modelConfig).toEqual(original.mask.modelConfig);
    fork.mask.modelConfig.model = "changed";
    expect(original.mask.modelConfig.model).toBe("reply:好的");
  });

  test("updateTargetSession ignores a session that is gone; updateStat counts characters", () => {
    const [s] = use(session());
    const before = store().sessions;
    store().updateTargetSession({ id: "gone" }, (x) => (x.topic = "x"));
    expect(store().sessions).toBe(before);
    store().updateStat({ content: "你好abc" }, s);
    store().updateStat({ content: "de" }, s);
    expect(current().stat.charCount).toBe(7);
  });
});

describe("deleting with undo", () => {
  const setup = () => {
    const list = use(session({}, { topic: "A" }), session({}, { topic: "B" }), session({}, { topic: "C" }));
    useChatStore.setState({ deletedSessionIds: ["earlier"] });
    return list;
  };

  test.each([
    [0, 2, ["B", "C"], 1],
    [2, 2, ["A", "B"], 1],
    [1, 0, ["A", "C"], 0],
    [1, 1, ["A", "C"], 1], // the next session takes the deleted one's place
  ])("deleteSession(%i) with %i selected leaves %j, index %i; undo restores everything", (index, selected, left, expected) => {
    const list = setup();
    store().selectSession(selected);
    const before = { sessions: store().sessions, currentSessionIndex: selected, deletedSessionIds: store().deletedSessionIds };
    store().deleteSession(index);
    expect(store().sessions.map((s) => s.topic)).toEqual(left);
    expect(store().currentSessionIndex).toBe(expected);
    expect(store().deletedSessionIds).toEqual(["earlier", list[index].id]);
    expect(syncs).toBe(1);
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ text: "已删除会话", action: { text: "撤销" }, ms: 5000 });

    toasts[0].action!.onClick();
    const { sessions, currentSessionIndex, deletedSessionIds } = store();
    expect({ sessions, currentSessionIndex, deletedSessionIds }).toEqual(before);
  });

  test("deleting the only session leaves a new empty one selected; undo brings the old one back", () => {
    const [only] = use(session({}, { topic: "唯一", messages: [makeMessage({ content: "x" })] }));
    store().deleteSession(0);
    expect(store().sessions).toHaveLength(1);
    expect(current()).toMatchObject({ topic: "新的聊天", messages: [] });
    expect(current().id).not.toBe(only.id);
    expect(store().currentSessionIndex).toBe(0);
    expect(store().deletedSessionIds).toEqual([only.id]);
    toasts[0].action!.onClick();
    expect(store().sessions).toEqual([only]);
    expect(store().deletedSessionIds).toEqual([]);
  });

  test.each([[3], [-1], [0.5]])("deleteSession(%s) without a session changes nothing", (index) => {
    setup();
    const before = store().sessions;
    store().deleteSession(index);
    expect(store().sessions).toBe(before);
    expect(toasts).toEqual([]);
    expect(syncs).toBe(0);
  });
});

describe("a turn through the client", () => {
  const lastRequest = () => server.requests.at(-1)!;

  test("the reply streams into the bot message, finishes, and triggers synchronisation", async () => {
    use(session({ model: "slow:第一段第二段第三段", template: "Q: {{input}}" }));
    const seen = new Set<string>();
    const unsubscribe = useChatStore.subscribe((s) => {
      const m = s.sessions[0].messages.at(-1);
      if (m?.streaming && typeof m.content === "string" && m.content) seen.add(m.content);
    });
    await store().onUserInput("你好");
    await vi.waitFor(() => expect(bot().streaming).toBe(false));
    unsubscribe();
    expect(seen.size).toBeGreaterThan(1); // partial texts were shown while streaming
    expect(current().messages.map((m) => [m.role, m.content, !!m.isError])).toEqual([
      ["user", "你好", false],
      ["assistant", "第一段第二段第三段", false],
    ]);
    expect(bot().model).toBe("slow:第一段第二段第三段");
    expect(server.requests[0]).toMatchObject({ stream: true, messages: [{ role: "user", content: "Q: 你好" }] });
    expect(syncs).toBe(1);
    expect(current().lastUpdate).toBeGreaterThan(0);
    expect(current().stat.charCount).toBe(9);
    expect(controllerPool.hasPending()).toBe(false);
  });

  test("images go to the model as parts after the untemplated text, and stay on the shown message", async () => {
    use(session({ model: "reply:看到了", template: "Q: {{input}}" }));
    await store().onUserInput("这是什么", ["data:image/png;base64,AAAA", "data:image/png;base64,BBBB"]);
    await vi.waitFor(() => expect(bot().streaming).toBe(false));
    const parts = [
      { type: "text", text: "这是什么" },
      { type: "image_url", image_url: { url: "data:image/png;base64,AAAA" } },
      { type: "image_url", image_url: { url: "data:image/png;base64,BBBB" } },
    ];
    expect(current().messages[0].content).toEqual(parts);
    // the loopback model takes no images, so the adapter sends the text part only
    expect(server.requests[0].messages.at(-1)).toEqual({ role: "user", content: "这是什么" });
  });

  test("a stopped turn keeps its partial reply unmarked, and the user message is in the next context", async () => {
    const [s] = use(session({ model: "hang" }));
    await store().onUserInput("第一问");
    await vi.waitFor(() => expect(bot().content).toBe("开始"));
    expect(bot().streaming).toBe(true);
    controllerPool.stop(s.id, bot().id);
    await vi.waitFor(() => expect(bot().streaming).toBe(false));
    expect(current().messages.map((m) => [m.content, !!m.isError])).toEqual([
      ["第一问", false],
      ["开始", false],
    ]);

    store().updateTargetSession(s, (x) => (x.mask = { ...x.mask, modelConfig: { ...x.mask.modelConfig, model: "reply:二" } }));
    await store().onUserInput("第二问");
    await vi.waitFor(() => expect(bot().streaming).toBe(false));
    expect(lastRequest().messages).toEqual([
      { role: "user", content: "第一问" },
      { role: "assistant", content: "开始" },
      { role: "user", content: "第二问" },
    ]);
  });

  test("a dropped connection marks both messages as failed and leaves them out of the next context", async () => {
    const [s] = use(session({ model: "cut" }));
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await store().onUserInput("问题");
    await vi.waitFor(() => expect(bot().streaming).toBe(false));
    err.mockRestore();
    const [user, reply] = current().messages;
    expect(user.isError).toBe(true);
    expect(reply.isError).toBe(true);
    expect(reply.content).toMatch(/^部分\n\n```json\n\{\n {2}"error": true,\n {2}"message": ".+"\n\}\n```$/);
    expect(controllerPool.hasPending()).toBe(false);

    store().updateTargetSession(s, (x) => (x.mask = { ...x.mask, modelConfig: { ...x.mask.modelConfig, model: "reply:好" } }));
    await store().onUserInput("再问");
    await vi.waitFor(() => expect(bot().streaming).toBe(false));
    expect(lastRequest().messages).toEqual([{ role: "user", content: "再问" }]);
  });

  test("tool calls of a reply are recorded on the bot message with their results", async () => {
    use(session({ model: "tool:查到了" }));
    const calls: unknown[] = [];
    setConversationProvider({
      ...chatConversationProvider,
      getTools: () => [
        [{ type: "function", function: { name: "lookup", parameters: { type: "object", properties: {} } } }],
        { lookup: (args: unknown) => (calls.push(args), { data: "三条结果" }) },
      ],
    });
    const before: unknown[] = [];
    const unsubscribe = useChatStore.subscribe((s) => {
      const tools = s.sessions[0]?.messages.at(-1)?.tools;
      if (tools?.length && tools[0].content === undefined) before.push(tools[0]);
    });
    try {
      await store().onUserInput("查合同");
      await vi.waitFor(() => expect(bot().streaming).toBe(false));
    } finally {
      unsubscribe();
      setConversationProvider(chatConversationProvider);
    }
    expect(calls).toEqual([{ q: "合同" }]);
    expect(before.length).toBeGreaterThan(0); // the call was shown before its result arrived
    expect(bot().content).toBe("查到了");
    expect(bot().tools).toEqual([
      expect.objectContaining({ id: "call_1", function: expect.objectContaining({ name: "lookup" }), content: "三条结果", isError: false }),
    ]);
    expect(lastRequest().messages.at(-1)).toMatchObject({ role: "tool", content: "三条结果", tool_call_id: "call_1" });
  });

  test("a session deleted while its reply streams is not brought back", async () => {
    const [s, other] = use(session({ model: "slow:一二三四五六" }), session({}, { topic: "留下" }));
    await store().onUserInput("问");
    store().deleteSession(0);
    await vi.waitFor(() => expect(server.requests[0]?.ended).toBe(true)); // the stream ends meanwhile
    await new Promise((r) => setTimeout(r, 100));
    expect(store().sessions.map((x) => x.id)).toEqual([other.id]);
    expect(store().sessions.some((x) => x.id === s.id)).toBe(false);
  });
});

describe("titles and memory", () => {
  // 40 Chinese characters estimate 60 tokens: enough for an automatic title.
  const long = "合".repeat(40);

  test("after a long enough reply the title and the summary are generated by the summary model", async () => {
    use(session({ model: "reply:回答", compressModel: "reply:合同审批。", compressProviderName: "OpenAI", compressMessageLengthThreshold: 10 }));
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    await store().onUserInput(long);
    await vi.waitFor(() => expect(current().topic).toBe("合同审批"));
    await vi.waitFor(() => expect(current().lastSummarizeIndex).toBe(2));
    log.mockRestore();
    expect(current().memoryPrompt).toBe("合同审批。");
    const title = server.requests.find((r) => !r.stream)!;
    expect(title.model).toBe("reply:合同审批。");
    expect(title.messages.at(-1)).toEqual({ role: "user", content: expect.stringMatching(/^使用四到五个字直接返回这句话的简要主题/) });
    const summary = server.requests.find((r) => r.stream && r.model === "reply:合同审批。")!;
    expect(summary.messages.at(-1)).toEqual({ role: "system", content: "简要总结一下对话内容，用作后续的上下文提示 prompt，控制在 200 字以内" });
    expect(summary.messages.slice(0, -1)).toEqual([
      { role: "user", content: long },
      { role: "assistant", content: "回答" },
    ]);
  });

  test.each([
    ["an error status", "fail"],
    ["a dropped stream", "cut"],
  ])("with %s, title and summary change nothing", async (_, failing) => {
    const [s] = use(
      session(
        { model: "reply:回答", compressModel: failing, compressProviderName: "OpenAI", compressMessageLengthThreshold: 10 },
        {
          topic: "旧标题",
          memoryPrompt: "旧的总结",
          lastSummarizeIndex: 0,
          messages: [makeMessage({ content: long }), makeMessage({ role: "assistant", content: "早先" })],
        },
      ),
    );
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    store().summarizeSession(true, s);
    const logged = (tag: string) => err.mock.calls.some((c) => c[0] === tag);
    await vi.waitFor(() => expect([logged("[Chat] title failed "), logged("[Summarize] ")]).toEqual([true, true]));
    expect(server.requests.filter((r) => r.model === failing)).toHaveLength(2);
    err.mockRestore();
    log.mockRestore();
    expect(current()).toMatchObject({ topic: "旧标题", memoryPrompt: "旧的总结", lastSummarizeIndex: 0 });
  });

  test("no title for short conversations, none for the image model", async () => {
    use(session({ model: "reply:短" }));
    await store().onUserInput("短");
    await vi.waitFor(() => expect(bot().streaming).toBe(false));
    const [s] = use(session({ model: "dall-e-3" }, { messages: [makeMessage({ content: long })] }));
    store().summarizeSession(true, s);
    await new Promise((r) => setTimeout(r, 100));
    expect(server.requests.map((r) => r.model)).toEqual(["reply:短"]);
  });
});

describe("account namespaces", () => {
  test("each account keeps its own conversations, and a new account starts with its own empty one", async () => {
    const guest = use(session({}, { topic: "访客的" }));
    await flushPersistWrites();
    await switchAccountNamespace("1");
    const first = store().sessions;
    expect(first).toHaveLength(1);
    expect(first[0]).toMatchObject({ topic: "新的聊天", messages: [] });
    store().newSession();
    await switchAccountNamespace("2");
    expect(store().sessions).toHaveLength(1);
    expect(store().sessions[0].id).not.toBe(first[0].id);
    await switchAccountNamespace("1");
    expect(store().sessions.map((s) => s.id)).toEqual([expect.any(String), first[0].id]);
    await switchAccountNamespace(null);
    expect(store().sessions.map((s) => s.topic)).toEqual(["访客的"]);
    expect(store().sessions[0].id).toBe(guest[0].id);
  });
});

describe("MCP calls in replies", () => {
  const block = (body: string) => "reply:看这里\n```json:mcp:fs\n" + body + "\n```";

  test.each([
    ["a result object", block('{"method":"tools/call","params":{"name":"ls"}}'), { files: ["a"] }, '{"files":["a"]}'],
    ["a result text", block('{"method":"tools/call"}'), 42, "42"],
  ])("%s is sent back as the next turn, unchanged and marked", async (_, model, result, text) => {
    const [s] = use(session({ model, template: "模板 {{input}}" }));
    const executed: unknown[] = [];
    setMcpBridge({
      isEnabled: () => true,
      clientTools: async () => [{ clientId: "fs", tools: [{ name: "ls" }] }],
      execute: async (clientId, request) => {
        executed.push([clientId, request]);
        store().updateTargetSession(s, (x) => (x.mask = { ...x.mask, modelConfig: { ...x.mask.modelConfig, model: "reply:完成" } }));
        return result;
      },
    });
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    await store().onUserInput("列出文件");
    await vi.waitFor(() => expect(current().messages).toHaveLength(4));
    await vi.waitFor(() => expect(bot().streaming).toBe(false));
    log.mockRestore();
    expect(executed).toEqual([["fs", JSON.parse(model.split("\n")[2])]]);
    const response = "```json:mcp-response:fs\n" + text + "\n```";
    expect(current().messages[2]).toMatchObject({ role: "user", content: response, isMcpResponse: true });
    const sent = server.requests.at(-1)!.messages;
    expect(sent.at(-1)).toEqual({ role: "user", content: response });
    expect(sent[0]).toMatchObject({ role: "system", content: expect.stringContaining('[clientId]\nfs\n[tools]\n[\n  {\n    "name": "ls"\n  }\n]') });
  });

  test.each([
    ["a body that is not JSON is ignored", block("not json"), undefined, 2, []],
    ["a failed execution shows a toast", block("{}"), new Error("down"), 2, ["MCP execution failed"]],
  ])("%s", async (_, model, failure, count, toastTexts) => {
    use(session({ model }));
    let executed = 0;
    setMcpBridge({
      isEnabled: () => true,
      clientTools: async () => [],
      execute: async () => {
        executed++;
        throw failure;
      },
    });
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await store().onUserInput("列出文件");
    await vi.waitFor(() => expect(bot().streaming).toBe(false));
    await vi.waitFor(() => expect(toasts.map((t) => t.text)).toEqual(toastTexts));
    log.mockRestore();
    err.mockRestore();
    expect(executed).toBe(failure ? 1 : 0);
    expect(current().messages).toHaveLength(count);
  });

  test("without MCP a reply's block is left alone", async () => {
    use(session({ model: block("{}") }));
    await store().onUserInput("列出文件");
    await vi.waitFor(() => expect(bot().streaming).toBe(false));
    await new Promise((r) => setTimeout(r, 50));
    expect(current().messages).toHaveLength(2);
    expect(server.requests).toHaveLength(1);
  });
});
