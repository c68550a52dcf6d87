// The sync settings store (migrations, sealed credentials, which provider is
// ready) and the pure helpers of the providers and the push payload.
import { clear as idbClear, get as idbGet, set as idbSet } from "idb-keyval";
import { StoreName } from "../../foundation/constants";
import { removeMessages, type Conversation } from "../../store/records";
import { buildPushPayload, changedSince, plainContent, pullToRemoteState } from "./payload";
import { relayUrl, splitIntoChunks } from "./providers";

async function loadSettings(stored?: { state: unknown; version: number }) {
  vi.resetModules();
  await idbClear();
  localStorage.clear();
  if (stored) await idbSet("sync::__guest__", JSON.stringify(stored));
  const mod = await import("./settings");
  await vi.waitFor(() => expect(mod.useSyncSettings.getState()._hasHydrated).toBe(true));
  return mod;
}

describe("sync settings store", () => {
  test("defaults", async () => {
    const { useSyncSettings } = await loadSettings();
    expect(useSyncSettings.getState()).toMatchObject({
      provider: "webdav",
      useProxy: true,
      proxyUrl: "",
      upstash: { endpoint: "", username: "ondrel-ai", apiKey: "" },
      lastSyncTime: 0,
      lastProvider: "",
    });
  });

  test.each([
    ["1.0: the backup name becomes ondrel-ai, the old relay path goes", 1.0, { upstash: { username: "mine" }, proxyUrl: "/api/cors/" }, "ondrel-ai", ""],
    ["1.1: the backup name stays, the old relay path goes", 1.1, { upstash: { username: "mine" }, proxyUrl: "/api/cors/" }, "mine", ""],
    ["1.1: another relay stays", 1.1, { upstash: { username: "mine" }, proxyUrl: "https://relay.example/" }, "mine", "https://relay.example/"],
  ])("migration from %s", async (_, version, state, username, proxyUrl) => {
    const { useSyncSettings } = await loadSettings({ state, version });
    const s = useSyncSettings.getState();
    expect(s.upstash.username).toBe(username);
    expect(s.proxyUrl).toBe(proxyUrl);
    expect(s.webdav).toEqual({ endpoint: "", username: "", password: "" });
    await vi.waitFor(async () => expect(JSON.parse((await idbGet("sync::__guest__")) as string).version).toBe(1.2));
  });

  test("the WebDAV password and the REST token are stored sealed and read back in the clear", async () => {
    const { useSyncSettings } = await loadSettings();
    useSyncSettings.setState({
      webdav: { endpoint: "https://dav.example", username: "u", password: "dav-secret-1" },
      upstash: { endpoint: "https://redis.example", username: "b", apiKey: "rest-secret-2" },
    });
    let stored = "";
    await vi.waitFor(async () => {
      stored = ((await idbGet("sync::__guest__")) as string) ?? "";
      expect(stored).toContain("dav.example");
    });
    expect(stored).not.toContain("dav-secret-1");
    expect(stored).not.toContain("rest-secret-2");
    // A new page: the stored values are opened again.
    vi.resetModules();
    const reloaded = await import("./settings");
    await vi.waitFor(() => expect(reloaded.useSyncSettings.getState()._hasHydrated).toBe(true));
    const again = reloaded.useSyncSettings.getState();
    expect(again.webdav.password).toBe("dav-secret-1");
    expect(again.upstash.apiKey).toBe("rest-secret-2");
  });

  test.each([
    ["backend", {}, true],
    ["webdav", { webdav: { endpoint: "https://d", username: "u", password: "p" } }, true],
    ["webdav", { webdav: { endpoint: "https://d", username: "u", password: "" } }, false],
    ["upstash", { upstash: { endpoint: "https://r", username: "b", apiKey: "k" } }, true],
    ["upstash", { upstash: { endpoint: "", username: "b", apiKey: "k" } }, false],
  ] as const)("cloudSync for %s with %j is %s", async (provider, fields, expected) => {
    const { useSyncSettings } = await loadSettings();
    useSyncSettings.setState({ provider, ...fields });
    expect(useSyncSettings.getState().cloudSync()).toBe(expected);
  });

  test("markSyncTime stamps the given time, or now, with the current provider", async () => {
    const { useSyncSettings } = await loadSettings();
    useSyncSettings.setState({ provider: "upstash" });
    useSyncSettings.getState().markSyncTime(1234);
    expect(useSyncSettings.getState()).toMatchObject({ lastSyncTime: 1234, lastProvider: "upstash" });
    const before = Date.now();
    useSyncSettings.getState().markSyncTime();
    expect(useSyncSettings.getState().lastSyncTime).toBeGreaterThanOrEqual(before);
  });
});

describe("relay URLs", () => {
  test.each([
    [true, "", "/api/webdav/ondrel-ai?endpoint=https%3A%2F%2Fdav.example%2Fr%3Fa%3D1%26b%3D2&proxy_method=MKCOL"],
    [false, "https://relay.example/", "/api/webdav/ondrel-ai?endpoint=https%3A%2F%2Fdav.example%2Fr%3Fa%3D1%26b%3D2&proxy_method=MKCOL"],
    [true, "https://relay.example/", "https://relay.example/api/webdav/ondrel-ai?endpoint=https%3A%2F%2Fdav.example%2Fr%3Fa%3D1%26b%3D2&proxy_method=MKCOL"],
    [true, "/api/cors", "/api/webdav/ondrel-ai?endpoint=https%3A%2F%2Fdav.example%2Fr%3Fa%3D1%26b%3D2&proxy_method=MKCOL"],
  ])("useProxy %s, proxyUrl %j", (useProxy, proxyUrl, expected) => {
    const url = relayUrl("webdav", "ondrel-ai", { endpoint: "https://dav.example/r?a=1&b=2", proxy_method: "MKCOL" }, { useProxy, proxyUrl });
    expect(url).toBe(expected);
    // The endpoint survives whole, whatever it holds.
    expect(new URL(url, "http://app").searchParams.get("endpoint")).toBe("https://dav.example/r?a=1&b=2");
  });
});

