// The backend client against a real HTTP server on loopback.
vi.mock("./sync", () => import("./testing/syncStandIn"));
import { GUEST_NAMESPACE } from "../foundation/constants";
import { getActiveNamespace, makePersistedStore, switchAccountNamespace } from "../foundation/persist";
import {
  HttpError,
  aiChat,
  backendRequest,
  ensureValidToken,
  getBackendClient,
  refreshAccessToken,
  setBackendBaseUrl,
  setSessionEndHook,
} from "./backend";
import { clearProfileCache } from "./api/user";
import { isAutoSyncRunning, onUserLogin, onUserLogout, useSyncStatus } from "./testing/syncStandIn";
import { useUserStore } from "./user";
import { ok, startScriptedBackend, type Reply, type Route, type ScriptedBackend } from "./testing/scriptedBackend";

let backend: ScriptedBackend;
const expired = (): Reply => ({ status: 401, body: { code: 40100, message: "令牌无效" } });

beforeAll(async () => {
  backend = await startScriptedBackend();
  setBackendBaseUrl(backend.baseUrl);
  setSessionEndHook(onUserLogout); // as the composition root wires it
});

afterAll(() => backend.close());

const USER = { id: 42, phone: "13812345678", nickname: "", accountRole: "user" as const };

afterEach(() => vi.restoreAllMocks());

beforeEach(async () => {
  vi.spyOn(console, "log").mockImplementation(() => {}); // the store's "skip setItem" notes
  backend.reset();
  clearProfileCache();
  await switchAccountNamespace(USER.id);
  useUserStore.getState().setAuth(USER, "old-access", "the-refresh", 3600);
  onUserLogin();
});

const requests = (path: string) => backend.requests(path);

/** A token that the server accepts; anything else is answered 401. */
function guarded(accepted: string, data: unknown): Route {
  return (s) => (s.auth === `Bearer ${accepted}` ? ok(data) : expired());
}

