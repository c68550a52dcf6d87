import { clear as idbClear, get as idbGet, set as idbSet } from "idb-keyval";
import type { HostBridge } from "./host";

const KEY = "access-control::__guest__";

async function setBuildMeta(info: object | null) {
  document.head.querySelectorAll("meta[name='config']").forEach((m) => m.remove());
  if (info) {
    const meta = document.createElement("meta");
    meta.name = "config";
    meta.content = JSON.stringify(info);
    document.head.appendChild(meta);
  }
}

// Writes still under way from the previous test's module instance must land
// before the storage is cleared, or they would seed the next test.
let flushPrevious: (() => Promise<void>) | undefined;

async function loadAccess(stored?: { state: unknown; version: number }, build: object | null = null) {
  await flushPrevious?.();
  vi.resetModules();
  await idbClear();
  localStorage.clear();
  await setBuildMeta(build);
  if (stored) await idbSet(KEY, JSON.stringify(stored));
  const mod = await import("./access");
  const persist = await import("./persist");
  await vi.waitFor(() => expect(mod.useAccessStore.getState()._hasHydrated).toBe(true));
  flushPrevious = persist.flushPersistWrites;
  return { ...mod, flush: persist.flushPersistWrites };
}

async function storedState() {
  return JSON.parse((await idbGet(KEY)) as string).state;
}

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__VEYRA_HOST__;
  setBuildMeta(null);
});

describe("access store", () => {
  test.each([
    ["access control on, nothing entered", {}, false],
    ["an access code", { accessCode: "code" }, true],
    ["access control off", { needCode: false }, true],
    ["an Azure key without URL", { azureApiKey: "k", azureUrl: "" }, false],
    ["Azure complete", { azureApiKey: "k", azureUrl: "https://a" }, true],
    ["an Iflytek key alone", { iflytekApiKey: "k" }, true],
    ["Baidu key without secret", { baiduApiKey: "k" }, false],
    ["a Stability key does not count", { stabilityApiKey: "k" }, false],
    ["a 302.AI key does not count", { ai302ApiKey: "k" }, false],
  ])("isAuthorized: %s", async (_, fields, expected) => {
    const fetchMock = vi.fn(() => Promise.reject(new Error("offline")));
    vi.stubGlobal("fetch", fetchMock);
    const { useAccessStore } = await loadAccess();
    useAccessStore.setState(fields);
    expect(useAccessStore.getState().isAuthorized()).toBe(expected);
  });

  test("web build: the server configuration is loaded once and sets the default model", async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ defaultModel: "gpt-4o@OpenAI", hideUserApiKey: true })));
    vi.stubGlobal("fetch", fetchMock);
    const { useAccessStore } = await loadAccess();
    const { DEFAULT_CONFIG } = await import("./config");
    const s = useAccessStore.getState();
    expect(s.useCustomConfig).toBe(false);
    expect(s.openaiUrl).toBe("/api/openai");
    s.fetch();
    s.fetch();
    await vi.waitFor(() => expect(useAccessStore.getState().hideUserApiKey).toBe(true));
    useAccessStore.getState().isAuthorized();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock.mock.calls[0]).toMatchObject(["/api/config", { method: "post" }]);
    expect(DEFAULT_CONFIG.modelConfig).toMatchObject({ model: "gpt-4o", providerName: "OpenAI" });
    // an account without stored data starts from these defaults too
    const { useAppConfig } = await import("./config");
    await (await import("./persist")).switchAccountNamespace("9");
    expect(useAppConfig.getState().modelConfig).toMatchObject({ model: "gpt-4o", providerName: "OpenAI" });
  });

  test("export build: own endpoints, custom config on, never a server request", async () => {
    const fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
    const { useAccessStore } = await loadAccess(undefined, { buildMode: "export", isApp: true });
    const s = useAccessStore.getState();
    for (let i = 0; i < 3; i++) s.fetch();
    s.isAuthorized();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(s.useCustomConfig).toBe(true);
    expect(s.openaiUrl).toBe("https://api.openai.com");
    expect(s.deepseekUrl).toBe("http://127.0.0.1:8787/api");
    expect(s.chatglmUrl).toBe("http://127.0.0.1:8787/v1");
  });

  test.each([
    ["the gateway in an export build", { buildMode: "export" }, "http://127.0.0.1:8787/api"],
    ["the proxy path in a web build", null, "/api/deepseek"],
  ])("a stored state of version 3 loses its DeepSeek key; its URL becomes %s", async (_, build, url) => {
    vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new Error("offline"))));
    const { useAccessStore } = await loadAccess(
      { state: { deepseekApiKey: "sk-old", deepseekUrl: "https://elsewhere", openaiApiKey: "sk-keep" }, version: 3 },
      build,
    );
    const s = useAccessStore.getState();
    expect(s.deepseekApiKey).toBe("");
    expect(s.deepseekUrl).toBe(url);
    expect(s.openaiApiKey).toBe("sk-keep");
  });

  test("version 1: the former token becomes the OpenAI key", async () => {
    const { migrateAccess } = await import("./access");
    expect(migrateAccess({ token: "sk-t" }, 1)).toMatchObject({ openaiApiKey: "sk-t", azureApiVersion: "2023-08-01-preview" });
  });
});

