// The settings screen: its edge cases, write-through and the account, version and sync rows.
vi.setConfig({ testTimeout: 30000 });

vi.hoisted(() => {
  localStorage.setItem("lang", "cn");
  // No server configuration and no built-in files in these tests.
  vi.stubGlobal("fetch", async () => new Response("", { status: 404 }));
});

import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { useSyncSettings } from "../../account/sync";
import { useUserStore } from "../../account/user";
import { DEFAULT_ACCESS_STATE, useAccessStore } from "../../foundation/access";
import { BUILD_META_NAME, resetBuildInfoCache } from "../../foundation/build";
import { useAppConfig } from "../../foundation/config";
import Settings from "./SettingsScreen";
import { setUpdateChecker } from "./updates";

const settle = () => act(async () => {});

beforeAll(async () => {
  await vi.waitFor(() => expect(useAppConfig.getState()._hasHydrated).toBe(true));
  await vi.waitFor(() => expect(useAccessStore.getState()._hasHydrated).toBe(true));
});
afterAll(() => vi.unstubAllGlobals());
afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
  setUpdateChecker(undefined);
});
beforeEach(() => {
  useAppConfig.getState().reset();
  useAccessStore.setState({ ...DEFAULT_ACCESS_STATE, needCode: false });
  useUserStore.setState({ loginStatus: "logged_out", accessToken: "", user: null } as never);
  useSyncSettings.setState({ provider: "webdav", lastSyncTime: 0, lastProvider: "" });
});

function renderScreen() {
  return render(
    <MemoryRouter initialEntries={["/settings"]}>
      <Routes>
        <Route path="/settings" element={<Settings />} />
        <Route path="/" element={<div>CHAT HOME</div>} />
        <Route path="/login" element={<div>LOGIN SCREEN</div>} />
        <Route path="/profile" element={<div>PROFILE SCREEN</div>} />
      </Routes>
    </MemoryRouter>,
  );
}

const modelConfig = () => useAppConfig.getState().modelConfig;

async function answerConfirm(label: "确认" | "取消") {
  await settle();
  fireEvent.click(within(screen.getAllByRole("dialog").at(-1)!).getByRole("button", { name: label }));
  await settle();
}

describe("maximum tokens input", () => {
  test.each([
    ["600000", 512000],
    ["", 1024],
    ["8192", 8192],
    ["-5", 0],
  ])("typing %j stores %d", (typed, stored) => {
    renderScreen();
    const input = screen.getByRole("spinbutton", { name: "单次回复限制 (max_tokens)" });
    fireEvent.change(input, { target: { value: typed } });
    expect(modelConfig().max_tokens).toBe(stored);
    // While focused the field keeps what was typed; leaving it shows the stored value.
    fireEvent.blur(input);
    expect(input).toHaveValue(stored);
  });
});

