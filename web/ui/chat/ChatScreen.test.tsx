// The chat screen driving real turns through the model client against a loopback chat service.
vi.hoisted(() => localStorage.setItem("lang", "cn"));

import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import JSZip from "jszip";
import { Profiler } from "react";
import { MemoryRouter } from "react-router-dom";
import { controllerPool } from "../../client/controller";
import { setFrameScheduler } from "../../client/pacing";
import { setConversationProvider } from "../../client/session";
import { resetAccess } from "../../client/testing/configure";
import { useUserStore } from "../../account/user";
import { useAppConfig } from "../../foundation/config";
import { chatConversationProvider, useChatStore } from "../../store/chat";
import { setSyncTrigger } from "../../store/hooks";
import { makeEmptySession, makeMessage, type Conversation } from "../../store/records";
import { startChatServer, type ChatServer } from "../../store/testing/modelServer";
import ChatScreen from "./ChatScreen";
import { OPEN_AT_ONCE } from "./logic";

let server: ChatServer;
const MODELS = ["reply:好的", "slow:好的，已记录", "hang", "gpt-4o", "x=内审专用", "y=国企助手"];

beforeAll(async () => {
  server = await startChatServer();
  setFrameScheduler((cb) => setTimeout(cb, 1));
  setConversationProvider(chatConversationProvider);
  await vi.waitFor(() => expect(useChatStore.getState()._hasHydrated).toBe(true));
});
afterAll(async () => {
  setFrameScheduler(undefined);
  setConversationProvider(undefined);
  await server.close();
});
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  resetAccess({ useCustomConfig: true, openaiUrl: server.url, openaiApiKey: "k" });
  const models = MODELS.map((m) => (m.includes("=") ? m.replace("=", "@OpenAI=") : m + "@OpenAI"));
  useAppConfig.setState({ customModels: ["-all", ...models].join(","), submitKey: "Enter", sendPreviewBubble: false } as never);
  server.requests.length = 0;
});
afterEach(() => {
  controllerPool.stopAll();
  vi.restoreAllMocks();
  document.querySelectorAll(".modal-mask, .toast-container").forEach((n) => n.remove());
});

function open(model: string, change: (s: Conversation) => void = () => {}, onCommit?: () => void) {
  const session = makeEmptySession();
  Object.assign(session.mask, { syncGlobalConfig: false, name: "新的聊天" });
  Object.assign(session.mask.modelConfig, {
    providerName: "OpenAI",
    model,
    enableInjectSystemPrompts: false,
    template: "{{input}}",
    sendMemory: false,
  });
  change(session);
  useChatStore.setState({ sessions: [session], currentSessionIndex: 0 });
  render(
    <MemoryRouter>
      <Profiler id="chat" onRender={() => onCommit?.()}>
        <ChatScreen />
      </Profiler>
    </MemoryRouter>,
  );
  return screen.getByRole("textbox", { name: "输入消息" });
}

const current = () => useChatStore.getState().sessions[0];
const rows = (role: string) => [...document.querySelectorAll(`[data-role="${role}"]:not([data-preview])`)];
const typeIn = (box: HTMLElement, text: string) => fireEvent.change(box, { target: { value: text } });
const settle = () => act(() => new Promise((r) => setTimeout(r, 150)));

test.each([
  ["a key of one's own", { openaiApiKey: "k" }, "OpenAI", false, "有什么可以帮你的吗"],
  ["no key, signed out", { openaiApiKey: "" }, "OpenAI", false, "不用慌"],
  ["no key, signed in, another service", { openaiApiKey: "" }, "OpenAI", true, "不用慌"],
  ["no key, signed in, the enterprise service", { openaiApiKey: "" }, "DeepSeek", true, "有什么可以帮你的吗"],
  ["no key, signed out, the enterprise service", { openaiApiKey: "" }, "DeepSeek", false, "不用慌"],
])("an empty conversation greets, or asks for a key only when none can answer (%s)", (_n, access, provider, signedIn, text) => {
  resetAccess({ useCustomConfig: true, openaiUrl: server.url, ...access });
  useAppConfig.setState({ customModels: "-all,gpt-4o@OpenAI,deepseek-chat@DeepSeek" } as never);
  if (signedIn) useUserStore.setState({ loginStatus: "logged_in", accessToken: "t" } as never);
  try {
    open(provider === "DeepSeek" ? "deepseek-chat" : "gpt-4o", (s) => (s.mask.modelConfig.providerName = provider as never));
    expect(screen.getByText(text, { exact: false })).toBeInTheDocument();
  } finally {
    useUserStore.setState({ loginStatus: "logged_out", accessToken: "" } as never);
  }
});

