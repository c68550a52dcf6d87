import type { SubmitKey } from "../../foundation/config";
import { makeEmptySession, makeMessage } from "../../store/records";
import {
  alignModel,
  appendImages,
  closeStaleMessages,
  documentTexts,
  editedContent,
  hintRequestFor,
  initialRenderIndex,
  isSubmitKey,
  matchChatCommand,
  nextRenderIndex,
  renderSlice,
  retryPair,
  scrollEdges,
  searchConversations,
  toastModelName,
  type ModelChoice,
} from "./logic";

const none = { altKey: false, ctrlKey: false, shiftKey: false, metaKey: false };

test.each<[string, SubmitKey, object, boolean, boolean]>([
  ["Enter", "Enter", {}, false, true],
  ["Shift+Enter inserts a line break", "Enter", { shiftKey: true }, false, false],
  ["Ctrl+Enter with Enter configured", "Enter", { ctrlKey: true }, false, false],
  ["Enter while composing (window tracker)", "Enter", {}, true, false],
  ["Enter while composing (event flag)", "Enter", { isComposing: true }, false, false],
  ["Enter of an input method (229)", "Enter", { keyCode: 229 }, false, false],
  ["Ctrl+Enter", "Ctrl + Enter", { ctrlKey: true }, false, true],
  ["plain Enter with Ctrl+Enter configured", "Ctrl + Enter", {}, false, false],
  ["Shift+Enter", "Shift + Enter", { shiftKey: true }, false, true],
  ["Alt+Enter", "Alt + Enter", { altKey: true }, false, true],
  ["Meta+Enter", "Meta + Enter", { metaKey: true }, false, true],
  ["Meta+Enter composing", "Meta + Enter", { metaKey: true, isComposing: true }, false, false],
])("%s with %s configured → %s", (_, submitKey, keys, composing, sends) => {
  expect(isSubmitKey({ key: "Enter", ...none, ...keys }, submitKey, composing)).toBe(sends);
});

test("another key never sends", () => {
  expect(isSubmitKey({ key: "a", ...none }, "Enter", false)).toBe(false);
});

test.each([
  ["clear", "clear"],
  [":clear", "clear"],
  ["：clear", "clear"],
  [":new", "new"],
  ["del", "del"],
  ["clear now", undefined],
  ["::clear", undefined],
  [":cle", undefined],
])("the submitted text %j runs the command %s", (text, command) => {
  expect(matchChatCommand(text)).toBe(command);
});

test.each([
  ["/" + "a".repeat(28), "prompts"],
  ["/" + "a".repeat(29), "none"],
  ["/合同", "prompts"],
  [":n", "commands"],
  ["：c", "commands"],
  ["   ", "none"],
  ["hello", "none"],
])("hints for %j: %s", (input, kind) => {
  expect(hintRequestFor(input, false).kind).toBe(kind);
});

test("disabled prompt hints still show commands", () => {
  expect(hintRequestFor("/合同", true).kind).toBe("none");
  expect(hintRequestFor(":n", true).kind).toBe("commands");
});

test.each([
  [[], ["a", "b", "c", "d", "e"], ["a", "b", "c"]],
  [["a", "b", "c"], ["d"], ["a", "b", "c"]],
  [["a"], ["b"], ["a", "b"]],
])("images %j + %j keep the first three", (current, added, result) => {
  expect(appendImages(current, added)).toEqual(result);
});

test("documents only: the visible text and the model text", () => {
  const doc = { id: "1", name: "合同.docx", type: "docx" as const, text: "第一条 甲方" };
  const { visible, model } = documentTexts("  ", [doc]);
  expect(visible).toBe("请分析以上文件\n\n已上传 1 份文件：\n1. 合同.docx（DOCX，6 字）");
  expect(model).toBe(
    "以下是用户上传的多份参考文件。请分别识别每份文件的来源；如果用户要求对比、引用、逐份分析或合规审查，请按文件名称分别处理，不要混淆来源。" +
      "\n\n【文件 1：合同.docx】\n\n类型：DOCX\n\n第一条 甲方\n\n---\n\n用户问题：请分析以上文件",
  );
  expect(documentTexts("对比", [doc, { ...doc, name: "b.pdf", type: "pdf" }]).visible).toMatch(/^对比\n\n已上传 2 份文件：\n1\. .*\n2\. b\.pdf（PDF，6 字）$/);
});

