// Signing in and out against the scripted loopback backend, with real persisted stores.
vi.mock("./sync", () => import("./testing/syncStandIn"));
import { GUEST_NAMESPACE } from "../foundation/constants";
import { flushPersistWrites, getActiveNamespace, makePersistedStore, switchAccountNamespace } from "../foundation/persist";
import { setBackendBaseUrl } from "./backend";
import { signIn, signOut, startAccountSession } from "./session";
import { isAutoSyncRunning } from "./testing/syncStandIn";
import { ok, startScriptedBackend, type ScriptedBackend } from "./testing/scriptedBackend";
import { useUserStore } from "./user";

let backend: ScriptedBackend;
beforeAll(async () => {
  backend = await startScriptedBackend();
  setBackendBaseUrl(backend.baseUrl);
});
afterAll(() => backend.close());

// A namespaced store standing for the account's conversations; it notes the
// session as it was whenever a namespace switch reloads it.
const witnessed: Array<{ token: string; syncing: boolean; ns: string }> = [];
const notes = makePersistedStore(
  { items: [] as string[] },
  (set, get) => ({ add: (item: string) => set({ items: [...get().items, item] }) }),
  {
    name: "test-account-notes",
    onRehydrateStorage: () => {
      witnessed.push({ token: useUserStore.getState().accessToken, syncing: isAutoSyncRunning(), ns: getActiveNamespace() });
    },
  },
);

const result = (id: number, token: string) => ({
  user: { id, phone: "13812345678", nickname: "测试", accountRole: "user" as const },
  accessToken: token,
  refreshToken: "r-" + token,
  expiresIn: 3600,
});

beforeEach(async () => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  backend.reset();
  useUserStore.getState().clearAuth();
  await switchAccountNamespace();
  witnessed.length = 0;
});
afterEach(() => vi.restoreAllMocks());

test("sign-in switches to the account's data before storing the tokens, then synchronises", async () => {
  await signIn(result(7, "a7"));
  expect(witnessed).toEqual([{ token: "", syncing: false, ns: "user:7" }]);
  expect(useUserStore.getState()).toMatchObject({ loginStatus: "logged_in", accessToken: "a7", refreshToken: "r-a7", syncEnabled: true });
  expect(isAutoSyncRunning()).toBe(true);
});

test("signing in as another account stops the first one's synchronisation before the switch", async () => {
  await signIn(result(7, "a7"));
  witnessed.length = 0;
  await signIn(result(8, "a8"));
  expect(witnessed).toEqual([{ token: "a7", syncing: false, ns: "user:8" }]);
});

test.each([
  ["answers", () => ok(null)],
  ["is unreachable", () => ({ status: 0, hangUp: true })],
])("sign-out ends the backend session (which %s), brings back the guest's data and clears the tokens", async (_n, reply) => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  backend.routes["POST /auth/logout"] = reply;
  await signIn(result(7, "a7"));
  witnessed.length = 0;
  await signOut();
  expect(backend.seen.map((s) => [s.path, s.auth])).toEqual([["/auth/logout", "Bearer a7"]]);
  expect(witnessed).toEqual([{ token: "a7", syncing: false, ns: GUEST_NAMESPACE }]);
  expect(getActiveNamespace()).toBe(GUEST_NAMESPACE);
  expect(useUserStore.getState()).toMatchObject({ loginStatus: "logged_out", accessToken: "", refreshToken: "", user: null });
  expect(isAutoSyncRunning()).toBe(false);
});

test("an account's local data comes back after signing out and in again; the guest sees only its own", async () => {
  backend.routes["POST /auth/logout"] = () => ok(null);
  notes.getState().add("guest note");
  await signIn(result(7, "a7"));
  expect(notes.getState().items).toEqual([]);
  notes.getState().add("account note");
  await flushPersistWrites();

  await signOut();
  expect(notes.getState().items).toEqual(["guest note"]);
  await signIn(result(7, "a7"));
  expect(notes.getState().items).toEqual(["account note"]);
});

describe("start-up", () => {
  test("re-enters the remembered account's namespace and starts synchronising", async () => {
    useUserStore.getState().setAuth(result(9, "a9").user, "a9", "r9", 3600);
    await startAccountSession();
    expect(getActiveNamespace()).toBe("user:9");
    expect(isAutoSyncRunning()).toBe(true);
    expect(backend.seen).toHaveLength(0);
  });

  test("in the account's namespace already, the stores keep what they read (no blank list while reading again)", async () => {
    await signIn(result(9, "a9"));
    notes.getState().add("kept");
    await flushPersistWrites();
    witnessed.length = 0;
    const seen: string[][] = [];
    const stop = notes.subscribe((s) => seen.push(s.items));
    await startAccountSession();
    stop();
    expect(getActiveNamespace()).toBe("user:9");
    expect(witnessed).toEqual([]);
    expect(seen).toEqual([]);
    expect(notes.getState().items).toEqual(["kept"]);
  });

  test("renews an expired access token without waiting for it", async () => {
    let release!: () => void;
    backend.routes["POST /auth/refresh"] = () => ({
      ...ok({ accessToken: "renewed", expiresIn: 60 }),
      wait: new Promise<void>((r) => (release = r)),
    });
    useUserStore.getState().setAuth(result(9, "a9").user, "a9", "r9", -1);
    await startAccountSession();
    await vi.waitFor(() => expect(backend.requests("/auth/refresh")).toHaveLength(1));
    expect(useUserStore.getState().accessToken).toBe("a9");
    release();
    await vi.waitFor(() => expect(useUserStore.getState().accessToken).toBe("renewed"));
  });

  test("a guest stays in the guest namespace and does not synchronise", async () => {
    await startAccountSession();
    expect(getActiveNamespace()).toBe(GUEST_NAMESPACE);
    expect(isAutoSyncRunning()).toBe(false);
    expect(backend.seen).toHaveLength(0);
  });
});