test("a reply is headed by its model's display name; a model the list lacks keeps its own name", () => {
  open("y", (s) => {
    s.messages = [
      makeMessage({ content: "问" }),
      makeMessage({ role: "assistant", content: "答一", model: "y" }),
      makeMessage({ role: "assistant", content: "答二", model: "retired-model" }),
    ];
  });
  const heads = rows("assistant").map((r) => r.querySelector("[class*='modelName']")?.textContent);
  expect(heads.slice(-2)).toEqual(["国企助手", "retired-model"]);
});

test("the message box and the send button have different names; Enter sends and the reply streams in", async () => {
  const box = open("slow:好的，已记录");
  expect(screen.getByRole("button", { name: "发送" })).not.toBe(box);
  expect(screen.getByText("有什么可以帮你的吗")).toBeInTheDocument();
  typeIn(box, "记录今天的会议");
  fireEvent.keyDown(box, { key: "Enter" });
  expect(box).toHaveValue("");
  await waitFor(() => expect(rows("assistant").at(-1)).toHaveTextContent("好的，已记录"), { timeout: 5000 });
  await waitFor(() => expect(current().messages[1].streaming).toBe(false), { timeout: 5000 });
  expect(server.requests[0].messages.at(-1)).toEqual({ role: "user", content: "记录今天的会议" });
  expect(screen.getByText("共 2 条对话")).toBeInTheDocument();
});

test("an input method composing in the box holds Enter back until it ends", async () => {
  const box = open("reply:好的");
  typeIn(box, "ni");
  fireEvent.compositionStart(box);
  fireEvent.keyDown(box, { key: "Enter" });
  await settle();
  expect(box).toHaveValue("ni");
  fireEvent.compositionEnd(box);
  fireEvent.keyDown(box, { key: "Enter" });
  await waitFor(() => expect(server.requests).toHaveLength(1));
});

test.each(["clear", ":clear", "：clear"])("%s sets the context boundary instead of sending; 恢复上下文 undoes it", async (text) => {
  const box = open("reply:好的", (s) => {
    s.messages = [makeMessage({ role: "user", content: "旧问题" }), makeMessage({ role: "assistant", content: "旧回答" })];
  });
  typeIn(box, text);
  fireEvent.keyDown(box, { key: "Enter" });
  await waitFor(() => expect(current().clearContextIndex).toBe(2));
  expect(box).toHaveValue("");
  expect(server.requests).toHaveLength(0);
  expect(screen.getByText("上下文已清除")).toBeInTheDocument();
  fireEvent.click(screen.getByRole("button", { name: "恢复上下文" }));
  await waitFor(() => expect(current().clearContextIndex).toBeUndefined());
});

test("Ctrl+Shift+Backspace twice sets and then unsets the context boundary", async () => {
  open("reply:好的", (s) => {
    s.messages = [makeMessage({ content: "一" }), makeMessage({ role: "assistant", content: "二" })];
    s.memoryPrompt = "旧摘要";
  });
  fireEvent.keyDown(document, { key: "Backspace", ctrlKey: true, shiftKey: true });
  expect(current().clearContextIndex).toBe(2);
  expect(current().memoryPrompt).toBe("");
  expect(await screen.findByText("上下文已清除")).toBeInTheDocument();
  fireEvent.keyDown(document, { key: "Backspace", ctrlKey: true, shiftKey: true });
  expect(current().clearContextIndex).toBeUndefined();
});

