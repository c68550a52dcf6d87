// The minimal conversation view driving real turns against a loopback chat service.
vi.hoisted(() => localStorage.setItem("lang", "cn"));

import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { controllerPool } from "../../client/controller";
import { setFrameScheduler } from "../../client/pacing";
import { setConversationProvider } from "../../client/session";
import { resetAccess } from "../../client/testing/configure";
import { chatConversationProvider, useChatStore } from "../../store/chat";
import { makeEmptySession, makeMessage } from "../../store/records";
import { startChatServer, type ChatServer } from "../../store/testing/modelServer";
import { ChatView } from "./ChatView";

let server: ChatServer;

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
  resetAccess({ useCustomConfig: true, openaiUrl: server.url, openaiApiKey: "k" });
  server.requests.length = 0;
});
afterEach(() => {
  controllerPool.stopAll();
  vi.restoreAllMocks();
});

/** One conversation on the loopback service, answering as `model` says. */
function open(model: string) {
  const session = makeEmptySession();
  Object.assign(session.mask.modelConfig, {
    providerName: "OpenAI",
    model,
    enableInjectSystemPrompts: false,
    template: "{{input}}",
    sendMemory: false,
  });
  useChatStore.setState({ sessions: [session], currentSessionIndex: 0 });
  render(
    <MemoryRouter>
      <ChatView />
    </MemoryRouter>,
  );
  return screen.getByRole("textbox", { name: "发送" });
}

const rows = (role: string) => [...document.querySelectorAll(`[data-role="${role}"]`)];
const typeIn = (box: HTMLElement, text: string) => fireEvent.change(box, { target: { value: text } });

test("Enter sends; the reply streams in on the left and the stop button goes when it ends", async () => {
  const box = open("slow:好的，已记录");
  expect(screen.getByText("有什么可以帮你的吗")).toBeInTheDocument();
  typeIn(box, "  记录今天的会议  ");
  fireEvent.keyDown(box, { key: "Enter" });
  expect(box).toHaveValue("");
  await waitFor(() => expect(rows("user")).toHaveLength(1));
  expect(rows("user")[0]).toHaveTextContent(/^记录今天的会议/);
  expect(await screen.findByRole("button", { name: "停止响应" })).toBeInTheDocument();
  await waitFor(() => expect(rows("assistant").at(-1)).toHaveTextContent("好的，已记录"));
  await waitFor(() => expect(screen.queryByRole("button", { name: "停止响应" })).toBeNull());
  expect(server.requests[0].messages.at(-1)).toEqual({ role: "user", content: "记录今天的会议" });
  expect(screen.getByText("共 2 条对话")).toBeInTheDocument();
});

test.each([
  ["Shift+Enter", { key: "Enter", shiftKey: true }],
  ["Enter while composing", { key: "Enter", isComposing: true }],
  ["Enter of an input method (key code 229)", { key: "Enter", keyCode: 229 }],
  ["another key", { key: "a" }],
])("%s does not send", async (_, keys) => {
  const box = open("reply:好");
  typeIn(box, "第一行");
  fireEvent.keyDown(box, keys);
  await act(async () => {
    await new Promise((r) => setTimeout(r, 30));
  });
  expect(box).toHaveValue("第一行");
  expect(rows("user")).toHaveLength(0);
  expect(server.requests).toHaveLength(0);
});

test("an empty box sends nothing and the send button is disabled", () => {
  const box = open("reply:好");
  typeIn(box, "   ");
  fireEvent.keyDown(box, { key: "Enter" });
  expect(screen.getByRole("button", { name: "发送" })).toBeDisabled();
  expect(useChatStore.getState().sessions[0].messages).toHaveLength(0);
});

test("the send button sends; stop ends the stream and keeps the partial reply unmarked", async () => {
  const box = open("hang");
  typeIn(box, "开始吧");
  fireEvent.click(screen.getByRole("button", { name: "发送" }));
  await waitFor(() => expect(rows("assistant").at(-1)).toHaveTextContent("开始"));
  fireEvent.click(screen.getByRole("button", { name: "停止响应" }));
  await waitFor(() => expect(screen.queryByRole("button", { name: "停止响应" })).toBeNull());
  const reply = rows("assistant").at(-1)!;
  expect(reply).toHaveTextContent("开始");
  expect(reply).not.toHaveAttribute("data-error");
});

test("a broken stream marks the turn as failed on both messages", async () => {
  const box = open("cut");
  typeIn(box, "你好");
  fireEvent.keyDown(box, { key: "Enter" });
  await waitFor(() => expect(rows("assistant").at(-1)).toHaveAttribute("data-error", "true"));
  expect(rows("user").at(-1)).toHaveAttribute("data-error", "true");
  expect(screen.getAllByRole("img", { name: "失败" })).toHaveLength(2);
});

test.each([
  ["with text is closed and kept", "半句话", false],
  ["without text becomes an error", "", true],
])("a reply left streaming by an earlier page %s", async (_, content, error) => {
  const session = makeEmptySession();
  session.messages = [
    makeMessage({ role: "user", content: "问题" }),
    makeMessage({ role: "assistant", content, streaming: true }),
  ];
  useChatStore.setState({ sessions: [session], currentSessionIndex: 0 });
  render(
    <MemoryRouter>
      <ChatView />
    </MemoryRouter>,
  );
  await waitFor(() => expect(useChatStore.getState().sessions[0].messages[1].streaming).toBe(false));
  expect(screen.queryByRole("button", { name: "停止响应" })).toBeNull();
  expect(useChatStore.getState().sessions[0].messages[1].isError ?? false).toBe(error);
  expect(useChatStore.getState().sessions[0].messages[1].content).toBe(content);
});