const entry = (name: string, displayName = name, providerName = "OpenAI", isDefault = false): ModelChoice => ({
  name,
  displayName,
  isDefault,
  provider: { id: providerName.toLowerCase(), providerName, providerType: "openai", sorted: 1 },
});

describe("model alignment", () => {
  const models = [entry("gpt-4o"), entry("qwen", "国企助手 Pro"), entry("agent:audit", "内审助手", "DeepSeek"), entry("deepseek-chat", "deepseek-chat", "DeepSeek", true)];
  test.each<[string, string, string, string, string | undefined]>([
    ["a current model stays", "gpt-4o", "OpenAI", "新的聊天", undefined],
    ["a gone model falls back to the default", "gpt-3.5", "OpenAI", "新的聊天", "fallback:deepseek-chat"],
    ["a gone 内审 model takes a 内审 one", "old-内审", "OpenAI", "新的聊天", "fallback:agent:audit"],
    ["a gone 国企助手 model takes a 国企助手 one", "国企助手-v1", "OpenAI", "新的聊天", "fallback:qwen"],
    ["a gone model named like a display name takes it", "内审助手", "OpenAI", "新的聊天", "fallback:agent:audit"],
    ["a 内审 mask binds the first 内审 model", "gpt-4o", "OpenAI", "集团内审员", "bind:agent:audit"],
    ["a mask named like a model binds it", "gpt-4o", "OpenAI", "国企助手 Pro", "bind:qwen"],
    ["an already bound mask stays", "agent:audit", "DeepSeek", "内审", undefined],
    ["the same name at another provider is gone", "gpt-4o", "Azure", "新的聊天", "fallback:gpt-4o"],
  ])("%s", (_, model, provider, mask, expected) => {
    const r = alignModel(models, model, provider, mask);
    expect(r.kind === "keep" ? undefined : `${r.kind}:${r.model.name}`).toBe(expected);
  });

  test("without a default the first model is taken; an empty list changes nothing", () => {
    const r = alignModel([entry("a"), entry("b")], "gone", "OpenAI", "x");
    expect(r.kind === "fallback" && r.model.name).toBe("a");
    expect(alignModel([], "gone", "OpenAI", "x").kind).toBe("keep");
  });

  test.each([
    [entry("ep-1", "豆包", "ByteDance"), "豆包"],
    [entry("gpt-4o", "GPT 4o"), "gpt-4o"],
  ])("toast name of %j", (m, name) => expect(toastModelName(m)).toBe(name));
});

describe("render window", () => {
  test("starts at the last page and renders at most 45", () => {
    expect(initialRenderIndex(10000)).toBe(9985);
    expect(renderSlice(9985, 10000)).toEqual([9985, 10000]);
    expect(renderSlice(300, 10000)).toEqual([300, 345]);
    expect(initialRenderIndex(5)).toBe(0);
  });

  test("scrolling to the very top of 100 messages pages back by 15 until 0", () => {
    const top = { top: true, bottom: false };
    const seen: number[] = [];
    let index = initialRenderIndex(100);
    for (let i = 0; i < 8; i++) seen.push((index = nextRenderIndex(index, 100, top)));
    expect(seen).toEqual([70, 55, 40, 25, 10, 0, 0, 0]);
    expect(nextRenderIndex(0, 100, { top: false, bottom: true })).toBe(15);
    expect(nextRenderIndex(85, 100, { top: false, bottom: true })).toBe(85);
  });

  test.each([
    [{ scrollTop: 0, clientHeight: 500, scrollHeight: 3000 }, false, { top: true, bottom: false, hitBottom: false }],
    [{ scrollTop: 2495, clientHeight: 500, scrollHeight: 3000 }, false, { top: false, bottom: true, hitBottom: true }],
    [{ scrollTop: 2495, clientHeight: 500, scrollHeight: 3000 }, true, { top: false, bottom: true, hitBottom: false }],
    [{ scrollTop: 1200, clientHeight: 500, scrollHeight: 3000 }, false, { top: false, bottom: false, hitBottom: false }],
  ])("edges of %j (narrow %s)", (box, narrow, edges) => {
    expect(scrollEdges(box, narrow)).toEqual(edges);
  });
});

