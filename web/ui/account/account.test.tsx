// The account screens, driven by role and visible text against the scripted loopback backend.
vi.mock("../../account/sync", () => import("../../account/testing/syncStandIn"));
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { AppRoute, GUEST_NAMESPACE } from "../../foundation/constants";
import { getActiveNamespace, switchAccountNamespace } from "../../foundation/persist";
import { setBackendBaseUrl } from "../../account/backend";
import { clearProfileCache } from "../../account/api/user";
import { ok, startScriptedBackend, type Reply, type ScriptedBackend } from "../../account/testing/scriptedBackend";
import { useUserStore } from "../../account/user";
import ChangePasswordScreen from "./ChangePasswordScreen";
import ForgotPasswordScreen from "./ForgotPasswordScreen";
import LoginScreen from "./LoginScreen";
import ProfileScreen from "./ProfileScreen";
import RegisterScreen from "./RegisterScreen";

let backend: ScriptedBackend;
beforeAll(async () => {
  backend = await startScriptedBackend();
  setBackendBaseUrl(backend.baseUrl);
});
afterAll(() => backend.close());

const USER = { id: 5, phone: "13812345678", nickname: "", accountRole: "user" as const };
const signedInAs = (user: typeof USER | { id: number; phone: string; nickname: string }) =>
  useUserStore.getState().setAuth(user as typeof USER, "tok", "ref", 3600);

beforeEach(async () => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  backend.reset();
  clearProfileCache();
  useUserStore.getState().clearAuth();
  await switchAccountNamespace();
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  document.body.innerHTML = "";
});

function renderAt(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path={AppRoute.Home} element={<p>首页</p>} />
        <Route path={AppRoute.Chat} element={<p>聊天页</p>} />
        <Route path={AppRoute.Login} element={<LoginScreen />} />
        <Route path={AppRoute.Register} element={<RegisterScreen />} />
        <Route path={AppRoute.ForgotPassword} element={<ForgotPasswordScreen />} />
        <Route path={AppRoute.ChangePassword} element={<ChangePasswordScreen />} />
        <Route path={AppRoute.Profile} element={<ProfileScreen />} />
      </Routes>
    </MemoryRouter>,
  );
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const errorLine = () => screen.getByRole("alert");
/** The innermost element whose text is exactly `text`, spaces included. */
const exactly = (text: string) =>
  screen.queryByText((_, el) => el?.textContent === text && ![...el.children].some((c) => c.textContent === text), {
    ignore: false,
  });
const loginResult = (user = USER) => ok({ user, accessToken: "acc", refreshToken: "ref", expiresIn: 3600 });

