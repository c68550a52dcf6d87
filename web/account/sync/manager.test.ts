// The sync manager with this page's real stores against the scripted loopback
// backend: triggered runs, one run at a time, account changes during a run,
// deletions from a pull, the repair run, and the configuration size caps.
import { StoreName } from "../../foundation/constants";
import { flushPersistWrites, setAppStateMerger, switchAccountNamespace } from "../../foundation/persist";
import { setNotifier } from "../../foundation/utils";
import { useChatStore } from "../../store/chat";
import { mergeChatState } from "../../store/chatMerge";
import { setSyncTrigger, setToastPresenter } from "../../store/hooks";
import { setBackendBaseUrl } from "../request";
import {
  isAutoSyncRunning,
  onUserLogout,
  repairBackendSync,
  runBackendSync,
  startAutoSync,
  triggerSync,
  useSyncSettings,
  useSyncStatus,
} from "../sync";
import { ok, startScriptedBackend, type ScriptedBackend } from "../testing/scriptedBackend";
import { useUserStore } from "../user";
import { Device, message } from "./testing/devices";

let backend: ScriptedBackend;
const toasts: string[] = [];

beforeAll(async () => {
  backend = await startScriptedBackend();
  setBackendBaseUrl(backend.baseUrl);
  setAppStateMerger(StoreName.Chat, mergeChatState);
  setNotifier((t) => toasts.push(t));
});
afterAll(async () => {
  setAppStateMerger(StoreName.Chat, undefined);
  await backend.close();
});

const USER = { id: 7, phone: "13812345678" };
let stamp = 1000;

function answerSync(pull: () => unknown = () => ({ syncTime: stamp, conversations: [] })) {
  backend.routes["GET /sync/pull"] = () => ok(pull());
  backend.routes["POST /sync/push"] = () => ok({ syncTime: ++stamp });
}

async function signInAs(id = USER.id) {
  onUserLogout();
  await switchAccountNamespace(id);
  await vi.waitFor(() => expect(useChatStore.getState()._hasHydrated).toBe(true));
  useUserStore.getState().setAuth({ ...USER, id }, `token-${id}`, "refresh", 3600);
  useSyncSettings.setState({ provider: "backend", lastSyncTime: 0 });
}

const pushes = () => backend.requests("/sync/push").map((r) => JSON.parse(r.body));
const chatIds = () => useChatStore.getState().sessions.map((s) => s.id);

function seedChat(ids: string[], current = 0) {
  const sessions = ids.map((id, i) => ({
    ...useChatStore.getState().currentSession(),
    id,
    topic: id,
    lastUpdate: 100 - i,
    messages: [{ ...message(`${id}-m`), role: "user" as const }],
  }));
  useChatStore.setState({ sessions, currentSessionIndex: current, deletedSessionIds: [] });
}

beforeEach(async () => {
  backend.reset();
  toasts.length = 0;
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  await signInAs();
});
afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  onUserLogout();
  await flushPersistWrites();
});

test("five completions within three seconds give one backend run, three seconds after the last", async () => {
  answerSync();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  for (let i = 0; i < 5; i++) {
    triggerSync();
    vi.advanceTimersByTime(600);
  }
  vi.advanceTimersByTime(2999 - 600);
  expect(backend.requests("/sync/")).toHaveLength(0);
  vi.advanceTimersByTime(1);
  vi.useRealTimers();
  await vi.waitFor(() => expect(useSyncStatus.getState().status).toBe("success"));
  expect(backend.requests("/sync/pull")).toHaveLength(1);
  expect(backend.requests("/sync/push")).toHaveLength(1);
});

test("a run asked for during a run waits for it, and several such requests make one more run", async () => {
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  answerSync();
  backend.routes["GET /sync/pull"] = () => ({ ...ok({ syncTime: stamp, conversations: [] }), wait: held });
  const first = runBackendSync();
  await vi.waitFor(() => expect(backend.requests("/sync/pull")).toHaveLength(1));
  const later = [runBackendSync(), runBackendSync(), runBackendSync()];
  await new Promise((r) => setTimeout(r, 100));
  expect(backend.requests("/sync/")).toHaveLength(1); // nothing overlaps the held pull
  release();
  expect(await first).toBe(true);
  expect(await Promise.all(later)).toEqual([true, true, true]);
  expect(backend.seen.map((r) => `${r.method} ${r.path.split("?")[0]}`)).toEqual([
    "GET /sync/pull",
    "POST /sync/push",
    "GET /sync/pull",
    "POST /sync/push",
  ]);
});