describe("rows that depend on other settings", () => {
  const penaltyRows = ["话题新鲜度 (presence_penalty)", "频率惩罚度 (frequency_penalty)", "注入系统级提示信息", "用户输入预处理"];

  test.each([
    ["Google", false],
    ["DeepSeek", true],
    ["OpenAI", true],
  ])("with the provider %s the penalty, system-prompt and template rows present: %s", (providerName, present) => {
    useAppConfig.getState().update((s) => void (s.modelConfig.providerName = providerName));
    renderScreen();
    for (const name of penaltyRows) {
      expect(screen.queryAllByLabelText(name).length > 0).toBe(present);
    }
    expect(screen.getByRole("slider", { name: "随机性 (temperature)" })).toBeInTheDocument();
  });

  test.each([
    ["Edge-TTS", false],
    ["OpenAI-TTS", true],
  ])("the speech engine %s shows the model, voice and speed rows: %s", (engine, shown) => {
    renderScreen();
    fireEvent.change(screen.getByRole("combobox", { name: "转换引擎" }), { target: { value: engine } });
    expect(useAppConfig.getState().ttsConfig.engine).toBe(engine);
    expect(screen.queryByRole("combobox", { name: "模型" }) !== null).toBe(shown);
    expect(screen.queryByRole("combobox", { name: "声音" }) !== null).toBe(shown);
    expect(screen.queryByRole("slider", { name: "速度" }) !== null).toBe(shown);
  });

  test.each([
    ["OpenAI", ["模型服务商", "模型", "声音"], []],
    ["Azure", ["模型服务商", "模型", "声音"], ["接口地址", "部署名称"]],
  ])("realtime voice switched on with %s shows its rows", (provider, choices, texts) => {
    renderScreen();
    fireEvent.click(screen.getByRole("switch", { name: "实时聊天" }));
    expect(useAppConfig.getState().realtimeConfig.enable).toBe(true);
    const list = screen.getByRole("switch", { name: "实时聊天" }).closest(".list")! as HTMLElement;
    fireEvent.change(within(list).getByRole("combobox", { name: "模型服务商" }), { target: { value: provider } });
    for (const name of choices) expect(within(list).getByRole("combobox", { name })).toBeInTheDocument();
    for (const name of texts) {
      fireEvent.change(within(list).getByRole("textbox", { name }), { target: { value: `${name}-值` } });
    }
    expect(useAppConfig.getState().realtimeConfig).toMatchObject({
      provider,
      ...(texts.length ? { azure: { endpoint: "接口地址-值", deployment: "部署名称-值" } } : {}),
    });
    fireEvent.change(within(list).getByLabelText("API Key"), { target: { value: "sk-rt" } });
    expect(useAppConfig.getState().realtimeConfig.apiKey).toBe("sk-rt");
  });

  test.each([
    [true, false],
    [false, true],
  ])("hideUserApiKey %s: provider drop-down and its rows shown %s; the custom-model row always", (hide, shown) => {
    useAccessStore.setState({ hideUserApiKey: hide, useCustomConfig: true, provider: "Azure" });
    renderScreen();
    expect(screen.queryByRole("combobox", { name: "模型服务商" }) !== null).toBe(shown);
    expect(screen.queryByText("样例：https://{resource-url}/openai") !== null).toBe(shown);
    expect(screen.queryByLabelText("接口密钥") !== null).toBe(shown);
    expect(screen.getByRole("textbox", { name: "自定义模型名" })).toHaveAttribute("placeholder", "model1,model2,model3");
    expect(document.getElementById("custom-model")).toContainElement(screen.getByRole("textbox", { name: "自定义模型名" }));
  });

  test("a key typed for the chosen provider is written to the access store at once", () => {
    useAccessStore.setState({ useCustomConfig: true, provider: "Tencent" });
    renderScreen();
    fireEvent.change(screen.getByLabelText("API Key"), { target: { value: "id-1" } });
    fireEvent.change(screen.getByLabelText("Secret Key"), { target: { value: "secret-1" } });
    expect(useAccessStore.getState()).toMatchObject({ tencentSecretId: "id-1", tencentSecretKey: "secret-1" });
    fireEvent.change(screen.getByRole("combobox", { name: "模型服务商" }), { target: { value: "Google" } });
    expect(screen.getByRole("combobox", { name: "Google 安全过滤级别" })).toHaveValue("BLOCK_ONLY_HIGH");
    expect(screen.queryByLabelText("Secret Key")).toBeNull();
  });
});