describe("sign-in", () => {
  test("shows the description's texts", () => {
    renderAt(AppRoute.Login);
    expect(screen.getByRole("heading", { name: "Veyra" })).toBeInTheDocument();
    expect(screen.getByText("登录账号，数据跨端同步")).toBeInTheDocument();
    expect(screen.getByRole("img", { name: "Veyra" })).toHaveAttribute("width", "72");
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["密码登录", "短信登录", "微信登录"]);
    expect(screen.getByLabelText("手机号 / 邮箱")).toHaveAttribute("placeholder", "请输入手机号或邮箱");
    expect(screen.getByLabelText("密码")).toHaveAttribute("placeholder", "请输入密码");
    expect(screen.getByRole("link", { name: "返回" })).toHaveAttribute("href", "/");
    expect(screen.getByRole("link", { name: "没有账号？去注册" })).toHaveAttribute("href", "/register");
    expect(screen.getByRole("link", { name: "忘记密码？" })).toHaveAttribute("href", "/forgot-password");
  });

  test.each([
    ["短信登录", "短信登录即将开放，请使用密码登录"],
    ["微信登录", "微信扫码登录即将开放，敬请期待"],
  ])("the %s tab is disabled and only explains", (tab, notice) => {
    renderAt(AppRoute.Login);
    const t = screen.getByRole("tab", { name: tab });
    expect(t).toHaveAttribute("aria-disabled", "true");
    fireEvent.click(t);
    expect(errorLine()).toHaveTextContent(notice);
    expect(screen.getByRole("tab", { name: "密码登录" })).toHaveAttribute("aria-selected", "true");
    fireEvent.click(screen.getByRole("tab", { name: "密码登录" }));
    expect(errorLine()).toBeEmptyDOMElement();
  });

  test("the arrow keys move the focus along the tabs, so the notices are reachable by keyboard", () => {
    renderAt(AppRoute.Login);
    const [password, sms, wechat] = screen.getAllByRole("tab");
    password.focus();
    fireEvent.keyDown(password, { key: "ArrowRight" });
    expect(sms).toHaveFocus();
    fireEvent.keyDown(sms, { key: "ArrowRight" });
    fireEvent.keyDown(wechat, { key: "ArrowRight" });
    expect(password).toHaveFocus();
    fireEvent.keyDown(password, { key: "ArrowLeft" });
    expect(wechat).toHaveFocus();
  });

  test("spaces typed into the account field are dropped at once", () => {
    renderAt(AppRoute.Login);
    type("手机号 / 邮箱", "138 1234 5678");
    expect(screen.getByLabelText("手机号 / 邮箱")).toHaveValue("13812345678");
  });

  test("the show/hide button reads 显示 while hidden and 隐藏 while shown", () => {
    renderAt(AppRoute.Login);
    expect(screen.getByLabelText("密码")).toHaveAttribute("type", "password");
    click("显示");
    expect(screen.getByLabelText("密码")).toHaveAttribute("type", "text");
    click("隐藏");
    expect(screen.getByLabelText("密码")).toHaveAttribute("type", "password");
  });

  test.each([
    ["12812345678", "secret", "请输入正确的手机号或邮箱"],
    ["someone@host", "secret", "请输入正确的手机号或邮箱"],
    ["13812345678", "", "请输入密码"],
  ])("%j with %j is refused with %j before any request", async (account, password, message) => {
    renderAt(AppRoute.Login);
    type("手机号 / 邮箱", account);
    type("密码", password);
    click("登录");
    expect(errorLine()).toHaveTextContent(message);
    await new Promise((r) => setTimeout(r, 20));
    expect(backend.seen).toHaveLength(0);
  });

  test("Enter in the password field signs in, stores the session in the account's namespace and opens the chat", async () => {
    backend.routes["POST /auth/login"] = () => loginResult();
    renderAt(AppRoute.Login);
    type("手机号 / 邮箱", "13812345678");
    type("密码", "secret");
    fireEvent.submit(screen.getByLabelText("密码").closest("form")!);
    expect(await screen.findByText("聊天页")).toBeInTheDocument();
    expect(useUserStore.getState()).toMatchObject({ loginStatus: "logged_in", accessToken: "acc", user: USER });
    expect(getActiveNamespace()).toBe("user:5");
    const body = JSON.parse(backend.seen[0].body);
    expect(body).toMatchObject({ phone: "13812345678", password: "secret", deviceType: "desktop" });
    expect(body.deviceName).toBe(navigator.userAgent.slice(0, 64));
  });

  test.each([
    ["the server's message", { status: 401, body: { code: 40103, message: "账号或密码错误" } }, "账号或密码错误"],
    ["登录失败 without one", { status: 500, body: { code: 50000, message: "" } }, "登录失败"],
  ])("a refusal shows %s and leaves the form as it was", async (_n, reply, message) => {
    backend.routes["POST /auth/login"] = () => reply as Reply;
    renderAt(AppRoute.Login);
    type("手机号 / 邮箱", "a@b.cn");
    type("密码", "secret");
    click("登录");
    await waitFor(() => expect(errorLine()).toHaveTextContent(message));
    expect(screen.getByRole("button", { name: "登录" })).toBeEnabled();
    expect(screen.getByLabelText("手机号 / 邮箱")).toHaveValue("a@b.cn");
    expect(useUserStore.getState().loginStatus).toBe("logged_out");
  });

  test("an answer after 15 seconds fails with the timeout message, and its late success changes nothing", async () => {
    let release!: () => void;
    backend.routes["POST /auth/login"] = () => ({ ...loginResult(), wait: new Promise<void>((r) => (release = r)) });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    renderAt(AppRoute.Login);
    type("手机号 / 邮箱", "13812345678");
    type("密码", "secret");
    click("登录");
    expect(screen.getByRole("button", { name: "登录中..." })).toBeDisabled();
    while (backend.seen.length === 0) await new Promise((r) => setImmediate(r));
    await act(async () => vi.advanceTimersByTime(14_999));
    expect(errorLine()).toBeEmptyDOMElement();
    await act(async () => vi.advanceTimersByTime(1));
    expect(errorLine()).toHaveTextContent("登录请求超时，请检查后端服务或网络连接");
    expect(screen.getByRole("button", { name: "登录" })).toBeEnabled();

    vi.useRealTimers();
    release();
    await new Promise((r) => setTimeout(r, 100));
    expect(useUserStore.getState()).toMatchObject({ loginStatus: "logged_out", accessToken: "" });
    expect(getActiveNamespace()).toBe(GUEST_NAMESPACE);
    expect(screen.queryByText("聊天页")).toBeNull();
  });

  test("a signed-in user is sent to the chat", async () => {
    signedInAs(USER);
    renderAt(AppRoute.Login);
    expect(await screen.findByText("聊天页")).toBeInTheDocument();
  });
});

