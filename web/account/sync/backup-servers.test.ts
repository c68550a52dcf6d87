// @vitest-environment node
// The backup providers against real servers: Apache httpd with mod_dav for
// WebDAV, redis-server behind our Redis REST service. Requests go straight to
// the servers, as from the desktop host.
import fc from "fast-check";
import { StoreName } from "../../foundation/constants";
import { setAppStateMerger } from "../../foundation/persist";
import { mergeChatState } from "../../store/chatMerge";
import {
  createUpstashClient,
  createWebDavClient,
  relayFetch,
  type ProviderSettings,
  type SyncClient,
  type SyncTransport,
} from "./providers";
import { getBackendBaseUrl, setBackendBaseUrl } from "../request";
import { useUserStore } from "../user";
import { Device, message } from "./testing/devices";
import {
  hasApache,
  hasRedis,
  startRedisRest,
  startWebDav,
  type RedisRestServer,
  type WebDavServer,
} from "./testing/servers";

const direct: SyncTransport = { direct: true, fetch: (url, init) => fetch(url, init) };

function settings(over: Partial<ProviderSettings>): ProviderSettings {
  return {
    useProxy: false,
    proxyUrl: "",
    webdav: { endpoint: "", username: "", password: "" },
    upstash: { endpoint: "", username: "ondrel-ai", apiKey: "" },
    ...over,
  };
}

let dav: WebDavServer | undefined;
let rest: RedisRestServer | undefined;

beforeAll(async () => {
  setAppStateMerger(StoreName.Chat, mergeChatState);
  if (hasApache()) dav = await startWebDav();
  if (hasRedis()) rest = await startRedisRest();
}, 30000);

afterAll(async () => {
  setAppStateMerger(StoreName.Chat, undefined);
  await dav?.stop();
  await rest?.stop();
});

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

let backupNo = 0;
/** A client on an empty remote: a new WebDAV collection as the endpoint, a new Redis store name. */
const fresh: Record<"webdav" | "upstash", () => Promise<SyncClient>> = {
  webdav: async () => {
    const endpoint = `${dav!.url}/u${++backupNo}`;
    const authorization = "Basic " + Buffer.from(`${dav!.username}:${dav!.password}`).toString("base64");
    expect((await fetch(endpoint, { method: "MKCOL", headers: { authorization } })).status).toBe(201);
    return createWebDavClient(settings({ webdav: { endpoint, username: dav!.username, password: dav!.password } }), direct);
  },
  upstash: async () =>
    createUpstashClient(
      settings({ upstash: { endpoint: rest!.url, username: `backup-${++backupNo}`, apiKey: rest!.token } }),
      direct,
    ),
};
const available = { webdav: hasApache(), upstash: hasRedis() };

describe.skipIf(!available.webdav)("WebDAV", () => {
  test.each([
    ["the right password", () => dav!.password, true],
    ["a wrong password", () => "wrong", false],
  ])("check with %s", async (_, password, expected) => {
    const client = createWebDavClient(
      settings({ webdav: { endpoint: dav!.url, username: dav!.username, password: password() } }),
      direct,
    );
    expect(await client.check()).toBe(expected);
  });

  test("an empty remote reads as empty text; a written backup reads back byte for byte, folder made on the way", async () => {
    const client = await fresh.webdav();
    expect(await client.get("")).toBe("");
    const text = JSON.stringify({ note: "备份 ✓", n: 1 });
    await client.set("", text);
    expect(await client.get("")).toBe(text);
  });
});