describe("desktop and browser builds", () => {
  function buildWith(info: object) {
    document.head.querySelector(`meta[name='${BUILD_META_NAME}']`)?.remove();
    const meta = document.createElement("meta");
    meta.name = BUILD_META_NAME;
    meta.content = JSON.stringify(info);
    document.head.appendChild(meta);
    resetBuildInfoCache();
  }
  afterEach(() => {
    document.head.querySelector(`meta[name='${BUILD_META_NAME}']`)?.remove();
    resetBuildInfoCache();
  });

  test.each([
    [{ isApp: true }, false, true],
    [{}, true, false],
  ])("build %j: the 自定义接口 switch shown %s, provider rows at once %s", (info, switchShown, providersShown) => {
    buildWith(info);
    useAccessStore.setState({ useCustomConfig: false, needCode: true });
    renderScreen();
    expect(screen.queryByRole("switch", { name: "自定义接口" }) !== null).toBe(switchShown);
    expect(screen.queryByLabelText("访问密码") !== null).toBe(switchShown);
    expect(screen.queryByRole("combobox", { name: "模型服务商" }) !== null).toBe(providersShown);
    expect(useAccessStore.getState().useCustomConfig).toBe(providersShown);
    if (switchShown) {
      fireEvent.click(screen.getByRole("switch", { name: "自定义接口" }));
      expect(screen.getByRole("combobox", { name: "模型服务商" })).toBeInTheDocument();
    }
  });

  test.each([
    [{ provider: "OpenAI" }, "本月已使用 $1.5，订阅总额 $20"],
    [{ provider: "OpenAI", needCode: true, accessCode: "" }, "输入 API Key 或访问密码查看余额"],
    [{ provider: "Azure" }, null],
    [{ provider: "OpenAI", hideBalanceQuery: true }, null],
    [{ provider: "OpenAI", openaiUrl: "https://api.openai.com" }, null],
  ])("browser build, access %j: balance row %s", async (access, text) => {
    buildWith({});
    const checkUsage = vi.fn(async () => ({ used: 1.5, subscription: 20 }));
    setUpdateChecker({ localVersion: () => "v1", checkLatest: async () => undefined, goToUpdate: () => {}, checkUsage });
    useAccessStore.setState({ needCode: false, ...access });
    renderScreen();
    if (text === null) {
      await settle();
      expect(screen.queryByText("余额查询")).toBeNull();
      return;
    }
    expect(await screen.findByText(text)).toBeInTheDocument();
    if (text.startsWith("本月")) {
      expect(checkUsage).toHaveBeenCalledWith(false);
      fireEvent.click(screen.getByRole("button", { name: "重新检查" }));
      await vi.waitFor(() => expect(checkUsage).toHaveBeenLastCalledWith(true));
    } else {
      expect(checkUsage).not.toHaveBeenCalled();
    }
  });
});

describe("Escape and the close button", () => {
  test.each([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["关闭", () => fireEvent.click(screen.getByRole("button", { name: "关闭" }))],
  ])("%s returns to the chat", async (_, act) => {
    renderScreen();
    act();
    expect(await screen.findByText("CHAT HOME")).toBeInTheDocument();
  });

  test("Escape in an open confirmation closes only the confirmation", async () => {
    renderScreen();
    fireEvent.click(screen.getByRole("button", { name: "立即重置" }));
    await settle();
    expect(screen.getByRole("dialog")).toHaveTextContent("确认重置所有设置？");
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByText("CHAT HOME")).toBeNull();
    expect(screen.getByRole("heading", { name: "设置" })).toBeInTheDocument();
  });
});

describe("reset", () => {
  test.each([
    ["取消", "dark", 8192],
    ["确认", "auto", 4000],
  ])("立即重置 then %s leaves theme %s and max_tokens %d", async (answer, theme, maxTokens) => {
    renderScreen();
    fireEvent.change(screen.getByRole("combobox", { name: "主题" }), { target: { value: "dark" } });
    fireEvent.change(screen.getByRole("spinbutton", { name: "单次回复限制 (max_tokens)" }), { target: { value: "8192" } });
    fireEvent.click(screen.getByRole("button", { name: "立即重置" }));
    await answerConfirm(answer as "确认" | "取消");
    expect(useAppConfig.getState().theme).toBe(theme);
    expect(modelConfig().max_tokens).toBe(maxTokens);
    expect(screen.getByRole("combobox", { name: "主题" })).toHaveValue(theme);
  });
});

describe("prompt library entry", () => {
  test("编辑 opens the prompt library; its close button returns to the screen", async () => {
    renderScreen();
    expect(screen.getByText("内置 0 条，用户定义 0 条")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "编辑" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("提示词列表")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "close" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("heading", { name: "设置" })).toBeInTheDocument();
  });
});

