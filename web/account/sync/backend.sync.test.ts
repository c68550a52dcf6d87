// @vitest-environment node
// Two devices of one account against the real backend: each holds its own
// snapshot of the stores and its own stamp, and runs the real backend run.
import { StoreName } from "../../foundation/constants";
import { setAppStateMerger, switchAccountNamespace } from "../../foundation/persist";
import { mergeChatState } from "../../store/chatMerge";
import { pullSync } from "../api/sync";
import { setBackendBaseUrl } from "../request";
import { useUserStore } from "../user";
import { Device, message } from "./testing/devices";
import { hasBackend, startBackend, type BackendServer, type SignInAnswer } from "./testing/servers";

let backend: BackendServer;
let account: SignInAnswer;
let phoneNo = 13900000000;

beforeAll(async () => {
  if (!hasBackend()) return;
  backend = await startBackend();
  setBackendBaseUrl(backend.api);
  setAppStateMerger(StoreName.Chat, mergeChatState);
}, 30000);

afterAll(async () => {
  setAppStateMerger(StoreName.Chat, undefined);
  useUserStore.getState().clearAuth();
  await backend?.stop();
});

/** Two devices signed in to a fresh account. */
async function twoDevices(): Promise<[Device, Device]> {
  const phone = String(phoneNo++);
  account = await backend.register(phone);
  const second = await backend.login(phone);
  await switchAccountNamespace(account.user.id);
  return [new Device("A", account), new Device("B", second)];
}

async function syncAll(...devices: Device[]) {
  for (const d of devices) expect(await d.backendSync()).toBe(true);
}

describe.skipIf(!hasBackend())("two devices on one account, real backend", () => {
  beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  test("a conversation written on A appears on B, with its messages in order", async () => {
    const [a, b] = await twoDevices();
    a.create("s1", message("m1"), message("m2"));
    await syncAll(a, b);
    expect(b.sessionIds()).toEqual(["s1"]);
    expect(b.messageIds("s1")).toEqual(["m1", "m2"]);
    expect(b.session("s1")!.topic).toBe("topic s1");
    expect(b.lastSyncTime).toBeGreaterThan(0);
  });

  test("the same message id on both devices gives one message, and each keeps its own copy", async () => {
    const [a, b] = await twoDevices();
    const shared = message("same", "from A");
    a.create("s1", shared);
    b.create("s1", { ...shared, content: "from B" });
    await syncAll(a, b, a, b);
    for (const d of [a, b]) expect(d.messageIds("s1")).toEqual(["same"]);
    expect(a.session("s1")!.messages[0].content).toBe("from A");
    expect(b.session("s1")!.messages[0].content).toBe("from B");
  });

  test("edits on both while B is offline: nothing is lost once both synchronise", async () => {
    const [a, b] = await twoDevices();
    a.create("s1", message("m1"));
    await syncAll(a, b);
    // B is offline: A writes and synchronises twice; B writes in the same conversation and a new one.
    a.append("s1", message("a1"));
    await syncAll(a);
    a.append("s1", message("a2"));
    a.create("s2", message("a3"));
    await syncAll(a);
    b.append("s1", message("b1"));
    b.create("s3", message("b2"));
    // B comes back.
    await syncAll(b, a, b);
    for (const d of [a, b]) {
      expect(d.sessionIds()).toEqual(["s1", "s2", "s3"]);
      expect([...d.messageIds("s1")].sort()).toEqual(["a1", "a2", "b1", "m1"]);
    }
  });

  test("a conversation deleted on B never comes back to B, however often either device synchronises", async () => {
    const [a, b] = await twoDevices();
    a.create("s1", message("m1"));
    a.create("s2", message("m2"));
    await syncAll(a, b);
    b.delete("s1");
    // A writes into the deleted conversation before it hears of the deletion.
    a.append("s1", message("late"));
    for (let i = 0; i < 3; i++) {
      await syncAll(b, a);
      expect(b.sessionIds()).toEqual(["s2"]);
      expect(b.chat.deletedSessionIds).toEqual(["s1"]);
    }
    // The deletion stands on the server: a fresh device never receives it.
    const c = new Device("C", await backend.login(account.user.phone));
    await syncAll(c);
    expect(c.sessionIds()).toEqual(["s2"]);
  });

  test("a conversation deleted on B disappears from A at A's next run and stays gone", async (ctx) => {
    const [a, b] = await twoDevices();
    a.create("s1", message("m1"));
    a.create("s2", message("m2"));
    await syncAll(a, b);
    b.delete("s1");
    await syncAll(b);
    a.signIn();
    if (!("deletedConversationIds" in (await pullSync(0)))) {
      ctx.skip("this backend does not list deleted conversations in a pull yet");
    }
    await syncAll(a);
    expect(a.sessionIds()).toEqual(["s2"]);
    expect(a.chat.deletedSessionIds).toEqual(["s1"]);
    for (let i = 0; i < 3; i++) {
      await syncAll(a, b);
      expect(a.sessionIds()).toEqual(["s2"]);
    }
  });

  test("a run pushes only what changed since its stamp, and the deleted ids every time", async () => {
    const [a] = await twoDevices();
    a.create("s1", message("m1"));
    a.create("s2", message("m2"));
    a.delete("gone");
    const bodies: string[] = [];
    const realFetch = globalThis.fetch;
    vi.spyOn(globalThis, "fetch").mockImplementation((input, init) => {
      if (String(input).includes("/sync/push")) bodies.push(String(init?.body));
      return realFetch(input, init);
    });
    // The second run's stamp is the server's clock after the first push: both sessions are older.
    await syncAll(a, a);
    a.append("s2", message("m3"));
    await syncAll(a);
    const [first, , second] = bodies.map((b) => JSON.parse(b));
    expect(first.conversations.map((c: { id: string }) => c.id).sort()).toEqual(["s1", "s2"]);
    expect(first.lastSyncTime).toBe(0);
    expect(second.conversations.map((c: { id: string }) => c.id)).toEqual(["s2"]);
    expect(second.lastSyncTime).toBeGreaterThan(0);
    for (const body of [first, second]) expect(body.deletedConversationIds).toEqual(["gone"]);
  });
});
