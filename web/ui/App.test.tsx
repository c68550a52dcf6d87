// The shell as a whole: routes and guards, narrow screens, the sidebar's width,
// the administration entry and the session hotkeys, with the real stores.
vi.hoisted(() => localStorage.setItem("lang", "cn"));

import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setBackendBaseUrl } from "../account/backend";
import { clearProfileCache } from "../account/api/user";
import { userStoreHydrated } from "../account/session";
import { ok, startScriptedBackend, type ScriptedBackend } from "../account/testing/scriptedBackend";
import { useUserStore } from "../account/user";
import { useAppConfig } from "../foundation/config";
import { useChatStore } from "../store/chat";
import { makeEmptySession } from "../store/records";
import { MemoryRouter } from "react-router-dom";
import { App, HYDRATION_FALLBACK_MS } from "./App";
import { NavPanel } from "./shell/NavPanel";

// jsdom has no pointer events; the drag handle listens to them.
class TestPointerEvent extends MouseEvent {}
vi.stubGlobal("PointerEvent", TestPointerEvent);

let backend: ScriptedBackend;
const path = () => window.location.hash.replace(/^#/, "") || "/";
const go = (to: string, state: unknown = null) => window.history.replaceState(state, "", `#${to}`);
/** Screens load on demand; the first load of one may take a while on a busy machine. */
const slow = { timeout: 15000 };
// The chat and settings screens load on demand; under a loaded machine that takes a while.
vi.setConfig({ testTimeout: 30000 });
const sidebar = () => screen.queryByRole("navigation", { name: "侧边栏" });

function setWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
  window.dispatchEvent(new Event("resize"));
}

let token = 0;
function signIn(nickname = "张伟") {
  useUserStore.getState().setAuth({ id: 7, phone: "13800001234", nickname }, `token-${++token}`, "refresh", 3600);
}

function seedSessions(topics: string[], selected = 0) {
  const sessions = topics.map((topic) => Object.assign(makeEmptySession(), { topic }));
  useChatStore.setState({ sessions, currentSessionIndex: selected });
}

beforeAll(async () => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  // Synchronisation runs for the signed-in cases against a backend that does not answer it.
  const error = console.error.bind(console);
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => {
    if (!String(args[0]).startsWith("[BackendSync]")) error(...args);
  });
  backend = await startScriptedBackend();
  setBackendBaseUrl(backend.baseUrl);
  await userStoreHydrated();
  // The root's start-up work runs once per page: let it run for a guest before the cases.
  go("/");
  const first = render(<App />);
  await waitFor(() => expect(path()).toBe("/login"));
  await act(async () => {
    await new Promise((r) => setTimeout(r, 20));
  });
  first.unmount();
});

afterAll(() => backend.close());

beforeEach(() => {
  backend.reset();
  clearProfileCache();
  useUserStore.getState().clearAuth();
  useUserStore.getState().setHasHydrated(true);
  useAppConfig.getState().update((c) => {
    c.sidebarWidth = 300;
  });
  setWidth(1024);
  go("/");
});

afterEach(() => {
  vi.useRealTimers();
});

