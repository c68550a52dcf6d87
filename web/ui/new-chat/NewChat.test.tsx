// The new-chat screen against a loopback agent list, and share links with a mask id.
vi.hoisted(() => {
  localStorage.setItem("lang", "cn");
});

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { useUserStore } from "../../account/user";
import { setSessionProvider } from "../../client/session";
import { startFixtureServer, type FixtureServer } from "../../client/testing/fixtureServer";
import { useChatStore } from "../../store/chat";
import { builtinMaskRegistry, useMaskLibrary } from "../../store/mask";
import NewChat from "./NewChat";

vi.setConfig({ testTimeout: 30000 });

let server: FixtureServer;
const agentList = (agents: object[]) => ({
  contentType: "application/json",
  chunks: [JSON.stringify({ code: 0, message: "ok", data: agents })],
});
const general = { id: "7", code: "veyra-general", name: "国企通用助手", description: "制度、公文与日常问答" };
const audit = { id: "9", code: "internal-audit-pro", name: "内审专家", avatarUrl: "" };

beforeAll(async () => {
  server = await startFixtureServer();
  setSessionProvider({ getAccessToken: () => useUserStore.getState().accessToken, backendBaseUrl: server.url + "/api/v1" });
  const masks = readFileSync(resolve(__dirname, "../../public/masks.json"), "utf8");
  vi.stubGlobal("fetch", (url: string, init?: RequestInit) =>
    String(url) === "/masks.json" ? Promise.resolve(new Response(masks)) : globalThis.fetch === undefined ? undefined : realFetch(url, init),
  );
  await builtinMaskRegistry.load();
  await vi.waitFor(() => expect(useChatStore.getState()._hasHydrated).toBe(true));
  await vi.waitFor(() => expect(useMaskLibrary.getState()._hasHydrated).toBe(true));
});
const realFetch = globalThis.fetch;
afterAll(async () => {
  vi.unstubAllGlobals();
  setSessionProvider(undefined);
  await server.close();
});
afterEach(cleanup);
beforeEach(() => {
  server.requests.length = 0;
  useUserStore.setState({ loginStatus: "logged_in", accessToken: "tok-1" });
});

function renderAt(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/new-chat" element={<NewChat />} />
        <Route path="/chat" element={<div>CHAT SCREEN</div>} />
        <Route path="/login" element={<div>LOGIN SCREEN</div>} />
        <Route path="/" element={<div>HOME SCREEN</div>} />
      </Routes>
    </MemoryRouter>,
  );
}
const firstSession = () => useChatStore.getState().sessions[0];