test("':' lists the commands; Enter picks the highlighted one and runs it", async () => {
  const box = open("reply:好的", (s) => {
    s.messages = [makeMessage({ content: "一" })];
  });
  typeIn(box, ":");
  const list = await screen.findByRole("listbox", { name: "快捷指令" });
  expect(within(list).getAllByRole("option")).toHaveLength(7);
  typeIn(box, ":cl");
  await waitFor(() => expect(within(list).getAllByRole("option")).toHaveLength(1));
  expect(within(list).getByRole("option", { selected: true })).toHaveTextContent("清除上下文");
  fireEvent.keyDown(box, { key: "Enter" });
  await waitFor(() => expect(current().clearContextIndex).toBe(1));
  expect(box).toHaveValue("");
  expect(server.requests).toHaveLength(0);
});

test("stopping a reply half-way keeps its text; retry sends the question again", async () => {
  const box = open("hang");
  typeIn(box, "开始吧");
  fireEvent.keyDown(box, { key: "Enter" });
  await waitFor(() => expect(rows("assistant").at(-1)).toHaveTextContent("开始"));
  fireEvent.click(within(rows("assistant").at(-1) as HTMLElement).getByRole("button", { name: "停止" }));
  await waitFor(() => expect(current().messages[1].streaming).toBe(false));
  expect(current().messages[1].isError).toBeFalsy();
  expect(rows("assistant").at(-1)).toHaveTextContent("开始");

  useChatStore.getState().updateTargetSession(current(), (s) => {
    s.mask = { ...s.mask, modelConfig: { ...s.mask.modelConfig, model: "reply:好的" } };
  });
  fireEvent.click(within(rows("assistant").at(-1) as HTMLElement).getByRole("button", { name: "重试" }));
  await waitFor(() => expect(server.requests).toHaveLength(2));
  expect(server.requests[1].messages.at(-1)).toEqual({ role: "user", content: "开始吧" });
  await waitFor(() => expect(current().messages.map((m) => m.content)).toEqual(["开始吧", "好的"]));
});

test("deleting a message removes it, remembers its id and asks for a synchronisation", () => {
  const trigger = vi.fn();
  setSyncTrigger(trigger);
  try {
    open("reply:好的", (s) => {
      s.messages = [makeMessage({ role: "user", content: "问题" }), makeMessage({ role: "assistant", content: "要删掉的回答" })];
    });
    const gone = current().messages[1].id;
    fireEvent.click(within(rows("assistant").at(-1) as HTMLElement).getByRole("button", { name: "删除" }));
    expect(current().messages.map((m) => m.content)).toEqual(["问题"]);
    expect(current().deletedMessageIds).toContain(gone);
    expect(trigger).toHaveBeenCalledTimes(1);
  } finally {
    setSyncTrigger(undefined);
  }
});

test("editing a message replaces its text in the conversation", async () => {
  open("reply:好的", (s) => {
    s.messages = [makeMessage({ role: "user", content: "原来的问题" }), makeMessage({ role: "assistant", content: "回答" })];
  });
  const user = rows("user")[0] as HTMLElement;
  fireEvent.click(within(user).getByRole("button", { name: "编辑" }));
  const dialog = await screen.findByRole("dialog");
  fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "改过的问题" } });
  fireEvent.click(within(dialog).getByRole("button", { name: "确认" }));
  await waitFor(() => expect(current().messages[0].content).toBe("改过的问题"));
  expect(rows("user")[0]).toHaveTextContent("改过的问题");
});