describe("registration", () => {
  test.each([
    ["1381234567", "secret1", "secret1", "请输入正确的手机号或邮箱"],
    ["13812345678", "12345", "12345", "密码长度不少于 6 位"],
    ["13812345678", "secret1", "secret2", "两次输入的密码不一致"],
  ])("%j / %j / %j is refused with %j before any request", async (account, pw, confirm, message) => {
    renderAt(AppRoute.Register);
    type("手机号 / 邮箱", account);
    type("设置密码", pw);
    type("确认密码", confirm);
    click("注册");
    expect(errorLine()).toHaveTextContent(message);
    await new Promise((r) => setTimeout(r, 20));
    expect(backend.seen).toHaveLength(0);
  });

  test("one show/hide button governs both password fields", () => {
    renderAt(AppRoute.Register);
    click("显示");
    expect(screen.getByLabelText("设置密码")).toHaveAttribute("type", "text");
    expect(screen.getByLabelText("确认密码")).toHaveAttribute("type", "text");
  });

  test("a new account is signed in at once", async () => {
    backend.routes["POST /auth/register"] = () => loginResult({ ...USER, id: 6 });
    renderAt(AppRoute.Register);
    expect(screen.getByRole("heading", { name: "注册账号" })).toBeInTheDocument();
    type("手机号 / 邮箱", "new@corp.cn");
    type("设置密码", "secret1");
    type("确认密码", "secret1");
    click("注册");
    expect(await screen.findByText("聊天页")).toBeInTheDocument();
    expect(JSON.parse(backend.seen[0].body)).toEqual({ phone: "new@corp.cn", password: "secret1" });
    expect(getActiveNamespace()).toBe("user:6");
  });
});

describe("password reset", () => {
  test("the code button waits for a valid number, sends a reset code and counts down", async () => {
    backend.routes["POST /auth/sms"] = () => ok(null);
    renderAt(AppRoute.ForgotPassword);
    const button = screen.getByRole("button", { name: "获取验证码" });
    expect(button).toBeDisabled();
    type("手机号", "138-1234-5678");
    expect(screen.getByLabelText("手机号")).toHaveValue("13812345678");
    expect(button).toBeEnabled();
    fireEvent.click(button);
    expect(await screen.findByRole("button", { name: "60s" })).toBeDisabled();
    expect(JSON.parse(backend.seen[0].body)).toEqual({ phone: "13812345678", type: "reset" });
    expect(await screen.findByRole("button", { name: "59s" }, { timeout: 2000 })).toBeDisabled();
  });

  test.each([
    ["1381234567", "1234", "secret1", "secret1", "请输入正确的手机号"],
    ["13812345678", "123", "secret1", "secret1", "请输入验证码"],
    ["13812345678", "1234", "12345", "12345", "新密码长度不少于 6 位"],
    ["13812345678", "1234", "secret1", "secret2", "两次输入的密码不一致"],
  ])("%j %j %j %j is refused with %j", (phone, code, pw, confirm, message) => {
    renderAt(AppRoute.ForgotPassword);
    type("手机号", phone);
    type("验证码", code);
    type("新密码", pw);
    type("确认新密码", confirm);
    click("重置密码");
    expect(errorLine()).toHaveTextContent(message);
  });

  test("a reset leads to the done state and on to sign-in", async () => {
    backend.routes["POST /auth/reset-password"] = () => ok(null);
    renderAt(AppRoute.ForgotPassword);
    type("手机号", "13812345678");
    type("验证码", "12a34b56");
    expect(screen.getByLabelText("验证码")).toHaveValue("123456");
    type("新密码", "secret1");
    type("确认新密码", "secret1");
    expect(screen.getByRole("button", { name: "显示密码" })).toHaveTextContent("👁");
    click("显示密码");
    expect(screen.getByLabelText("新密码")).toHaveAttribute("type", "text");
    expect(screen.getByRole("button", { name: "隐藏密码" })).toHaveTextContent("🙈");
    click("重置密码");
    expect(await screen.findByRole("heading", { name: "密码已重置" })).toBeInTheDocument();
    expect(screen.getByText("请使用新密码登录")).toBeInTheDocument();
    expect(JSON.parse(backend.seen[0].body)).toEqual({ phone: "13812345678", code: "123456", newPassword: "secret1" });
    click("去登录");
    expect(screen.getByRole("heading", { name: "Veyra" })).toBeInTheDocument();
  });
});