describe("granted agents", () => {
  test("进入助手 opens a conversation with the first agent", async () => {
    server.routes["/api/v1/agents"] = agentList([general, audit]);
    renderAt("/new-chat");
    expect(screen.getByRole("heading", { name: "选择授权助手" })).toBeInTheDocument();
    expect(screen.getByText("仅展示当前账号已授权的国企助手")).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("正在加载授权伙伴");
    expect(screen.getByRole("button", { name: "进入助手" })).toBeDisabled();
    expect(await screen.findByRole("button", { name: /内审专家/ })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /国企通用助手/ })).toHaveAttribute("title", "制度、公文与日常问答");
    expect(server.requests[0].headers.authorization).toBe("Bearer tok-1");

    fireEvent.click(screen.getByRole("button", { name: "进入助手" }));
    expect(await screen.findByText("CHAT SCREEN")).toBeInTheDocument();
    expect(firstSession().topic).toBe("国企通用助手");
    expect(firstSession().mask).toMatchObject({
      id: "agent-7",
      avatar: "agent-moryx",
      hideContext: true,
      context: [],
      syncGlobalConfig: false,
      builtin: true,
      plugin: [],
      modelConfig: { model: "agent:veyra-general", providerName: "DeepSeek" },
    });
  });

  test("choosing an agent starts with that agent", async () => {
    server.routes["/api/v1/agents"] = agentList([general, audit]);
    renderAt("/new-chat");
    fireEvent.click(await screen.findByRole("button", { name: /内审专家/ }));
    expect(await screen.findByText("CHAT SCREEN")).toBeInTheDocument();
    expect(firstSession().mask.modelConfig.model).toBe("agent:internal-audit-pro");
  });

  test.each([
    ["an empty list", agentList([]), "status", "当前账号暂无授权伙伴"],
    ["a failed load", { status: 500, contentType: "application/json", chunks: ['{"code":500,"message":"服务暂不可用"}'] }, "alert", "授权伙伴加载失败"],
  ])("%s", async (_, route, role, text) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    server.routes["/api/v1/agents"] = route;
    renderAt("/new-chat");
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.getByRole(role)).toHaveTextContent(text);
    expect(screen.getByRole("button", { name: "进入助手" })).toBeDisabled();
    if (role === "alert") {
      expect(error).toHaveBeenCalledWith("[New Chat] failed to load backend agents", expect.anything());
      server.routes["/api/v1/agents"] = agentList([general]);
      fireEvent.click(screen.getByRole("button", { name: "重试" }));
      expect(await screen.findByRole("button", { name: /国企通用助手/ })).toBeInTheDocument();
    }
    error.mockRestore();
  });

  test("signed out: a prompt to sign in, and no request", async () => {
    useUserStore.setState({ loginStatus: "logged_out", accessToken: "" });
    renderAt("/new-chat");
    fireEvent.click(screen.getByRole("button", { name: "登录后查看授权伙伴" }));
    expect(screen.getByText("LOGIN SCREEN")).toBeInTheDocument();
    expect(server.requests).toHaveLength(0);
  });

  test("a new sign-in loads the list again", async () => {
    server.routes["/api/v1/agents"] = agentList([general]);
    renderAt("/new-chat");
    await screen.findByRole("button", { name: /国企通用助手/ });
    server.routes["/api/v1/agents"] = agentList([audit]);
    await act(async () => useUserStore.setState({ accessToken: "tok-2" }));
    expect(await screen.findByRole("button", { name: /内审专家/ })).toBeInTheDocument();
    expect(server.requests.at(-1)?.headers.authorization).toBe("Bearer tok-2");
  });

  test("返回 goes home", () => {
    useUserStore.setState({ loginStatus: "logged_out", accessToken: "" });
    renderAt("/new-chat");
    fireEvent.click(screen.getByRole("button", { name: "返回" }));
    expect(screen.getByText("HOME SCREEN")).toBeInTheDocument();
  });
});

describe("share links", () => {
  test.each([
    ["a built-in mask", "100001", "文案写手", "gpt-3.5-turbo"],
    ["an unknown id: an ordinary new conversation", "nope", "新的聊天", undefined],
  ])("%s", async (_, id, topic, model) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    server.routes["/api/v1/agents"] = agentList([]);
    const before = useChatStore.getState().sessions.length;
    renderAt(`/new-chat?mask=${id}`);
    expect(await screen.findByText("CHAT SCREEN")).toBeInTheDocument();
    expect(useChatStore.getState().sessions).toHaveLength(before + 1);
    expect(firstSession().topic).toBe(topic);
    if (model) expect(firstSession().mask.modelConfig.model).toBe(model);
    else expect(error).toHaveBeenCalledWith("[New Chat] failed to create chat from mask id=nope");
    error.mockRestore();
  });

  test("an own mask", async () => {
    server.routes["/api/v1/agents"] = agentList([]);
    const mine = useMaskLibrary.getState().create({ name: "我的合同助手" });
    renderAt(`/new-chat?mask=${mine.id}`);
    expect(await screen.findByText("CHAT SCREEN")).toBeInTheDocument();
    expect(firstSession().topic).toBe("我的合同助手");
  });
});