test.each([
  ["a model no longer offered switches to the default and says so", "gone-model", "新的聊天", "reply:好的", "reply:好的"],
  ["a mask named with 内审 binds to the first 内审 model", "gpt-4o", "集团内审", "x", undefined],
  ["a gone 国企助手 model takes the 国企助手 one", "国企助手-旧版", "新的聊天", "y", "y"],
])("%s", async (_, model, mask, expected, toast) => {
  useAppConfig.setState({ customModels: "-all,reply:好的@OpenAI,gpt-4o@OpenAI,x@OpenAI=内审专用,y@OpenAI=国企助手" } as never);
  const { defaultModel } = { defaultModel: "reply:好的" };
  resetAccess({ useCustomConfig: true, openaiUrl: server.url, openaiApiKey: "k", defaultModel });
  open(model, (s) => void (s.mask.name = mask));
  await waitFor(() => expect(current().mask.modelConfig.model).toBe(expected));
  expect(current().mask.syncGlobalConfig).toBe(false);
  if (toast) expect(await screen.findByText(toast, { selector: ".toast-container *" })).toBeInTheDocument();
});

describe("render window", () => {
  function longConversation(count: number) {
    return (s: Conversation) => {
      s.messages = Array.from({ length: count }, (_, i) => makeMessage({ role: i % 2 ? "assistant" : "user", content: `消息 ${i}` }));
    };
  }
  const shown = () => {
    const ids = current().messages.map((m) => m.id);
    return [...document.querySelectorAll("[data-message-id]")].map((n) => ids.indexOf(n.getAttribute("data-message-id")!)).filter((i) => i >= 0);
  };

  function fakeScroll(list: HTMLElement, top: number) {
    Object.defineProperty(list, "clientHeight", { configurable: true, value: 500 });
    Object.defineProperty(list, "scrollHeight", { configurable: true, value: 5000 });
    list.scrollTop = top;
    fireEvent.scroll(list);
  }

  test("a 100-message conversation opens with its last 15 and pages back by 15 at the top until 0", async () => {
    open("reply:好的", longConversation(100));
    expect(shown()).toEqual(Array.from({ length: 15 }, (_, i) => 85 + i));
    const list = screen.getByRole("log");
    const firsts: number[] = [];
    for (let i = 0; i < 7; i++) {
      fakeScroll(list, 0);
      await waitFor(() => expect(shown()[0]).toBeLessThanOrEqual(firsts.at(-1) ?? 85));
      firsts.push(shown()[0]);
      expect(shown().length).toBeLessThanOrEqual(45);
    }
    expect(firsts).toEqual([70, 55, 40, 25, 10, 0, 0]);
    // The greeting leads the combined list, so a page forward from 0 starts at message 14.
    fakeScroll(list, 4600);
    await waitFor(() => expect(shown()[0]).toBe(14));
  }, 30_000);

  test("the first frame holds the newest messages of the window; the older ones are added above them right after", async () => {
    const commits: number[][] = [];
    open("reply:好的", longConversation(100), () => commits.push(shown()));
    await waitFor(() => expect(shown()).toHaveLength(15));
    const window = Array.from({ length: 15 }, (_, i) => 85 + i);
    expect(commits[0]).toEqual(window.slice(-OPEN_AT_ONCE));
    expect(commits.at(-1)).toEqual(window);
    // Every frame shows a run of the window that ends with its newest message.
    for (const shownThen of commits) expect(shownThen).toEqual(window.slice(window.length - shownThen.length));
  });

  test("every message of the window is rendered as Markdown once the list has opened", async () => {
    open("reply:好的", (s) => {
      s.messages = Array.from({ length: 40 }, (_, i) => makeMessage({ role: i % 2 ? "assistant" : "user", content: `**消息 ${i}**` }));
    });
    await waitFor(() => expect(document.querySelectorAll("[data-message-id] strong").length).toBe(15));
    expect([...document.querySelectorAll("[data-message-id] strong")].map((n) => n.textContent)).toEqual(
      Array.from({ length: 15 }, (_, i) => `消息 ${25 + i}`),
    );
  });

  test("10,000 messages keep the list to one window", () => {
    open("reply:好的", longConversation(10_000));
    expect(document.querySelectorAll("[data-message-id]").length).toBe(15);
    expect(screen.getByText("共 10000 条对话")).toBeInTheDocument();
  });
});