describe("token renewal", () => {
  test("two requests answered 401 at the same moment share one refresh and are each sent again", async () => {
    backend.routes["GET /user/devices"] = guarded("new-access", [{ id: 1 }]);
    backend.routes["GET /sync/pull"] = guarded("new-access", { syncTime: 5, conversations: [] });
    backend.routes["POST /auth/refresh"] = () => ({ ...ok({ accessToken: "new-access", expiresIn: 60 }), delayMs: 30 });

    const client = getBackendClient();
    const [devices, pulled] = await Promise.all([client.getDevices(), client.pullSync(0)]);

    expect(devices).toEqual([{ id: 1 }]);
    expect(pulled).toEqual({ syncTime: 5, conversations: [] });
    expect(requests("/auth/refresh")).toHaveLength(1);
    expect(JSON.parse(requests("/auth/refresh")[0].body)).toEqual({ refreshToken: "the-refresh" });
    expect(requests("/auth/refresh")[0].auth).toBeUndefined();
    expect(requests("/user/devices").map((s) => s.auth)).toEqual(["Bearer old-access", "Bearer new-access"]);
    const user = useUserStore.getState();
    expect([user.accessToken, user.refreshToken]).toEqual(["new-access", "the-refresh"]);
    expect(user.tokenExpiresAt).toBeGreaterThan(Date.now() + 50_000);
  });

  test("a later 401 starts a new refresh once the first has settled", async () => {
    let n = 0;
    backend.routes["POST /auth/refresh"] = () => ok({ accessToken: `t${++n}`, expiresIn: 60 });
    expect(await refreshAccessToken()).toBe("ok");
    expect(await refreshAccessToken()).toBe("ok");
    expect(useUserStore.getState().accessToken).toBe("t2");
  });

  test("a second 401 after the refresh is not refreshed again", async () => {
    backend.routes["GET /user/devices"] = () => ({ status: 401, body: { code: 40102, message: "无权访问" } });
    backend.routes["POST /auth/refresh"] = () => ok({ accessToken: "new-access", expiresIn: 60 });
    await expect(getBackendClient().getDevices()).rejects.toMatchObject({ status: 401, code: 40102, message: "无权访问" });
    expect(requests("/auth/refresh")).toHaveLength(1);
    expect(requests("/user/devices")).toHaveLength(2);
    expect(useUserStore.getState().isLoggedIn()).toBe(true);
  });

  // A store of the signed-in account that notes what the session looked like
  // when the namespace switch reloaded it.
  const witnessed: Array<{ token: string; syncing: boolean }> = [];
  makePersistedStore({ n: 0 }, () => ({}), {
    name: "test-session-witness",
    onRehydrateStorage: () => {
      witnessed.push({ token: useUserStore.getState().accessToken, syncing: isAutoSyncRunning() });
    },
  });

  test.each([
    ["403", (): Reply => ({ status: 403, body: { code: 40300, message: "refresh token revoked" } })],
    ["401", (): Reply => ({ status: 401, body: { code: 40100, message: "expired" } })],
    ["200 with an error code", (): Reply => ({ status: 200, body: { code: 1002, message: "invalid" } })],
    ["200 without data", (): Reply => ({ status: 200, body: { code: 0, message: "" } })],
  ])("a refresh answered %s ends the session and the caller sees 40101", async (_name, refused) => {
    backend.routes["GET /user/devices"] = expired;
    backend.routes["POST /auth/refresh"] = refused;
    useSyncStatus.setState({ status: "error" });
    witnessed.length = 0;

    const failure = await getBackendClient().getDevices().catch((e) => e);

    expect(failure).toBeInstanceOf(HttpError);
    expect(failure).toMatchObject({ name: "HttpError", status: 401, code: 40101, message: "登录已过期，请重新登录" });
    expect(getActiveNamespace()).toBe(GUEST_NAMESPACE);
    const user = useUserStore.getState();
    expect(user).toMatchObject({ accessToken: "", refreshToken: "", tokenExpiresAt: 0, loginStatus: "logged_out", user: null });
    expect(useSyncStatus.getState().status).toBe("idle");
    // Synchronisation stopped before the stores were swapped; the tokens went last.
    expect(witnessed).toEqual([{ token: "old-access", syncing: false }]);
  });

  test.each([
    ["cannot reach the server", (): Reply => ({ status: 0, hangUp: true })],
    ["answers a page that is not JSON", (): Reply => ({ status: 200, raw: "<html>proxy</html>" })],
    ["is rate-limited", (): Reply => ({ status: 429, body: { code: 42900, message: "too many requests" } })],
    ["fails inside the server", (): Reply => ({ status: 500, body: { code: 50000, message: "db down" } })],
  ])("a refresh that %s keeps the session and the caller sees the first 401", async (_name, reply) => {
    backend.routes["GET /user/profile"] = () => ({ status: 401, body: { code: 40100, message: "令牌已过期" } });
    backend.routes["POST /auth/refresh"] = reply;
    vi.spyOn(console, "warn").mockImplementation(() => {});

    await expect(getBackendClient().getProfile()).rejects.toMatchObject({ status: 401, code: 40100, message: "令牌已过期" });

    const user = useUserStore.getState();
    expect([user.accessToken, user.refreshToken, user.loginStatus]).toEqual(["old-access", "the-refresh", "logged_in"]);
    expect(getActiveNamespace()).toBe("user:42");
    expect(requests("/user/profile")).toHaveLength(1);
  });

  test("a guest's call answered 401 fails with 40101 and leaves the guest's stores alone", async () => {
    useUserStore.getState().clearAuth();
    await switchAccountNamespace();
    backend.routes["GET /user/devices"] = expired;
    witnessed.length = 0;
    await expect(getBackendClient().getDevices()).rejects.toMatchObject({ code: 40101 });
    expect(witnessed).toEqual([]);
    expect(backend.requests("/auth/refresh")).toHaveLength(0);
    expect(backend.requests("/user/devices")[0].auth).toBeUndefined();
  });

  test("no stored refresh token is an auth error without a request", async () => {
    useUserStore.setState({ refreshToken: "" });
    expect(await refreshAccessToken()).toBe("auth-error");
    expect(backend.seen).toHaveLength(0);
  });

  test.each([
    ["login", () => getBackendClient().login("13812345678", "bad", { deviceType: "desktop", deviceName: "x" })],
    ["register", () => getBackendClient().register("13812345678", "secret1")],
    ["sendSms", () => getBackendClient().sendSms("13812345678", "reset")],
    ["resetPassword", () => getBackendClient().resetPassword("13812345678", "1234", "secret1")],
  ])("%s answered 401 fails with the server's message and never refreshes", async (_name, call) => {
    for (const path of ["/auth/login", "/auth/register", "/auth/sms", "/auth/reset-password"]) {
      backend.routes[`POST ${path}`] = () => ({ status: 401, body: { code: 40103, message: "账号或密码错误" } });
    }
    backend.routes["POST /auth/refresh"] = () => ok({ accessToken: "x", expiresIn: 60 });
    await expect(call()).rejects.toMatchObject({ status: 401, code: 40103, message: "账号或密码错误" });
    expect(requests("/auth/refresh")).toHaveLength(0);
    expect(backend.seen.every((s) => s.auth === undefined)).toBe(true);
  });
});