test("signing out during a pull leaves the guest's stores untouched and ends idle", async () => {
  // The guest's own conversation, stored before signing in.
  await signInAs();
  onUserLogout();
  useUserStore.getState().clearAuth();
  await switchAccountNamespace();
  seedChat(["guest-own"]);
  await flushPersistWrites();
  await signInAs();
  seedChat(["mine"]);

  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  answerSync(() => ({
    syncTime: 5000,
    conversations: [{ id: "from-server", topic: "t", lastUpdate: 1, messages: [{ id: "x", role: "user", content: "c" }] }],
    deletedConversationIds: ["guest-own"],
  }));
  const pull = backend.routes["GET /sync/pull"];
  backend.routes["GET /sync/pull"] = (r) => ({ ...pull(r), wait: held });
  const run = runBackendSync();
  await vi.waitFor(() => expect(backend.requests("/sync/pull")).toHaveLength(1));
  expect(useSyncStatus.getState().status).toBe("syncing");

  // The sign-out sequence: stop synchronising, the guest's data, the tokens go.
  onUserLogout();
  await switchAccountNamespace();
  useUserStore.getState().clearAuth();
  await vi.waitFor(() => expect(useChatStore.getState()._hasHydrated).toBe(true));
  const guestBefore = JSON.stringify(useChatStore.getState().sessions);
  const guestSyncBefore = useSyncSettings.getState().lastSyncTime;
  release();

  expect(await run).toBe(false);
  expect(JSON.stringify(useChatStore.getState().sessions)).toBe(guestBefore);
  expect(chatIds()).toEqual(["guest-own"]);
  expect(useSyncSettings.getState().lastSyncTime).toBe(guestSyncBefore);
  expect(backend.requests("/sync/push")).toHaveLength(0);
  expect(useSyncStatus.getState().status).toBe("idle");
  expect(console.warn).toHaveBeenCalledWith("[SyncManager] Skip merge because account changed during pull");
});

test.each([
  { name: "the current one", ids: ["a", "b", "c"], current: 1, deleted: ["b"], left: ["a", "c", "new"], selected: "c" },
  { name: "one above the current one", ids: ["a", "b", "c"], current: 2, deleted: ["a"], left: ["b", "c", "new"], selected: "c" },
  { name: "every local one", ids: ["a"], current: 0, deleted: ["a"], left: ["new"], selected: null },
])("a pull that lists $name as deleted removes it here, keeps the selection valid and never pushes it", async ({ ids, current, deleted, left, selected }) => {
  seedChat(ids, current);
  answerSync(() => ({
    syncTime: 5000,
    conversations: [{ id: "new", topic: "", lastUpdate: 1, messages: [{ id: "n1", role: "assistant", content: [{ type: "text", text: "hi" }] }] }],
    deletedConversationIds: deleted,
  }));
  expect(await runBackendSync()).toBe(true);
  const state = useChatStore.getState();
  expect(state.sessions.filter((s) => s.messages.length > 0).map((s) => s.id).sort()).toEqual(left);
  const chosen = state.sessions[state.currentSessionIndex];
  // With every local conversation gone, the selection is the new empty one, as after a local delete.
  if (selected === null) expect(chosen.messages).toEqual([]);
  else expect(chosen.id).toBe(selected);
  expect(state.deletedSessionIds).toEqual(deleted);
  const pulled = state.sessions.find((s) => s.id === "new")!;
  expect(pulled.topic).toBe("新的聊天");
  expect(pulled.messages[0].content).toBe("hi");
  // The next run sends the deletion and never the deleted conversation.
  expect(await runBackendSync()).toBe(true);
  const last = pushes().at(-1);
  expect(last.deletedConversationIds).toEqual(deleted);
  expect(last.conversations.map((c: { id: string }) => c.id)).not.toContain(deleted[0]);
});

test.each([
  { push: { status: 200, body: { code: 0, message: "", data: { syncTime: 9000 } } }, result: true, toast: undefined, status: "success" },
  { push: { status: 500, body: { code: 50000, message: "数据库不可用" } }, result: false, toast: "同步失败: 数据库不可用", status: "error" },
])("the repair run pulls everything and pushes every conversation; a failure is told ($status)", async ({ push, result, toast, status }) => {
  seedChat(["a", "b"]);
  useSyncSettings.setState({ lastSyncTime: 4242 });
  answerSync();
  backend.routes["POST /sync/push"] = () => push;
  expect(await repairBackendSync()).toBe(result);
  expect(backend.requests("/sync/pull")[0].path).toBe("/sync/pull?lastSyncTime=0");
  expect(pushes()[0].conversations.map((c: { id: string }) => c.id)).toEqual(["a", "b"]);
  expect(toasts.at(-1)).toBe(toast);
  expect(useSyncStatus.getState().status).toBe(status);
  expect(useSyncSettings.getState().lastSyncTime).toBe(result ? 9000 : 0);
});