describe.skipIf(!available.upstash)("Redis REST", () => {
  test.each([
    ["the right token", () => rest!.token, true],
    ["a wrong token", () => "wrong", false],
  ])("check with %s", async (_, token, expected) => {
    const client = createUpstashClient(settings({ upstash: { endpoint: rest!.url, username: "", apiKey: token() } }), direct);
    expect(await client.check()).toBe(expected);
  });

  test.each([
    ["path segments, GET", "GET", "/set/k-path/v1", undefined, true, 200, { result: "OK" }],
    ["path segments, POST body as the last argument", "POST", "/set/k-body", "值 with spaces", true, 200, { result: "OK" }],
    ["read back by path", "GET", "/get/k-body", undefined, true, 200, { result: "值 with spaces" }],
    ["a command as a JSON array", "POST", "/", JSON.stringify(["GET", "k-path"]), true, 200, { result: "v1" }],
    ["a pipeline", "POST", "/pipeline", JSON.stringify([["INCR", "n"], ["INCR", "n"]]), true, 200, [{ result: 1 }, { result: 2 }]],
    ["a Redis error", "POST", "/", JSON.stringify(["INCR", "k-body"]), true, 400, { error: "ERR value is not an integer or out of range" }],
    ["a body that is not a command", "POST", "/", "{}", true, 400, { error: "ERR failed to parse command" }],
    ["no token", "GET", "/get/k-path", undefined, false, 401, { error: "Unauthorized" }],
  ])("the REST service: %s", async (_, method, path, body, withToken, status, answer) => {
    const res = await fetch(rest!.url + path, {
      method,
      body,
      headers: withToken ? { Authorization: `Bearer ${rest!.token}` } : {},
    });
    expect(res.status).toBe(status);
    expect(await res.json()).toEqual(answer);
  });

  test("a text over 1 000 000 bytes is written in chunks at spaces and read back whole", async () => {
    const client = await fresh.upstash();
    expect(await client.get("")).toBe("");
    const word = "会话内容 content ";
    const text = word.repeat(Math.ceil(2_500_000 / new TextEncoder().encode(word).length));
    await client.set("", text);
    const store = `backup-${backupNo}`;
    expect(await rest!.command("GET", `${store}-chunk-count`)).toBe("3");
    for (const i of [0, 1, 2]) {
      const chunk = (await rest!.command("GET", `${store}-chunk-${i}`)) as string;
      expect(new TextEncoder().encode(chunk).length).toBeLessThanOrEqual(1_000_000);
    }
    expect(await client.get("")).toBe(text);
  });
});

describe.each(
  (["webdav", "upstash"] as const).filter((p) => available[p]).map((p) => [p]),
)("two devices sharing a %s backup", (provider) => {
  test("write on A, see on B; delete on B, gone on A and never back; same message id once; offline edits kept", async () => {
    const client = await fresh[provider]();
    const remote = () => client;
    const a = new Device("A");
    const b = new Device("B");
    const shared = message("same");
    a.create("s1", message("m1"), shared);
    a.create("s2", message("m2"));
    await a.backupSync(remote());
    b.create("s2", shared); // the same message id arrives from both devices
    await b.backupSync(remote());
    expect(b.sessionIds()).toEqual(["s1", "s2"]);
    expect(b.messageIds("s2")).toEqual(["same", "m2"]);

    // B deletes s1 while A, offline, writes into s1 and s2.
    b.delete("s1");
    a.append("s1", message("late"));
    a.append("s2", message("a-offline"));
    b.append("s2", message("b-offline"));
    for (let round = 0; round < 3; round++) {
      await b.backupSync(remote());
      await a.backupSync(remote());
    }
    for (const d of [a, b]) {
      expect(d.sessionIds()).toEqual(["s2"]);
      expect(d.chat.deletedSessionIds).toEqual(["s1"]);
      expect([...d.messageIds("s2")].sort()).toEqual(["a-offline", "b-offline", "m2", "same"]);
    }
  });
});