describe("chunks of a Redis REST backup", () => {
  const bytes = (t: string) => new TextEncoder().encode(t).length;
  test.each([
    ["short text", "a b c", 10, ["a b c"]],
    ["cut at the last space within the limit", "aaa bbb ccc", 8, ["aaa bbb ", "ccc"]],
    ["no space within: the first one after", "aaaaaaaaaa bb", 4, ["aaaaaaaaaa ", "bb"]],
    ["no space at all: whole", "aaaaaaaaaa", 4, ["aaaaaaaaaa"]],
    ["multi-byte text is never split inside a character", "会话 会话 会话", 8, ["会话 ", "会话 ", "会话"]],
    ["empty text", "", 4, [""]],
  ])("%s", (_, text, limit, expected) => {
    const chunks = splitIntoChunks(text, limit);
    expect(chunks).toEqual(expected);
    expect(chunks.join("")).toBe(text);
    for (const c of chunks.slice(0, -1)) if (c.slice(0, -1).includes(" ")) expect(bytes(c)).toBeLessThanOrEqual(limit);
  });
});

describe("push payload and pull", () => {
  test.each([
    ["text", "hello", "hello"],
    ["parts", [{ type: "text", text: "a" }, { type: "image_url", image_url: { url: "data:" } }, { type: "text", text: "b" }], "ab"],
    ["absent", undefined, ""],
    ["a number", 42, "42"],
  ])("message content as plain text: %s", (_, content, expected) => {
    expect(plainContent(content)).toBe(expected);
  });

  test.each([
    ["never synchronised", 0, { lastUpdate: 1 }, true],
    ["changed at the stamp", 500, { lastUpdate: 500 }, true],
    ["older, no messages", 500, { lastUpdate: 499 }, false],
    ["older, with a newer message", 500, { lastUpdate: 1, messages: [{ date: new Date(600).toISOString() }] }, true],
    ["older, with a message date that does not parse", 500, { lastUpdate: 1, messages: [{ date: "下午 3:00" }] }, false],
    ["no lastUpdate", 500, {}, false],
  ])("change filter: %s", (_, stamp, session, expected) => {
    expect(changedSince(session, stamp)).toBe(expected);
  });

  test("records carry the fields the backend reads; the access store never goes", () => {
    const body = buildPushPayload(
      {
        [StoreName.Chat]: {
          sessions: [{ id: "s", messages: [{ id: "m", role: "user", content: [{ type: "text", text: "t" }] }] }],
          deletedSessionIds: ["d"],
        },
        [StoreName.Access]: { openaiApiKey: "sk-secret" },
        [StoreName.Mask]: {},
      },
      0,
      Date.UTC(2026, 0, 2),
    );
    expect(body).toEqual({
      conversations: [
        {
          id: "s",
          topic: "",
          maskConfig: {},
          memoryPrompt: "",
          lastUpdate: Date.UTC(2026, 0, 2),
          messages: [{ id: "m", role: "user", content: "t", model: "", date: "2026-01-02T00:00:00.000Z" }],
        },
      ],
      configs: {},
      lastSyncTime: 0,
      deletedConversationIds: ["d"],
    });
  });

  test("a message removed after the stamp sends its conversation along, with the removed ids", () => {
    const old = "2024-01-01T00:00:00.000Z";
    const session = {
      id: "s",
      lastUpdate: 1,
      messages: [{ id: "q", role: "user", content: "q", date: old }, { id: "a", role: "assistant", content: "a", date: old }],
      deletedMessageIds: ["earlier"],
    } as unknown as Conversation;
    const untouched = { id: "u", lastUpdate: 1, messages: [{ id: "u1", date: old }] };
    const stamp = Date.now();
    const push = () => buildPushPayload({ [StoreName.Chat]: { sessions: [session, untouched] } }, stamp).conversations;
    expect(push()).toEqual([]);
    removeMessages(session, ["a"]);
    expect(push()).toEqual([expect.objectContaining({ id: "s", messages: [expect.objectContaining({ id: "q" })], deletedMessageIds: ["earlier", "a"] })]);
  });

  test("a pull becomes a chat-only remote state with the deletions", () => {
    const remote = pullToRemoteState({
      syncTime: 5,
      conversations: [
        { id: "c", topic: "", lastUpdate: 3, maskConfig: {}, messages: [{ id: "m", role: "assistant", content: "x" }] },
        { id: "d", lastUpdate: 2, messages: [], deletedMessageIds: ["m1", 8, "m2"] },
      ],
      deletedConversationIds: ["gone", 7],
    });
    expect(Object.keys(remote)).toEqual([StoreName.Chat]);
    const chat = remote[StoreName.Chat] as { sessions: Array<Record<string, any>>; deletedSessionIds: string[] };
    expect(chat.deletedSessionIds).toEqual(["gone"]);
    expect(chat.sessions[0]).toMatchObject({
      id: "c",
      topic: "新的聊天",
      lastUpdate: 3,
      stat: { tokenCount: 0, wordCount: 0, charCount: 0 },
      mask: { modelConfig: {} },
      messages: [{ id: "m", role: "assistant", content: "x", model: "", tools: [], audio_url: "" }],
    });
    expect(chat.sessions[0]).not.toHaveProperty("deletedMessageIds");
    expect(chat.sessions[1].deletedMessageIds).toEqual(["m1", "m2"]);
  });
});
