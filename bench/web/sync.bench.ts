// Synchronisation at scale: an account of 1,000 conversations x 100 messages
// reaches a new device, against the real backend and against a real WebDAV
// server (Apache httpd + mod_dav). Prints, for each: bytes sent and received,
// time to a usable list (the merged conversations written to the device's
// stores), time to complete; then a steady-state run with one changed
// conversation. Devices are store snapshots running the real sync code.
//   node bench/client/run.mjs bench/web/sync.bench.ts
import "../../web/client/testing/nodeShims";
import { performance } from "node:perf_hooks";
import { StoreName } from "../../web/foundation/constants";
import { setAppStateMerger, switchAccountNamespace, type AppState } from "../../web/foundation/persist";
import { mergeChatState } from "../../web/store/chatMerge";
import { setBackendBaseUrl } from "../../web/account/request";
import { createWebDavClient, type SyncClient } from "../../web/account/sync/providers";
import { Device, message, type TestSession } from "../../web/account/sync/testing/devices";
import { hasApache, hasBackend, startBackend, startWebDav } from "../../web/account/sync/testing/servers";

const SESSIONS = 1000;
const MESSAGES = 100;

const out = console.log.bind(console);
for (const k of ["log", "debug", "info", "warn"] as const) (console as unknown as Record<string, unknown>)[k] = () => undefined;

const mb = (bytes: number) => (bytes / 1024 / 1024).toFixed(1) + " MB";
const kb = (bytes: number) => (bytes / 1024).toFixed(1) + " KB";
const ms = (t: number) => t.toFixed(0) + " ms";

// Bytes on the wire, counted at fetch: request bodies sent, response bodies received.
const traffic = { sent: 0, received: 0 };
const realFetch = globalThis.fetch;
globalThis.fetch = async (input, init) => {
  if (typeof init?.body === "string") traffic.sent += Buffer.byteLength(init.body);
  const res = await realFetch(input, init);
  traffic.received += Number(res.headers.get("content-length") ?? 0);
  return res;
};

// Written over the last hours, as a real history: every date lies before the first sync.
function fillAccount(device: Device) {
  const sessions: TestSession[] = [];
  const start = Date.now() - 4 * 3600_000;
  for (let s = 0; s < SESSIONS; s++) {
    const messages = [];
    for (let m = 0; m < MESSAGES; m++) {
      const text =
        m % 2
          ? `关于第 ${s} 项要求的回答：首先需要准备材料，然后提交审批。The reply also carries some ASCII text, code \`x = ${m}\`.`
          : `第 ${m} 个问题：请解释一下合同审批流程中的第 ${s} 项要求。`;
      const date = new Date(start + s * MESSAGES * 100 + m * 100).toISOString();
      messages.push({ ...message(`c${s}-m${m}`, text), role: m % 2 ? "assistant" : "user", date });
    }
    sessions.push({ id: `c${s}`, topic: `会话 ${s}`, lastUpdate: start + (s + 1) * MESSAGES * 100, messages });
  }
  device.chat.sessions = sessions;
}

interface Figures {
  sent: number;
  received: number;
  usable?: number;
  total: number;
}

async function measure(device: Device, run: () => Promise<unknown>): Promise<Figures> {
  traffic.sent = 0;
  traffic.received = 0;
  let usable: number | undefined;
  const t0 = performance.now();
  device.onWrite = () => (usable ??= performance.now() - t0);
  await run();
  const total = performance.now() - t0;
  device.onWrite = undefined;
  return { sent: traffic.sent, received: traffic.received, usable, total };
}

function report(label: string, f: Figures) {
  const usable = f.usable === undefined ? "" : `, usable list after ${ms(f.usable)}`;
  out(`  ${label}: sent ${f.sent > 1 << 20 ? mb(f.sent) : kb(f.sent)}, received ${f.received > 1 << 20 ? mb(f.received) : kb(f.received)}${usable}, complete after ${ms(f.total)}`);
}

function check(device: Device) {
  const held = device.chat.sessions.filter((s) => s.messages.length > 0);
  if (held.length !== SESSIONS || held.some((s) => s.messages.length < MESSAGES)) {
    throw new Error(`${device.name} holds ${held.length} conversations, expected ${SESSIONS} x ${MESSAGES}`);
  }
}

const stateSize = (state: AppState) => Buffer.byteLength(JSON.stringify(state));

async function backendBench() {
  if (!hasBackend()) return out("backend: build/bin/veyra-backend not built, skipped");
  const backend = await startBackend();
  try {
    setBackendBaseUrl(backend.api);
    const account = await backend.register("13900000001");
    await switchAccountNamespace(account.user.id);
    const source = new Device("source", account);
    fillAccount(source);
    out(`backend provider: ${SESSIONS} conversations x ${MESSAGES} messages (${mb(stateSize(source.state))} as JSON)`);
    report("first upload from the device that holds them", await measure(source, () => source.backendSync()));

    const fresh = new Device("new", await backend.login(account.user.phone));
    report("first sync on a new device", await measure(fresh, () => fresh.backendSync()));
    check(fresh);
    await fresh.backendSync(); // settles the stamp after the first run
    fresh.append("c17", message("steady-1"));
    report("steady state, one changed conversation", await measure(fresh, () => fresh.backendSync()));
    report("steady state, nothing changed", await measure(fresh, () => fresh.backendSync()));
  } finally {
    await backend.stop();
  }
}

async function webdavBench() {
  if (!hasApache()) return out("webdav: apache2 not installed, skipped");
  const dav = await startWebDav();
  try {
    const client: SyncClient = createWebDavClient(
      {
        useProxy: false,
        proxyUrl: "",
        webdav: { endpoint: dav.url, username: dav.username, password: dav.password },
        upstash: { endpoint: "", username: "", apiKey: "" },
      },
      { direct: true, fetch: (url, init) => fetch(url, init) },
    );
    await client.check(); // makes the folder
    const source = new Device("source");
    fillAccount(source);
    out(`WebDAV provider (one backup file): ${SESSIONS} conversations x ${MESSAGES} messages (${mb(stateSize(source.state))} as JSON)`);
    report("first upload from the device that holds them", await measure(source, () => source.backupSync(client)));

    const fresh = new Device("new");
    report("first sync on a new device", await measure(fresh, () => fresh.backupSync(client)));
    check(fresh);
    fresh.append("c17", message("steady-1"));
    report("steady state, one changed conversation", await measure(fresh, () => fresh.backupSync(client)));
  } finally {
    await dav.stop();
  }
}

setAppStateMerger(StoreName.Chat, mergeChatState);
await backendBench();
await webdavBench();