describe("ensureValidToken at start-up", () => {
  test.each([
    ["renews an expired token", () => ok({ accessToken: "fresh", expiresIn: 60 }), "fresh", "logged_in"],
    ["ends a session the backend refuses", () => ({ status: 403, body: { code: 1, message: "no" } }), "", "logged_out"],
  ])("%s", async (_name, reply, token, status) => {
    useUserStore.setState({ tokenExpiresAt: Date.now() - 1 });
    backend.routes["POST /auth/refresh"] = reply as Route;
    await ensureValidToken();
    expect(useUserStore.getState()).toMatchObject({ accessToken: token, loginStatus: status });
  });

  test("does nothing while the token is valid", async () => {
    await ensureValidToken();
    expect(backend.seen).toHaveLength(0);
  });
});

describe("the envelope", () => {
  test.each([
    ["502 without JSON", { status: 502, raw: "Bad Gateway" }, { status: 502, code: 50200, message: "请求失败 (502)" }],
    ["404 with an envelope", { status: 404, body: { code: 40401, message: "没有这条记录" } }, { status: 404, code: 40401, message: "没有这条记录" }],
    ["400 with an empty message", { status: 400, body: { code: 40000, message: "" } }, { status: 400, code: 40000, message: "" }],
    ["500 with JSON but no code", { status: 500, body: { error: "x" } }, { status: 500, code: 50000, message: "请求失败 (500)" }],
    ["200, code 1001, empty message", { status: 200, body: { code: 1001, message: "" } }, { status: 200, code: 1001, message: "未知错误" }],
    ["200, code 1001 with a message", { status: 200, body: { code: 1001, message: "昵称过长" } }, { status: 200, code: 1001, message: "昵称过长" }],
  ])("%s", async (_name, reply, expected) => {
    backend.routes["GET /thing"] = () => reply as Reply;
    const failure = (await backendRequest("/thing").catch((e: unknown) => e)) as HttpError;
    expect(failure).toBeInstanceOf(HttpError);
    expect({ status: failure.status, code: failure.code, message: failure.message }).toEqual(expected);
  });

  test("a success yields data; a JSON body gets its content type unless the caller set one", async () => {
    backend.routes["POST /thing"] = (s) => ok({ echoed: s.body, type: s.contentType });
    expect(await backendRequest("/thing", { method: "POST", body: '{"a":1}' })).toEqual({ echoed: '{"a":1}', type: "application/json" });
    expect(
      await backendRequest("/thing", { method: "POST", body: "a=1", headers: { "content-type": "text/plain" } }),
    ).toEqual({ echoed: "a=1", type: "text/plain" });
  });

  test("a success body that is not JSON fails with the parse error", async () => {
    backend.routes["GET /thing"] = () => ({ status: 200, raw: "<html></html>" });
    const failure = await backendRequest("/thing").catch((e) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
  });
});

describe("getProfile", () => {
  const profile = { nickname: "小王", avatarUrl: "", accountRole: "admin", phone: "13812345678" };

  test("is fetched once within 10 seconds for the same token, shared while pending, and again after a refresh", async () => {
    backend.routes["GET /user/profile"] = () => ({ ...ok(profile), delayMs: 20 });
    backend.routes["POST /auth/refresh"] = () => ok({ accessToken: "renewed", expiresIn: 60 });
    const client = getBackendClient();

    const [a, b] = await Promise.all([client.getProfile(), client.getProfile()]);
    expect(a).toEqual(profile);
    expect(b).toEqual(profile);
    expect(await client.getProfile()).toEqual(profile);
    expect(requests("/user/profile")).toHaveLength(1);

    expect(await refreshAccessToken()).toBe("ok");
    await client.getProfile();
    expect(requests("/user/profile").map((s) => s.auth)).toEqual(["Bearer old-access", "Bearer renewed"]);
  });

  test("is fetched again once 10 seconds have passed", async () => {
    backend.routes["GET /user/profile"] = () => ok(profile);
    const client = getBackendClient();
    const start = Date.now();
    const now = vi.spyOn(Date, "now").mockReturnValue(start);
    await client.getProfile();
    now.mockReturnValue(start + 9_999);
    await client.getProfile();
    expect(requests("/user/profile")).toHaveLength(1);
    now.mockReturnValue(start + 10_000);
    await client.getProfile();
    expect(requests("/user/profile")).toHaveLength(2);
  });

  test("a failed request is not cached and clears the pending slot", async () => {
    let fail = true;
    backend.routes["GET /user/profile"] = () => (fail ? { status: 500, raw: "" } : ok(profile));
    await expect(getBackendClient().getProfile()).rejects.toMatchObject({ code: 50000 });
    fail = false;
    expect(await getBackendClient().getProfile()).toEqual(profile);
  });

  test("updateProfile replaces the cached profile", async () => {
    backend.routes["GET /user/profile"] = () => ok(profile);
    backend.routes["PUT /user/profile"] = (s) => ok({ ...profile, ...JSON.parse(s.body) });
    const client = getBackendClient();
    await client.getProfile();
    await client.updateProfile({ nickname: "老王" });
    expect(await client.getProfile()).toMatchObject({ nickname: "老王" });
    expect(requests("/user/profile")).toHaveLength(2); // the GET and the PUT
  });
});

describe("requests as sent", () => {
  test.each([
    ["adminListAgents with a filter", () => getBackendClient().adminListAgents({ q: "合同 审核", status: "" }), "GET", "/admin/agents?page=1&pageSize=50&q=%E5%90%88%E5%90%8C+%E5%AE%A1%E6%A0%B8"],
    ["adminSearchUsers trims q", () => getBackendClient().adminSearchUsers("  "), "GET", "/admin/users?page=1&pageSize=20"],
    ["adminListAgentGrants", () => getBackendClient().adminListAgentGrants(7), "GET", "/admin/agents/7/grants?page=1&pageSize=50"],
    ["getConversations with since", () => getBackendClient().getConversations(2, 99), "GET", "/conversations?page=2&since=99"],
    ["removeDevice", () => getBackendClient().removeDevice(3), "DELETE", "/user/devices/3"],
    ["logout", () => getBackendClient().logout(), "POST", "/auth/logout"],
  ])("%s", async (_name, call, method, path) => {
    backend.routes[`${method} ${path.split("?")[0]}`] = () => ok(null);
    await call();
    expect(backend.seen.map((s) => [s.method, s.path])).toEqual([[method, path]]);
    expect(backend.seen[0].auth).toBe("Bearer old-access");
  });

  test("login spreads the device description into the body", async () => {
    backend.routes["POST /auth/login"] = () => ok({ user: USER, accessToken: "a", refreshToken: "r", expiresIn: 60 });
    await getBackendClient().login("a@b.cn", "pw", { deviceType: "android", deviceName: "Android phone" });
    expect(JSON.parse(backend.seen[0].body)).toEqual({ phone: "a@b.cn", password: "pw", deviceType: "android", deviceName: "Android phone" });
  });

  test("logout swallows every failure", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    backend.routes["POST /auth/logout"] = () => ({ status: 0, hangUp: true });
    await expect(getBackendClient().logout()).resolves.toBeUndefined();
  });
});

describe("aiChat", () => {
  test("posts the request without streaming and yields content and usage", async () => {
    backend.routes["POST /ai/chat"] = () => ({ status: 200, body: { code: 7, message: "", data: { content: "答", usage: { total: 3 } } } });
    const out = await aiChat({ messages: [{ role: "user", content: "问" }] });
    expect(out).toEqual({ content: "答", usage: { total: 3 } });
    expect(JSON.parse(backend.seen[0].body)).toEqual({ messages: [{ role: "user", content: "问" }], feature: "general", stream: false });
    expect(backend.seen[0].auth).toBe("Bearer old-access");
  });

  test.each([
    ["the body's message", { status: 400, body: { code: 1, message: "模型不可用" } }, "模型不可用"],
    ["the status without a message", { status: 503, raw: "" }, "AI request failed (503)"],
  ])("a failure carries %s and never refreshes", async (_name, reply, message) => {
    backend.routes["POST /ai/chat"] = () => reply as Reply;
    backend.routes["POST /auth/refresh"] = () => ok({ accessToken: "x", expiresIn: 1 });
    await expect(aiChat({ messages: [], feature: "meeting" })).rejects.toThrow(message);
    expect(requests("/auth/refresh")).toHaveLength(0);
  });
});
