// Chat store at scale: 1,000 conversations of 100 messages each. Prints the
// time to hydrate them from storage, to switch account namespaces and back,
// the cost of one stored change (every streamed update writes the whole
// store), and the heap in use; then one conversation of 10,000 messages: the heap its state
// takes and the time to turn it into the stored text. Runs in Node on fake-indexeddb, not in a page:
//   node bench/client/run.mjs bench/web/chat-store.bench.ts
import "../../web/client/testing/nodeShims";
import { performance } from "node:perf_hooks";
import v8 from "node:v8";
import vm from "node:vm";
import {
  flushPersistWrites,
  keyValueStorage,
  switchAccountNamespace,
} from "../../web/foundation/persist";
import { useChatStore } from "../../web/store/chat";
import { makeEmptySession, makeMessage, type Conversation } from "../../web/store/records";

const SESSIONS = 1000;
const MESSAGES = 100;
const ROUNDS = 3;

const out = console.log.bind(console);
for (const k of ["log", "debug", "info"] as const) (console as unknown as Record<string, unknown>)[k] = () => undefined;

const mb = (bytes: number) => (bytes / 1024 / 1024).toFixed(1) + " MB";
const ms = (t: number) => t.toFixed(0) + " ms";
const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function timed(fn: () => Promise<unknown> | unknown): Promise<number> {
  const t0 = performance.now();
  await fn();
  return performance.now() - t0;
}

function bigState(SESSIONS: number, MESSAGES: number): { sessions: Conversation[]; currentSessionIndex: number; lastInput: string; deletedSessionIds: string[] } {
  const sessions: Conversation[] = [];
  for (let s = 0; s < SESSIONS; s++) {
    const session = makeEmptySession();
    session.topic = `会话 ${s}`;
    session.lastUpdate = Date.now() - s * 1000;
    for (let m = 0; m < MESSAGES; m++) {
      const role = m % 2 ? "assistant" : "user";
      const content =
        role === "user"
          ? `第 ${m} 个问题：请解释一下合同审批流程中的第 ${s} 项要求。`
          : `关于第 ${s} 项要求的回答：首先需要准备材料，然后提交审批。The reply also carries some ASCII text, code \`x = ${m}\` and a list:\n- 一\n- 二\n- 三`;
      session.messages.push(makeMessage({ role, content, model: role === "assistant" ? "所有事项审计" : undefined }));
    }
    sessions.push(session);
  }
  return { sessions, currentSessionIndex: 0, lastInput: "", deletedSessionIds: [] };
}