describe("account row", () => {
  test.each([
    [null, "未登录，登录后可跨端同步数据", "登录 / 注册", "LOGIN SCREEN"],
    [{ id: 7, phone: "13800000000", nickname: "王工" }, "已登录: 王工", "个人中心", "PROFILE SCREEN"],
    [{ id: 8, phone: "13900000000" }, "已登录: 13900000000", "个人中心", "PROFILE SCREEN"],
  ])("user %j: %s and the button %s", async (user, subtitle, button, target) => {
    if (user) useUserStore.setState({ loginStatus: "logged_in", accessToken: "t", user } as never);
    renderScreen();
    expect(screen.getByText(subtitle)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(await screen.findByText(target)).toBeInTheDocument();
  });
});

describe("version row", () => {
  test.each([
    ["v2.16.11", "v2.16.12", "发现新版本：v2.16.12", "前往更新"],
    ["v2.16.12", "v2.16.12", "已是最新版本", "检查更新"],
    ["v2.16.12", undefined, "已是最新版本", "检查更新"],
  ])("local %s, remote %s: %s", async (local, remote, subtitle, button) => {
    const goToUpdate = vi.fn();
    const checkLatest = vi.fn(async () => remote);
    setUpdateChecker({ localVersion: () => local, checkLatest, goToUpdate });
    renderScreen();
    expect(await screen.findByText(subtitle)).toBeInTheDocument();
    expect(screen.getByText(`当前版本：${local}`)).toBeInTheDocument();
    expect(checkLatest).toHaveBeenCalledWith(false);
    fireEvent.click(screen.getByRole("button", { name: button }));
    if (button === "前往更新") expect(goToUpdate).toHaveBeenCalled();
    else await vi.waitFor(() => expect(checkLatest).toHaveBeenLastCalledWith(true));
  });

  test("a check under way shows the checking text and a spinner", async () => {
    setUpdateChecker({ localVersion: () => "", checkLatest: () => new Promise(() => {}), goToUpdate: () => {} });
    renderScreen();
    expect(screen.getByText("当前版本：unknown")).toBeInTheDocument();
    expect(screen.getByText("正在检查更新...")).toBeInTheDocument();
    expect(screen.getByRole("status", { name: "正在检查更新..." })).toBeInTheDocument();
  });
});

describe("sync rows", () => {
  test("the backend offers sync and repair; repair asks first and toasts the result", async () => {
    useSyncSettings.setState({ provider: "backend", lastSyncTime: 0 });
    renderScreen();
    expect(screen.getByText("还没有进行过同步")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "同步" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "修复同步" }));
    await settle();
    expect(screen.getByRole("dialog")).toHaveTextContent("将重新拉取云端数据并全量上传本机历史");
    // Signed out, the repair run cannot complete: the user is told.
    await answerConfirm("确认");
    expect(await screen.findByText("同步失败")).toBeInTheDocument();
  });

  test("a finished synchronisation shows its local time and provider", () => {
    const at = new Date(2026, 11, 15, 14, 30, 5).getTime();
    useSyncSettings.setState({ provider: "backend", lastSyncTime: at, lastProvider: "backend" });
    renderScreen();
    expect(screen.getByText(`${new Date(at).toLocaleString("zh-Hans")} [backend]`)).toBeInTheDocument();
    expect(screen.queryByText("还没有进行过同步")).toBeNull();
  });

  test("an incomplete WebDAV record offers no sync; the dialog's fields write through", async () => {
    renderScreen();
    expect(screen.queryByRole("button", { name: "同步" })).toBeNull();
    expect(screen.queryByRole("button", { name: "修复同步" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "配置" }));
    await settle();
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).queryByRole("button", { name: "检查可用性" })).toBeNull();
    fireEvent.change(within(dialog).getByRole("textbox", { name: "WebDAV 地址" }), { target: { value: "http://127.0.0.1:1/dav/" } });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "用户名" }), { target: { value: "alice" } });
    fireEvent.change(within(dialog).getByLabelText("密码"), { target: { value: "pw" } });
    expect(useSyncSettings.getState().webdav).toEqual({ endpoint: "http://127.0.0.1:1/dav/", username: "alice", password: "pw" });
    expect(within(dialog).getByRole("button", { name: "检查可用性" })).toBeInTheDocument();
    fireEvent.change(within(dialog).getByRole("combobox", { name: "同步类型" }), { target: { value: "upstash" } });
    expect(within(dialog).getByRole("textbox", { name: "备份名称" })).toHaveValue("ondrel-ai");
    fireEvent.click(within(dialog).getByRole("button", { name: "确认" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