describe("messages", () => {
  const u1 = makeMessage({ role: "user", content: "q1" });
  const b1 = makeMessage({ role: "assistant", content: "a1" });
  const u2 = makeMessage({ role: "user", content: "q2" });
  const b2 = makeMessage({ role: "assistant", content: "a2" });
  const list = [u1, b1, u2, b2];

  test.each([
    ["a reply pairs with the user message before it", b2.id, u2.id, b2.id],
    ["a user message pairs with the reply after it", u1.id, u1.id, b1.id],
  ])("%s", (_, id, user, bot) => {
    const pair = retryPair(list, id)!;
    expect([pair.user?.id, pair.bot?.id]).toEqual([user, bot]);
  });

  test("a retry without a user message or of an unknown id finds nothing to send", () => {
    expect(retryPair([b1], b1.id)?.user).toBeUndefined();
    expect(retryPair(list, "nope")).toBeUndefined();
  });

  test("an edit keeps the images of a multi-part message", () => {
    const m = makeMessage({ content: [{ type: "text", text: "old" }, { type: "image_url", image_url: { url: "x.png" } }] });
    expect(editedContent(m, "new")).toEqual([{ type: "text", text: "new" }, { type: "image_url", image_url: { url: "x.png" } }]);
    expect(editedContent(u1, "new")).toBe("new");
  });

  test.each([
    ["an old reply with text is closed", "半句", 120_000, false, { streaming: false, content: "半句" }],
    ["an old empty reply becomes an error", "", 120_000, false, { streaming: false, isError: true, content: "ERR" }],
    ["a fresh reply keeps streaming", "半", 1_000, false, undefined],
  ])("%s", (_, content, age, __, expected) => {
    const now = Date.now();
    const m = makeMessage({ role: "assistant", content, streaming: true, date: new Date(now - age).toISOString() });
    const out = closeStaleMessages([u1, m], now, 60_000, "ERR");
    if (expected === undefined) expect(out).toBeUndefined();
    else expect(out![1]).toMatchObject(expected);
  });
});

describe("conversation search", () => {
  const session = (topic: string, ...texts: string[]) => {
    const s = makeEmptySession();
    s.topic = topic;
    s.messages = texts.map((content) => makeMessage({ content }));
    return s;
  };

  test("every case-insensitive occurrence gives an excerpt", () => {
    const [r] = searchConversations([session("t", "xxabyyAB")], "ab");
    expect(r.text).toBe("xxabyyAB... xxabyyAB");
    expect(r.text.split("... ")).toHaveLength(2);
  });

  test("excerpts reach 35 characters either side, clipped to the text", () => {
    const text = "a".repeat(50) + "KEY" + "b".repeat(50);
    const [r] = searchConversations([session("t", text)], "key");
    expect(r.text).toBe("a".repeat(35) + "KEY" + "b".repeat(35));
  });

  test("results are the conversations with hits, longest joined text first; picture messages are skipped", () => {
    const pic = session("pic");
    pic.messages = [makeMessage({ content: [{ type: "text", text: "合同" }] })];
    const results = searchConversations([session("one", "合同"), pic, session("none", "无关"), session("two", "合同", "另一份合同")], "合同");
    expect(results.map((r) => [r.index, r.topic])).toEqual([
      [3, "two"],
      [0, "one"],
    ]);
  });
});