describe("password change", () => {
  test.each([
    ["", "secret1", "secret1", "请输入当前密码"],
    ["old", "12345", "12345", "新密码不少于 6 位"],
    ["old", "secret1", "secret2", "两次输入的密码不一致"],
    ["secret1", "secret1", "secret1", "新密码不能与当前密码相同"],
  ])("%j → %j / %j is refused with %j", (current, next, confirm, message) => {
    signedInAs(USER);
    renderAt(AppRoute.ChangePassword);
    type("当前密码", current);
    type("新密码", next);
    type("确认新密码", confirm);
    click("确认修改");
    expect(errorLine()).toHaveTextContent(message);
  });

  test.each([
    ["the server's message", { status: 400, body: { code: 40001, message: "当前密码不正确" } }, "当前密码不正确"],
    ["the fallback", { status: 502, raw: "" }, "请求失败 (502)"],
  ])("a failure shows %s", async (_n, reply, message) => {
    signedInAs(USER);
    backend.routes["POST /auth/change-password"] = () => reply as Reply;
    renderAt(AppRoute.ChangePassword);
    type("当前密码", "old-pass");
    type("新密码", "secret1");
    type("确认新密码", "secret1");
    click("确认修改");
    await waitFor(() => expect(errorLine()).toHaveTextContent(message));
  });

  test("a change shows the success screen and leaves the tokens alone", async () => {
    signedInAs(USER);
    backend.routes["POST /auth/change-password"] = () => ok(null);
    renderAt(AppRoute.ChangePassword);
    type("当前密码", "old-pass");
    type("新密码", "secret1");
    type("确认新密码", "secret1");
    click("确认修改");
    expect(await screen.findByRole("heading", { name: "密码修改成功" })).toBeInTheDocument();
    expect(screen.getByText("请使用新密码重新登录")).toBeInTheDocument();
    expect(backend.seen[0]).toMatchObject({ auth: "Bearer tok" });
    expect(JSON.parse(backend.seen[0].body)).toEqual({ oldPassword: "old-pass", newPassword: "secret1" });
    expect(useUserStore.getState()).toMatchObject({ accessToken: "tok", refreshToken: "ref" });
  });
});