test.each([
  { kib: 700, goes: true },
  { kib: 800, goes: false },
])("a $kib KiB form-filling store: goes = $goes, conversations go either way", async ({ kib, goes }) => {
  answerSync();
  const device = new Device("A", { user: USER, accessToken: "token-7", refreshToken: "r", expiresIn: 3600 });
  device.create("s1", message("m1"));
  const filler = "字".repeat(Math.floor((kib * 1024) / 3) - 40); // three bytes each in UTF-8
  device.state[StoreName.FormFill] = { profiles: [{ id: "p", notes: filler }], templates: [] };
  device.state[StoreName.Config] = { fontSize: 14 };
  expect(await device.backendSync()).toBe(true);
  const [body] = pushes();
  expect(Object.keys(body.configs).sort()).toEqual(goes ? ["app-config", "form-fill-store"] : ["app-config"]);
  expect(body.conversations.map((c: { id: string }) => c.id)).toEqual(["s1"]);
  if (goes) expect(console.warn).not.toHaveBeenCalled();
  else expect(console.warn).toHaveBeenCalledWith(`[BackendSync] skip oversized config form-fill-store: ${kib}KB`);
});

test("automatic sync: the provider becomes the backend, a first run at once, then one a minute until the user is signed out", async () => {
  answerSync();
  useSyncSettings.setState({ provider: "webdav" });
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  startAutoSync();
  expect(isAutoSyncRunning()).toBe(true);
  await vi.waitFor(() => expect(backend.requests("/sync/push")).toHaveLength(1));
  expect(useSyncSettings.getState().provider).toBe("backend");
  await vi.advanceTimersByTimeAsync(60_000);
  await vi.waitFor(() => expect(backend.requests("/sync/push")).toHaveLength(2));
  useUserStore.getState().clearAuth();
  await vi.advanceTimersByTimeAsync(60_000);
  expect(isAutoSyncRunning()).toBe(false);
  await vi.advanceTimersByTimeAsync(60_000);
  expect(backend.requests("/sync/pull")).toHaveLength(2);
});

test("stores that take over 10 seconds to load: no automatic sync, no timer; triggered runs still happen", async () => {
  answerSync();
  useSyncSettings.setState({ _hasHydrated: false });
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  startAutoSync();
  await vi.advanceTimersByTimeAsync(9_900);
  expect(console.warn).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(200);
  expect(console.warn).toHaveBeenCalledWith("[SyncManager] Stores not hydrated, delaying auto sync");
  expect(isAutoSyncRunning()).toBe(false);
  useSyncSettings.setState({ _hasHydrated: true });
  await vi.advanceTimersByTimeAsync(120_000);
  expect(backend.requests("/sync/")).toHaveLength(0);
  triggerSync();
  vi.advanceTimersByTime(3000);
  vi.useRealTimers();
  await vi.waitFor(() => expect(backend.requests("/sync/push")).toHaveLength(1));
});

test.each([
  { undo: true, deletedInNextRun: [], sessionInNextRun: true },
  { undo: false, deletedInNextRun: ["a"], sessionInNextRun: false },
])("a delete waits out its undo offer before it is pushed (undo: $undo)", async ({ undo, deletedInNextRun, sessionInNextRun }) => {
  answerSync();
  seedChat(["a", "b"]);
  let undoAction: (() => void) | undefined;
  setSyncTrigger(triggerSync);
  setToastPresenter((_, action) => (undoAction = action?.onClick));
  try {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    useChatStore.getState().deleteSession(0);
    await vi.advanceTimersByTimeAsync(3000);
    expect(backend.requests("/sync/")).toHaveLength(0); // not the usual 3 seconds after a delete
    if (undo) undoAction!();
    await vi.advanceTimersByTimeAsync(2600);
    // The run reads the (fake) clock, still past the undo offer.
    await vi.waitFor(() => expect(backend.requests("/sync/push")).toHaveLength(1));
    const [body] = pushes();
    expect(body.deletedConversationIds).toEqual(deletedInNextRun);
    expect(body.conversations.some((c: { id: string }) => c.id === "a")).toBe(sessionInNextRun);
  } finally {
    setSyncTrigger(undefined);
    setToastPresenter(undefined);
  }
});

test("a run inside a delete's undo window pushes without it; the next run after the window sends it", async () => {
  answerSync();
  seedChat(["a", "b"]);
  useChatStore.setState({ deletedSessionIds: ["x"] });
  triggerSync(); // the store reports the delete of "x"
  expect(await runBackendSync()).toBe(true);
  expect(pushes()[0].deletedConversationIds).toEqual([]);
  vi.useFakeTimers({ toFake: ["Date"], now: Date.now() + 5000 });
  expect(await runBackendSync()).toBe(true);
  expect(pushes()[1].deletedConversationIds).toEqual(["x"]);
});