test("dropping an unsupported file says which formats are accepted", async () => {
  open("reply:好的");
  const file = new File(["x"], "report.DOC", { type: "application/msword" });
  fireEvent.drop(screen.getByRole("log"), { dataTransfer: { files: [file] } });
  expect(await screen.findByText(/暂不支持 \.doc \/ \.ppt 老格式/)).toBeInTheDocument();
  expect(document.querySelectorAll("[title$=' 字']")).toHaveLength(0);
});

test("the model button lists the available models; choosing one switches the conversation", async () => {
  open("gpt-4o");
  fireEvent.click(screen.getByRole("button", { name: "gpt-4o" }));
  const menu = await screen.findByRole("listbox", { name: "模型" });
  expect(within(menu).getByRole("option", { selected: true })).toHaveTextContent("gpt-4o");
  expect(within(menu).queryByRole("option", { name: /hang/ })).toBeInTheDocument();
  fireEvent.click(within(menu).getByRole("option", { name: /内审专用/ }));
  expect(current().mask.modelConfig).toMatchObject({ model: "x", providerName: "OpenAI" });
  expect(current().mask.syncGlobalConfig).toBe(false);
  expect(screen.queryByRole("listbox", { name: "模型" })).toBeNull();
});

test("an image model offers its sizes, quality and style, stored in the conversation", async () => {
  useAppConfig.setState({ customModels: "-all,dall-e-3@OpenAI" } as never);
  open("dall-e-3");
  fireEvent.click(screen.getByRole("button", { name: "1024x1024" }));
  fireEvent.click(within(await screen.findByRole("listbox")).getByRole("option", { name: "1792x1024" }));
  expect(current().mask.modelConfig.size).toBe("1792x1024");
  fireEvent.click(screen.getByRole("button", { name: "vivid" }));
  fireEvent.click(within(await screen.findByRole("listbox")).getByRole("option", { name: "natural" }));
  expect(current().mask.modelConfig.style).toBe("natural");
  expect(screen.getByRole("button", { name: "standard" })).toBeInTheDocument();
});

test("a dropped slide deck is attached; sending with no text sends the documents-only text and the document block", async () => {
  const box = open("reply:好的");
  const zip = new JSZip();
  zip.file(
    "ppt/slides/slide1.xml",
    '<p:sld xmlns:p="p" xmlns:a="a"><a:p><a:r><a:t>年度预算执行情况</a:t></a:r></a:p></p:sld>',
  );
  const deck = new File([(await zip.generateAsync({ type: "uint8array" })) as BlobPart], "预算.pptx", { type: "" });
  fireEvent.drop(screen.getByRole("log"), { dataTransfer: { files: [deck] } });
  expect(await screen.findByText("预算.pptx")).toBeInTheDocument();
  expect(screen.getByText("文件 1")).toBeInTheDocument();
  fireEvent.keyDown(box, { key: "Enter" });
  await waitFor(() => expect(server.requests).toHaveLength(1));
  const sent = server.requests[0].messages.at(-1)!.content as string;
  expect(sent).toContain("【文件 1：预算.pptx】\n\n类型：PPTX\n\n第 1 页\n年度预算执行情况");
  expect(sent.endsWith("用户问题：请分析以上文件")).toBe(true);
  expect(current().messages[0].content).toBe("请分析以上文件\n\n已上传 1 份文件：\n1. 预算.pptx（PPTX，14 字）");
  expect(screen.queryByText("预算.pptx")).toBeNull();
});

test("unfinished input is kept per conversation and account when the screen closes, and restored once", () => {
  const box = open("reply:好的");
  const id = current().id;
  typeIn(box, "写了一半的问题");
  cleanup();
  expect(localStorage.getItem(`unfinished-input-${id}::guest`)).toBe("写了一半的问题");
  render(
    <MemoryRouter>
      <ChatScreen />
    </MemoryRouter>,
  );
  expect(screen.getByRole("textbox", { name: "输入消息" })).toHaveValue("写了一半的问题");
  expect(localStorage.getItem(`unfinished-input-${id}::guest`)).toBeNull();
});
