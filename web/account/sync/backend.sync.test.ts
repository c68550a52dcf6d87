// @vitest-environment node
// Two devices of one account against the real backend: each holds its own
// snapshot of the stores and its own stamp, and runs the real backend run.
import fc from "fast-check";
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

// Random create / append / delete / sync sequences on two or three devices of
// one account, each run with the real backend; after two final rounds every
// device holds the same conversations with the same messages, none that was
// deleted, and every message that was on a device when it completed a run.
// Deletions take part once the backend lists them in a pull.
describe.skipIf(!hasBackend())("property: devices converge through the backend", () => {
  type Op = { kind: "create" | "append" | "delete"; device: number; session: number } | { kind: "sync"; device: number };

  test("same conversations everywhere, no deleted one returns, no acknowledged message missing", async () => {
    const phone = String(phoneNo++);
    const logins = [await backend.register(phone), await backend.login(phone), await backend.login(phone)];
    await switchAccountNamespace(logins[0].user.id);
    new Device("probe", logins[0]).signIn();
    const listsDeletions = "deletedConversationIds" in (await pullSync(0));
    const kinds = listsDeletions ? (["create", "append", "delete"] as const) : (["create", "append"] as const);
    const op = (n: number): fc.Arbitrary<Op> =>
      fc.oneof(
        fc.record({ kind: fc.constantFrom(...kinds), device: fc.nat(n - 1), session: fc.nat(4) }),
        fc.record({ kind: fc.constant("sync" as const), device: fc.nat(n - 1) }),
      );
    const scenario = fc.integer({ min: 2, max: 3 }).chain((n) => fc.tuple(fc.constant(n), fc.array(op(n), { minLength: 1, maxLength: 20 })));
    let runNo = 0;

    await fc.assert(
      fc.asyncProperty(scenario, async ([n, ops]) => {
        // Every run has its own conversation ids on the shared account.
        const prefix = `r${++runNo}-`;
        const devices = logins.slice(0, n).map((login, i) => new Device(String(i), login));
        const deleted = new Set<string>();
        const acknowledged = new Map<string, string>();
        const pending = devices.map(() => new Map<string, string>());
        let next = 0;
        for (const o of ops) {
          const d = devices[o.device];
          const sid = o.kind === "sync" ? "" : `${prefix}s${o.session}`;
          if (o.kind === "create" && !d.session(sid) && !d.chat.deletedSessionIds.includes(sid)) {
            const id = `${prefix}m${next++}`;
            d.create(sid, message(id));
            pending[o.device].set(id, sid);
          } else if (o.kind === "append" && d.session(sid)) {
            const id = `${prefix}m${next++}`;
            d.append(sid, message(id));
            pending[o.device].set(id, sid);
          } else if (o.kind === "delete" && d.session(sid)) {
            d.delete(sid);
            deleted.add(sid);
          } else if (o.kind === "sync") {
            expect(await d.backendSync()).toBe(true);
            for (const [m, sid2] of pending[o.device]) acknowledged.set(m, sid2);
            pending[o.device].clear();
          }
        }
        for (let round = 0; round < 2; round++) for (const d of devices) expect(await d.backendSync()).toBe(true);

        const held = (d: Device) =>
          d.chat.sessions.filter((s) => s.id.startsWith(prefix) && s.messages.length > 0).map((s) => s.id).sort();
        const expected = held(devices[0]);
        for (const d of devices) {
          expect(held(d)).toEqual(expected);
          for (const sid of deleted) expect(d.session(sid)).toBeUndefined();
          for (const [m, sid] of acknowledged) if (!deleted.has(sid)) expect(d.messageIds(sid)).toContain(m);
          for (const sid of expected) expect([...d.messageIds(sid)].sort()).toEqual([...devices[0].messageIds(sid)].sort());
        }
      }),
      { seed: 20261215, numRuns: 20 },
    );
  }, 180000);
});