// Random create / append / delete / sync sequences on two or three devices;
// after two final rounds every device holds the same conversations, none that
// any device deleted, and every message that reached the backup.
describe.skipIf(!available.webdav)("property: devices converge through a WebDAV backup", () => {
  type Op =
    | { kind: "create"; device: number; session: number }
    | { kind: "append"; device: number; session: number }
    | { kind: "delete"; device: number; session: number }
    | { kind: "sync"; device: number };
  const op = (devices: number): fc.Arbitrary<Op> => {
    const device = fc.nat(devices - 1);
    const session = fc.nat(5);
    return fc.oneof(
      fc.record({ kind: fc.constant("create" as const), device, session }),
      fc.record({ kind: fc.constant("append" as const), device, session }),
      fc.record({ kind: fc.constant("delete" as const), device, session }),
      fc.record({ kind: fc.constant("sync" as const), device }),
    );
  };
  const scenario = fc
    .integer({ min: 2, max: 3 })
    .chain((n) => fc.tuple(fc.constant(n), fc.array(op(n), { minLength: 1, maxLength: 25 })));

  test("same conversations everywhere, no deleted one returns, no acknowledged message missing", async () => {
    await fc.assert(
      fc.asyncProperty(scenario, async ([n, ops]) => {
        const client = await fresh.webdav();
        const remote = () => client;
        const devices = Array.from({ length: n }, (_, i) => new Device(String(i)));
        const deleted = new Set<string>();
        // Messages written before their device's last completed sync: in the backup.
        const acknowledged = new Map<string, string>(); // message id → session id
        const pending = devices.map(() => new Map<string, string>());
        let next = 0;
        for (const o of ops) {
          const d = devices[o.device];
          const sid = o.kind === "sync" ? "" : `s${o.session}`;
          if (o.kind === "create" && !d.session(sid) && !d.chat.deletedSessionIds.includes(sid)) {
            const id = `m${next++}`;
            d.create(sid, message(id));
            pending[o.device].set(id, sid);
          } else if (o.kind === "append" && d.session(sid)) {
            const id = `m${next++}`;
            d.append(sid, message(id));
            pending[o.device].set(id, sid);
          } else if (o.kind === "delete" && d.session(sid)) {
            d.delete(sid);
            deleted.add(sid);
          } else if (o.kind === "sync") {
            await d.backupSync(remote());
            for (const [m, s] of pending[o.device]) acknowledged.set(m, s);
            pending[o.device].clear();
          }
        }
        for (let round = 0; round < 2; round++) for (const d of devices) await d.backupSync(remote());

        // An empty conversation is a local placeholder (left where the last one was removed): never synchronised.
        const held = (d: Device) => d.chat.sessions.filter((s) => s.messages.length > 0).map((s) => s.id).sort();
        const expected = held(devices[0]);
        for (const d of devices) {
          expect(held(d)).toEqual(expected);
          for (const sid of deleted) expect(d.session(sid)).toBeUndefined();
          for (const [m, sid] of acknowledged) {
            if (!deleted.has(sid)) expect(d.messageIds(sid)).toContain(m);
          }
          for (const sid of expected) expect(d.messageIds(sid)).toEqual(devices[0].messageIds(sid));
        }
      }),
      { seed: 20261215, numRuns: 40 },
    );
  }, 120000);
});