describe("credentials at rest", () => {
  test("what is stored for a key is not the key; it reads back after a reload", async () => {
    const { useAccessStore, flush } = await loadAccess();
    useAccessStore.setState({ openaiApiKey: "sk-secret-123", accessCode: "door", tencentSecretId: "tid" });
    await flush();
    const raw = (await idbGet(KEY)) as string;
    expect(raw).not.toContain("sk-secret-123");
    expect(raw).not.toContain("door");
    expect(raw).not.toContain("tid\"");
    const state = JSON.parse(raw).state;
    expect(state.openaiApiKey).toMatch(/^vsealed:w1:/);
    expect(state.openaiUrl).toBe("/api/openai"); // other fields stay readable

    // a fresh page with the same storage
    vi.resetModules();
    const mod = await import("./access");
    await vi.waitFor(() => expect(mod.useAccessStore.getState()._hasHydrated).toBe(true));
    expect(mod.useAccessStore.getState()).toMatchObject({ openaiApiKey: "sk-secret-123", accessCode: "door", tencentSecretId: "tid" });
  });

  test("an old clear value still reads and is sealed at the next write", async () => {
    const { useAccessStore, flush } = await loadAccess({ state: { googleApiKey: "AIza-clear", needCode: false }, version: 4 });
    expect(useAccessStore.getState().googleApiKey).toBe("AIza-clear");
    useAccessStore.setState({ provider: "Google" });
    await flush();
    expect((await storedState()).googleApiKey).toMatch(/^vsealed:w1:/);
  });

  test("inside the desktop host the host's seal and open commands are used", async () => {
    const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === "secret_seal") return "H(" + [...String(args!.plain)].reverse().join("") + ")";
      if (cmd === "secret_open") return [...String(args!.sealed).slice(2, -1)].reverse().join("");
      throw new Error(`command ${cmd} not found`);
    });
    window.__VEYRA_HOST__ = { core: { invoke }, event: { listen: vi.fn() } } as unknown as HostBridge;
    const { useAccessStore, flush } = await loadAccess();
    useAccessStore.setState({ xaiApiKey: "xai-key" });
    await flush();
    expect((await storedState()).xaiApiKey).toBe("vsealed:h1:H(yek-iax)");
    expect(invoke).toHaveBeenCalledWith("secret_seal", { plain: "xai-key" });

    vi.resetModules();
    const secrets = await import("./secrets");
    expect(await secrets.openSecret("vsealed:h1:H(yek-iax)")).toBe("xai-key");
    expect(invoke).toHaveBeenCalledWith("secret_open", { sealed: "H(yek-iax)" });
  });

  test("a sealed value that cannot be opened is kept in storage, never logged", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const sealed = "vsealed:w1:" + btoa("not-a-real-ciphertext-but-long-enough");
    const { useAccessStore, flush } = await loadAccess({ state: { moonshotApiKey: sealed }, version: 4 });
    expect(useAccessStore.getState().moonshotApiKey).toBe("");
    useAccessStore.setState({ provider: "Moonshot" });
    await flush();
    expect((await storedState()).moonshotApiKey).toBe(sealed);
    expect(JSON.stringify(warn.mock.calls)).not.toContain(sealed);
    warn.mockRestore();
  });
});