async function main() {
  const heapStart = process.memoryUsage().heapUsed;
  const state = bigState(SESSIONS, MESSAGES);
  const text = JSON.stringify({ state: { ...state, lastUpdateTime: Date.now(), _hasHydrated: true }, version: 3.4 });
  await keyValueStorage.setItem("chat-orvane-store::user:1", text);
  const heapBuilt = process.memoryUsage().heapUsed;

  const parse = median(await Promise.all([0, 1, 2].map(() => timed(() => JSON.parse(text)))));
  const stringify = median(await Promise.all([0, 1, 2].map(() => timed(() => JSON.stringify(state)))));
  const read = await timed(() => keyValueStorage.getItem("chat-orvane-store::user:1"));

  // Hydrating account 1 from storage (the page start of a signed-in user).
  const hydrate: number[] = [];
  const away: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    away.push(await timed(() => switchAccountNamespace("2"))); // a small account
    hydrate.push(await timed(() => switchAccountNamespace("1")));
    if (useChatStore.getState().sessions.length !== SESSIONS) throw new Error("hydration lost conversations");
  }
  const heapHydrated = process.memoryUsage().heapUsed;

  // One stored change, as each streamed update makes: state change + whole-store write.
  // The synchronous part blocks the page: it runs once per streamed frame.
  const writes: number[] = [];
  const blocking: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    const session = useChatStore.getState().sessions[0];
    writes.push(
      await timed(async () => {
        blocking.push(await timed(() => useChatStore.getState().updateTargetSession(session, (s) => (s.topic = `改 ${i}`))));
        await flushPersistWrites();
      }),
    );
  }

  // The text of the write after one streamed chunk: the writer serialises the whole envelope.
  const whole: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    await flushPersistWrites();
    const session = useChatStore.getState().sessions[0];
    const last = session.messages[session.messages.length - 1];
    useChatStore.getState().updateTargetSession(session, (s) => {
      s.messages[s.messages.length - 1] = { ...last, content: last.content + "流" };
    });
    const envelope = { state: useChatStore.getState(), version: 3.4 };
    whole.push(await timed(() => JSON.stringify(envelope)));
  }

  // A reply streaming in: 50 updates at 50 per second, as the engine paces them.
  // Ideal wall time is 1000 ms; what goes beyond is the page blocked by writes.
  let envelopeWrites = 0;
  const setItem = keyValueStorage.setItem;
  keyValueStorage.setItem = (k, v) => {
    envelopeWrites++;
    return setItem(k, v);
  };
  const streamSession = useChatStore.getState().sessions[0];
  const stream = await timed(async () => {
    for (let i = 0; i < 50; i++) {
      useChatStore.getState().updateTargetSession(streamSession, (s) => (s.memoryPrompt = "流".repeat(i)));
      await new Promise((r) => setTimeout(r, 20));
    }
    await flushPersistWrites();
  });
  keyValueStorage.setItem = setItem;

  // For comparison: the same change in a store of a more usual size.
  await switchAccountNamespace("3");
  useChatStore.setState(bigState(100, 20));
  await flushPersistWrites();
  const small: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    const session = useChatStore.getState().sessions[0];
    small.push(await timed(() => useChatStore.getState().updateTargetSession(session, (s) => (s.topic = `改 ${i}`))));
    await flushPersistWrites();
  }

  out(`chat store: ${SESSIONS} conversations x ${MESSAGES} messages, stored envelope ${mb(text.length * 2)} (UTF-16) / ${text.length} chars`);
  out(`storage: fake-indexeddb in Node (not a browser's IndexedDB); median of ${ROUNDS} rounds`);
  out(`  read the stored text:                 ${ms(read)}`);
  out(`  JSON.parse of the stored text alone:  ${ms(parse)}   (baseline)`);
  out(`  JSON.stringify of the state alone:    ${ms(stringify)}   (baseline of a write)`);
  out(`  hydrate account 1 (switch to it):     ${ms(median(hydrate))}   (${(median(hydrate) / parse).toFixed(1)}x parse)  rounds ${hydrate.map(ms).join(", ")}`);
  out(`  switch to account 2 (small) and back: ${ms(median(away) + median(hydrate))}`);
  out(`  one stored change (e.g. a streamed update): ${ms(median(blocking))} blocking the page, ${ms(median(writes))} until written`);
  out(`  text of the write after a chunk:      ${ms(median(whole))} (JSON.stringify of the envelope)`);
  out(`  a streamed reply, 50 updates at 50/s: ${ms(stream)} wall (ideal 1000 ms), ${envelopeWrites} whole-store writes`);
  out(`  the same change with 100 conversations x 20 messages: ${median(small).toFixed(1)} ms blocking`);
  out(`  heap used: start ${mb(heapStart)}, after building ${mb(heapBuilt)}, after hydration ${mb(heapHydrated)}`);
  out(`    (the fake storage keeps its own copies of every written envelope in this heap)`);
}

// One long conversation: what its state holds in the heap (after a full collection) and
// what turning it into the stored text costs.
async function longConversation() {
  v8.setFlagsFromString("--expose-gc");
  const gc = vm.runInNewContext("gc") as () => void;
  const heap = () => (gc(), gc(), process.memoryUsage().heapUsed);
  await switchAccountNamespace("4");
  await flushPersistWrites();
  const before = heap();
  useChatStore.setState(bigState(1, 10_000));
  await flushPersistWrites();
  const after = heap();
  const text: number[] = [];
  const write: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    const session = useChatStore.getState().sessions[0];
    const last = session.messages[session.messages.length - 1];
    text.push(await timed(() => JSON.stringify({ state: useChatStore.getState(), version: 3.4 })));
    write.push(
      await timed(async () => {
        useChatStore.getState().updateTargetSession(session, (s) => {
          s.messages[s.messages.length - 1] = { ...last, content: last.content + "流" };
        });
        await flushPersistWrites();
      }),
    );
  }
  out(`one conversation of 10,000 messages:`);
  out(`  heap its state holds (with what the writer keeps): ${mb(after - before)}`);
  out(`  text of a write: ${median(text).toFixed(1)} ms; a streamed change until written: ${median(write).toFixed(1)} ms`);
}

await main();
await longConversation();