describe("route guards", () => {
  test.each([
    { name: "restoring on /chat shows the loading view", restored: false, signedIn: false, from: "/chat", to: "/chat", sidebar: false, loading: true },
    { name: "signed out on /chat goes to /login", restored: true, signedIn: false, from: "/chat", to: "/login", sidebar: false },
    { name: "signed out on /settings goes to /login", restored: true, signedIn: false, from: "/settings", to: "/login", sidebar: false },
    { name: "signed out on /register stays", restored: true, signedIn: false, from: "/register", to: "/register", sidebar: false },
    { name: "restoring on /forgot-password shows the screen", restored: false, signedIn: false, from: "/forgot-password", to: "/forgot-password", sidebar: false },
    { name: "an artifact shows without sign-in while restoring", restored: false, signedIn: false, from: "/artifacts/abc", to: "/artifacts/abc", sidebar: false },
    { name: "an artifact shows to a signed-out user", restored: true, signedIn: false, from: "/artifacts/x1", to: "/artifacts/x1", sidebar: false },
    { name: "signed in on /plugins shows the sidebar", restored: true, signedIn: true, from: "/plugins", to: "/plugins", sidebar: true, text: "插件 即将开放" },
    { name: "signed in on /settings shows the settings screen", restored: true, signedIn: true, from: "/settings", to: "/settings", sidebar: true, text: "通用" },
    { name: "signed in on /new-chat shows the new-chat screen", restored: true, signedIn: true, from: "/new-chat", to: "/new-chat", sidebar: true, text: "选择授权助手" },
    { name: "signed in on /search-chat shows the search page", restored: true, signedIn: true, from: "/search-chat", to: "/search-chat", sidebar: true, text: "搜索聊天记录" },
    { name: "signed in on /masks shows the mask page", restored: true, signedIn: true, from: "/masks", to: "/masks", sidebar: true, text: "预设角色伙伴" },
    { name: "signed in on an unknown path keeps the sidebar", restored: true, signedIn: true, from: "/nowhere", to: "/nowhere", sidebar: true },
  ])("$name", async ({ restored, signedIn, from, to, sidebar: withSidebar, loading, text }) => {
    if (signedIn) signIn();
    useUserStore.setState({ _hasHydrated: restored });
    go(from);
    render(<App />);
    if (text) expect(await screen.findByText(text, undefined, slow)).toBeInTheDocument();
    await waitFor(() => expect(path()).toBe(to));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 30));
    });
    expect(path()).toBe(to);
    if (loading) {
      expect(screen.getByRole("status", { name: "加载中" })).toBeInTheDocument();
      expect(screen.getByRole("img", { name: "Veyra" })).toBeInTheDocument();
    }
    expect(sidebar() !== null).toBe(withSidebar);
  });

  test("without a restored user store the shell decides after 3000 ms", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    useUserStore.setState({ _hasHydrated: false });
    go("/chat");
    render(<App />);
    act(() => vi.advanceTimersByTime(HYDRATION_FALLBACK_MS - 1));
    expect(screen.getByRole("status", { name: "加载中" })).toBeInTheDocument();
    expect(path()).toBe("/chat");
    act(() => vi.advanceTimersByTime(1));
    vi.useRealTimers();
    await waitFor(() => expect(path()).toBe("/login"));
  });
});

describe("narrow screen", () => {
  test("a signed-in user on / moves to /chat in place of the history entry", async () => {
    signIn();
    setWidth(390);
    const entries = window.history.length;
    render(<App />);
    await waitFor(() => expect(path()).toBe("/chat"));
    expect(window.history.length).toBe(entries);
  });

  test("the chat's back button shows the sidebar on / and stays there", async () => {
    signIn();
    setWidth(390);
    go("/chat");
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: "查看消息列表" }, slow));
    await waitFor(() => expect(path()).toBe("/"));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(path()).toBe("/");
    expect(sidebar()!.className).toMatch(/sidebarShown/);
  });

  test("a wide window stays on / with the sidebar beside the chat", async () => {
    signIn();
    render(<App />);
    expect(await screen.findByRole("button", { name: "发送" }, slow)).toBeInTheDocument();
    expect(path()).toBe("/");
    expect(sidebar()!.className).not.toMatch(/sidebarHidden/);
  });
});

describe("sidebar width", () => {
  let now = 0;
  const at = (ms: number) => vi.spyOn(Date, "now").mockReturnValue(now + ms);

  async function handle() {
    signIn();
    render(<App />);
    return screen.findByRole("separator", { name: "调整侧边栏宽度" });
  }

  test.each([
    { name: "dragged to 229 px it becomes narrow", moves: [[50, 229]], releaseAt: 400, width: 100 },
    { name: "dragged to 600 px it stops at 500", moves: [[50, 600]], releaseAt: 400, width: 500 },
    { name: "dragged to 420 px it is 420", moves: [[50, 420]], releaseAt: 400, width: 420 },
    { name: "a move within 20 ms of the last is dropped", moves: [[50, 420], [60, 229]], releaseAt: 400, width: 420 },
  ])("$name", async ({ moves, releaseAt, width }) => {
    const edge = await handle();
    now = Date.now();
    at(0);
    fireEvent.pointerDown(edge, { clientX: 300 });
    for (const [t, x] of moves) {
      at(t);
      fireEvent.pointerMove(window, { clientX: x });
    }
    at(releaseAt);
    fireEvent.pointerUp(window, { clientX: 0 });
    expect(useAppConfig.getState().sidebarWidth).toBe(width);
    // Released, the window no longer moves the edge.
    at(releaseAt + 100);
    fireEvent.pointerMove(window, { clientX: 250 });
    expect(useAppConfig.getState().sidebarWidth).toBe(width);
  });

  test("a short press toggles 300 → 100 → 300 and the narrow sidebar hides the titles", async () => {
    const edge = await handle();
    expect(screen.getByText("国企智能对话助手")).toBeInTheDocument();
    for (const expected of [100, 300]) {
      now = Date.now();
      at(0);
      fireEvent.pointerDown(edge, { clientX: 300 });
      at(120);
      fireEvent.pointerUp(window, { clientX: 300 });
      expect(useAppConfig.getState().sidebarWidth).toBe(expected);
      expect(screen.queryByText("国企智能对话助手") === null).toBe(expected === 100);
    }
  });
});