// In a plain browser the requests go to the vendor backend's relay paths. A
// relay written to the same contract (forward to `endpoint` + the path, with
// `proxy_method` as the method when given, the credentials header and body as
// they are) stands in front of the real servers here.
describe.skipIf(!available.webdav || !available.upstash)("through a relay, as from a browser page", () => {
  interface Relayed {
    method: string;
    path: string;
    query: Record<string, string>;
    authorization: string | undefined;
    user: string | undefined;
    body: string;
  }
  let relay: import("node:http").Server;
  let relayUrl = "";
  const seen: Relayed[] = [];

  beforeAll(async () => {
    const http = await import("node:http");
    relay = http.createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", async () => {
        const url = new URL(req.url ?? "/", "http://relay");
        const m = /^\/api\/(webdav|upstash)\/(.*)$/.exec(url.pathname);
        const query = Object.fromEntries(url.searchParams);
        const body = Buffer.concat(chunks).toString("utf8");
        seen.push({
          method: req.method ?? "",
          path: url.pathname,
          query,
          authorization: req.headers.authorization,
          user: req.headers["x-relay-authorization"] as string | undefined,
          body,
        });
        if (!m || !query.endpoint) {
          res.writeHead(400).end();
          return;
        }
        const target = `${query.endpoint.replace(/\/+$/, "")}/${m[2]}`;
        const method = query.proxy_method || req.method || "GET";
        const answer = await fetch(target, {
          method,
          headers: req.headers.authorization ? { authorization: req.headers.authorization } : {},
          body: method === "GET" || method === "MKCOL" ? undefined : body,
        });
        res.writeHead(answer.status, { "content-type": answer.headers.get("content-type") ?? "text/plain" });
        res.end(Buffer.from(await answer.arrayBuffer()));
      });
    });
    await new Promise<void>((r) => relay.listen(0, "127.0.0.1", r));
    relayUrl = `http://127.0.0.1:${(relay.address() as { port: number }).port}/`;
  });
  afterAll(() => {
    useUserStore.getState().clearAuth();
    setBackendBaseUrl(previousBase);
    return new Promise<void>((r) => relay.close(() => r()));
  });
  beforeEach(() => (seen.length = 0));

  const viaRelay: SyncTransport = { direct: false, fetch: relayFetch };
  const previousBase = getBackendBaseUrl();

  test("WebDAV: check, write and read go to the backend's /api/webdav/ with endpoint, proxy_method and the user's token", async () => {
    // The relay is the vendor backend's; the user is signed in to it.
    setBackendBaseUrl(`${relayUrl}api/v1`);
    useUserStore.getState().setAuth({ id: 1, phone: "13800000000" }, "user-access-token", "r", 3600);
    const authorization = "Basic " + Buffer.from(`${dav!.username}:${dav!.password}`).toString("base64");
    const endpoint = `${dav!.url}/r${++backupNo}`;
    await fetch(endpoint, { method: "MKCOL", headers: { authorization } });
    const client = createWebDavClient(
      settings({ useProxy: true, proxyUrl: "", webdav: { endpoint, username: dav!.username, password: dav!.password } }),
      viaRelay,
    );
    expect(await client.check()).toBe(true);
    await client.set("", '{"x":1}');
    expect(await client.get("")).toBe('{"x":1}');
    expect(seen.map((r) => [r.method, r.path, r.query, r.authorization, r.body])).toEqual([
      ["GET", "/api/webdav/ondrel-ai", { endpoint, proxy_method: "MKCOL" }, authorization, ""],
      ["PUT", "/api/webdav/ondrel-ai/backup.json", { endpoint, proxy_method: "PUT" }, authorization, '{"x":1}'],
      ["GET", "/api/webdav/ondrel-ai/backup.json", { endpoint }, authorization, ""],
    ]);
    expect(seen.map((r) => r.user)).toEqual(Array(3).fill("Bearer user-access-token"));
  });

  test("Redis REST: commands go through another origin's /api/upstash/ with endpoint and the REST token, never the user's", async () => {
    setBackendBaseUrl("http://127.0.0.1:9/api/v1");
    useUserStore.getState().setAuth({ id: 1, phone: "13800000000" }, "user-access-token", "r", 3600);
    const store = `relayed-${++backupNo}`;
    const client = createUpstashClient(
      settings({ useProxy: true, proxyUrl: relayUrl, upstash: { endpoint: rest!.url, username: store, apiKey: rest!.token } }),
      viaRelay,
    );
    expect(await client.check()).toBe(true);
    await client.set("", "a b");
    expect(await client.get("")).toBe("a b");
    const bearer = `Bearer ${rest!.token}`;
    expect(seen.map((r) => [r.method, r.path, r.query, r.authorization, r.body])).toEqual([
      ["GET", `/api/upstash/get/${store}/`, { endpoint: rest!.url }, bearer, ""],
      ["POST", `/api/upstash/set/${store}-chunk-0/`, { endpoint: rest!.url }, bearer, "a b"],
      ["POST", `/api/upstash/set/${store}-chunk-count/`, { endpoint: rest!.url }, bearer, "1"],
      ["GET", `/api/upstash/get/${store}-chunk-count/`, { endpoint: rest!.url }, bearer, ""],
      ["GET", `/api/upstash/get/${store}-chunk-0/`, { endpoint: rest!.url }, bearer, ""],
    ]);
    expect(seen.every((r) => r.user === undefined)).toBe(true);
  });
});