describe("personal centre", () => {
  const devices = [
    { id: 1, deviceType: "desktop", deviceName: "Mozilla/5.0 (Windows NT 10.0) Chrome/120.0 Safari/537.36 Edg/120.0", lastActive: "2026-01-02T03:04:05Z", isCurrent: true },
    { id: 2, deviceType: "android", deviceName: "Mozilla/5.0 (Linux; Android 14) Chrome/120.0 Mobile", lastActive: null, isCurrent: false },
  ];
  const serve = (profile: Record<string, unknown>) => {
    backend.routes["GET /user/profile"] = () => ok(profile);
    backend.routes["GET /user/devices"] = () => ok(devices);
  };

  test("a guest is sent to sign-in", () => {
    renderAt(AppRoute.Profile);
    expect(screen.getByRole("heading", { name: "Veyra" })).toBeInTheDocument();
  });

  test.each([
    ["13812345678", "手机号: 138****5678", "手机号", "138****5678"],
    ["wang@corp.cn", "邮箱: wang@corp.cn", "邮箱", "wang@corp.cn"],
  ])("account %s reads %j", async (phone, subtitle, rowTitle, rowText) => {
    signedInAs({ ...USER, phone });
    serve({ nickname: "", accountRole: "user", phone });
    renderAt(AppRoute.Profile);
    expect(screen.getByRole("status")).toHaveTextContent("加载中...");
    expect(await screen.findByText("已登录设备")).toBeInTheDocument();
    expect(screen.getByText(subtitle)).toBeInTheDocument();
    expect(screen.getByText(rowTitle)).toBeInTheDocument();
    expect(screen.getByText(rowText)).toBeInTheDocument();
  });

  test("shows the profile and the devices, and stores the profile fields", async () => {
    signedInAs(USER);
    serve({ nickname: "小王", avatarUrl: "a.png", accountRole: "admin", phone: USER.phone });
    renderAt(AppRoute.Profile);
    expect(await screen.findByText("共 2 台设备")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "小王" })).toBeInTheDocument();
    expect(exactly("🖥️ 桌面端  ·  Windows Edge")).toBeInTheDocument();
    expect(exactly("📱 手机端  ·  Android Chrome")).toBeInTheDocument();
    expect(screen.getByText("暂无记录")).toBeInTheDocument();
    expect(screen.getByText("当前设备")).toBeInTheDocument();
    expect(screen.getAllByRole("button", { name: "下线" })).toHaveLength(1);
    expect(useUserStore.getState().user).toMatchObject({ nickname: "小王", avatarUrl: "a.png", accountRole: "admin" });
  });

  test("a failed load is only logged; the screen shows what it has", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    signedInAs(USER);
    backend.routes["GET /user/devices"] = () => ok(devices);
    renderAt(AppRoute.Profile);
    expect(await screen.findByText("共 2 台设备")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "未设置" })).toBeInTheDocument();
  });

  test("the nickname is edited, saved and announced; an empty one does nothing; 取消 restores", async () => {
    signedInAs(USER);
    serve({ nickname: "", accountRole: "user", phone: USER.phone });
    backend.routes["PUT /user/profile"] = (s) => ok({ nickname: JSON.parse(s.body).nickname, accountRole: "user" });
    renderAt(AppRoute.Profile);
    await screen.findByRole("button", { name: "未设置" });
    click("未设置");
    const field = screen.getByRole("textbox", { name: "昵称" });
    expect(field).toHaveAttribute("maxLength", "20");
    fireEvent.change(field, { target: { value: "   " } });
    click("保存");
    await new Promise((r) => setTimeout(r, 20));
    expect(backend.requests("/user/profile").filter((s) => s.method === "PUT")).toHaveLength(0);
    click("取消");
    expect(screen.getByRole("button", { name: "未设置" })).toBeInTheDocument();

    click("未设置");
    fireEvent.change(screen.getByRole("textbox", { name: "昵称" }), { target: { value: " 老王 " } });
    click("保存");
    expect(await screen.findByText("昵称已更新")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "老王" })).toBeInTheDocument();
    expect(useUserStore.getState().user?.nickname).toBe("老王");
  });

  test("a device is taken offline after confirmation", async () => {
    signedInAs(USER);
    serve({ nickname: "", accountRole: "user", phone: USER.phone });
    backend.routes["DELETE /user/devices/2"] = () => ok(null);
    renderAt(AppRoute.Profile);
    await screen.findByRole("button", { name: "下线" });
    click("下线");
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent("确认下线该设备？");
    fireEvent.click(within(dialog).getByRole("button", { name: "确认" }));
    expect(await screen.findByText("设备已下线")).toBeInTheDocument();
    expect(screen.getByText("共 1 台设备")).toBeInTheDocument();
    expect(exactly("📱 手机端  ·  Android Chrome")).toBeNull();
    expect(exactly("🖥️ 桌面端  ·  Windows Edge")).toBeInTheDocument();
  });

  test("退出登录 asks, signs out to the guest's data and goes home", async () => {
    signedInAs(USER);
    await switchAccountNamespace(USER.id);
    serve({ nickname: "", accountRole: "user", phone: USER.phone });
    backend.routes["POST /auth/logout"] = () => ok(null);
    renderAt(AppRoute.Profile);
    expect(await screen.findByText("退出后本地数据不会丢失")).toBeInTheDocument();
    click("退出登录");
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "确认" }));
    expect(await screen.findByText("首页")).toBeInTheDocument();
    expect(backend.requests("/auth/logout")).toHaveLength(1);
    expect(getActiveNamespace()).toBe(GUEST_NAMESPACE);
    expect(useUserStore.getState().loginStatus).toBe("logged_out");
  });
});