describe("sidebar width from the keyboard", () => {
  test.each([
    [300, "ArrowLeft", 280],
    [230, "ArrowLeft", 100],
    [100, "ArrowRight", 230],
    [500, "ArrowRight", 500],
    [300, "Enter", 100],
    [100, " ", 300],
    [300, "a", 300],
  ])("from %i, %j gives %i", async (from, key, width) => {
    useAppConfig.getState().update((c) => {
      c.sidebarWidth = from;
    });
    signIn();
    go("/plugins");
    render(<App />);
    const edge = await screen.findByRole("separator", { name: "调整侧边栏宽度" });
    edge.focus();
    fireEvent.keyDown(edge, { key });
    expect(useAppConfig.getState().sidebarWidth).toBe(width);
    expect(edge).toHaveAttribute("aria-valuenow", String(width));
  });
});

describe("administration entry", () => {
  test.each([
    ["super_admin", true],
    ["admin", true],
    ["user", false],
  ])("profile role %s → button shown: %s", async (role, shown) => {
    backend.routes["GET /user/profile"] = () => ok({ nickname: "王芳", accountRole: role });
    signIn("");
    go("/plugins");
    render(<App />);
    expect(await screen.findByRole("button", { name: "王芳" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "权限管理" }) !== null).toBe(shown);
    expect(useUserStore.getState().user?.accountRole).toBe(role);
  });

  test("it disappears at sign-out and the account button offers sign-in", async () => {
    backend.routes["GET /user/profile"] = () => ok({ nickname: "王芳", accountRole: "super_admin" });
    signIn("");
    // The sidebar alone, so that nothing but the flag itself can hide the button.
    render(
      <MemoryRouter>
        <NavPanel />
      </MemoryRouter>,
    );
    expect(await screen.findByRole("button", { name: "权限管理" })).toBeInTheDocument();
    act(() => useUserStore.getState().clearAuth());
    expect(screen.queryByRole("button", { name: "权限管理" })).toBeNull();
    expect(screen.getByRole("button", { name: "登录" })).toBeInTheDocument();
  });

  test("a new access token clears the flag until the profile answers again", async () => {
    let role = "super_admin";
    backend.routes["GET /user/profile"] = () => ok({ nickname: "王芳", accountRole: role });
    signIn("");
    go("/plugins");
    render(<App />);
    expect(await screen.findByRole("button", { name: "权限管理" })).toBeInTheDocument();
    role = "user";
    act(() => useUserStore.getState().updateAccessToken("renewed", 3600));
    expect(screen.queryByRole("button", { name: "权限管理" })).toBeNull();
    await waitFor(() => expect(useUserStore.getState().user?.accountRole).toBe("user"));
    expect(screen.queryByRole("button", { name: "权限管理" })).toBeNull();
  });

  test("a failed profile fetch keeps it hidden; the account button still works", async () => {
    backend.routes["GET /user/profile"] = () => ({ status: 500, body: { code: 50000, message: "坏了" } });
    signIn("");
    go("/plugins");
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: "我的" }));
    await waitFor(() => expect(path()).toBe("/profile"));
    expect(backend.requests("/user/profile").length).toBeGreaterThan(0);
    expect(screen.queryByRole("button", { name: "权限管理" })).toBeNull();
  });
});

describe("conversation list", () => {
  const entry = (topic: string) =>
    within(screen.getByRole("list", { name: "会话列表" })).getByRole("button", { name: new RegExp(`^${topic}`) });

  test.each([
    { keys: { key: "ArrowUp", ctrlKey: true }, from: 0, to: 2 },
    { keys: { key: "ArrowDown", altKey: true }, from: 2, to: 0 },
    { keys: { key: "ArrowDown", ctrlKey: true }, from: 0, to: 1 },
    { keys: { key: "ArrowUp" }, from: 1, to: 1 },
  ])("$keys.key (ctrl $keys.ctrlKey, alt $keys.altKey) moves from $from to $to", async ({ keys, from, to }) => {
    signIn();
    go("/chat");
    render(<App />);
    await screen.findByRole("button", { name: "发送" }, slow);
    act(() => seedSessions(["甲", "乙", "丙"], from));
    fireEvent.keyDown(window, keys);
    expect(useChatStore.getState().currentSessionIndex).toBe(to);
    expect(entry(["甲", "乙", "丙"][to])).toHaveAttribute("aria-current", "true");
  });

  test("a click selects the conversation and opens the chat", async () => {
    signIn();
    go("/plugins");
    render(<App />);
    await screen.findByText("插件 即将开放", undefined, slow);
    act(() => seedSessions(["周报", "一个很长很长的标题".repeat(8)]));
    fireEvent.click(entry("一个很长很长的标题"));
    await waitFor(() => expect(path()).toBe("/chat"));
    expect(useChatStore.getState().currentSessionIndex).toBe(1);
    expect(await screen.findByRole("heading", { name: "一个很长很长的标题".repeat(8) }, slow)).toBeInTheDocument();
  });

  test.each([
    ["the entry's delete control", "删除 周报", "确认", ["月报"]],
    ["the entry's delete control, cancelled", "删除 周报", "取消", ["周报", "月报"]],
    ["the sidebar's delete button (current conversation)", "删除", "确认", ["月报"]],
  ])("on a narrow screen %s asks first", async (_, control, answer, left) => {
    signIn();
    setWidth(390);
    go("/", { usr: { showSidebar: true }, key: "narrow", idx: 0 });
    render(<App />);
    await screen.findByRole("button", { name: "发送" }, slow);
    act(() => seedSessions(["周报", "月报"]));
    fireEvent.click(screen.getByRole("button", { name: control }));
    expect(await screen.findByRole("dialog")).toHaveTextContent("确认删除选中的对话？");
    fireEvent.click(screen.getByRole("button", { name: answer }));
    await waitFor(() => expect(useChatStore.getState().sessions.map((s) => s.topic)).toEqual(left));
    expect(path()).toBe("/");
  });

  test("in a wide sidebar the delete control removes the entry at once", async () => {
    signIn();
    go("/chat");
    render(<App />);
    await screen.findByRole("button", { name: "发送" }, slow);
    act(() => seedSessions(["周报", "月报"]));
    const list = screen.getByRole("list", { name: "会话列表" });
    fireEvent.click(within(list).getByRole("button", { name: "删除 周报" }));
    await waitFor(() => expect(useChatStore.getState().sessions.map((s) => s.topic)).toEqual(["月报"]));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("header", () => {
  test.each([
    ["一键填表", "/form-fill"],
    ["智能会议", "/meeting"],
    ["合同智能审核", "/contract-audit"],
    ["搜索聊天记录", "/search-chat"],
  ])("功能 → %s opens %s", async (title, to) => {
    signIn();
    go("/plugins");
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: "功能" }));
    const options = within(screen.getByRole("listbox")).getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["一键填表", "智能会议", "合同智能审核", "搜索聊天记录"]);
    fireEvent.click(screen.getByRole("option", { name: title }));
    await waitFor(() => expect(path()).toBe(to));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(sidebar()).not.toBeNull();
  });

  test("Arabic lays the window out right to left", async () => {
    localStorage.setItem("lang", "ar");
    try {
      signIn();
      go("/plugins");
      render(<App />);
      await screen.findByRole("button", { name: "功能" });
      expect(sidebar()!.closest("[dir]")).toHaveAttribute("dir", "rtl");
    } finally {
      localStorage.setItem("lang", "cn");
    }
  });
});
