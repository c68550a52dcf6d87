// Streaming engine benchmark: cost per megabyte of streamed SSE (parsing, the
// reasoning rule, pacing) and the time from a chunk's arrival to onUpdate, for
// the browser transport and through the (simulated) host bridge.
import "../../web/client/testing/nodeShims";
import { performance } from "node:perf_hooks";
import { streamWithReasoning } from "../../web/client/engine";
import { setFrameScheduler } from "../../web/client/pacing";
import { appendToMessages, openAiChunkParser } from "../../web/client/platforms/common";
import { startFixtureServer, type FixtureServer } from "../../web/client/testing/fixtureServer";
import { installHost, simulatedHost } from "../../web/client/testing/hostSim";
import type { HostBridge } from "../../web/client/deps";

const MB = 1024 * 1024;
const quiet = () => {
  const c = console as any;
  for (const k of ["log", "debug", "info"]) c[k] = () => undefined;
};
const out = console.log.bind(console);
quiet();

function sseBody(targetBytes: number): { events: string[]; bytes: number; text: string } {
  const events: string[] = [];
  let bytes = 0;
  let i = 0;
  let answer = "";
  while (bytes < targetBytes) {
    const piece = `第${i}段内容，包含一些文字 with ascii ${i % 97}. `;
    const reasoning = i % 4 === 0;
    const delta = reasoning ? { reasoning_content: piece } : { content: piece };
    const ev = `data: ${JSON.stringify({ id: "c", object: "chat.completion.chunk", choices: [{ index: 0, delta, finish_reason: null }] })}\n\n`;
    events.push(ev);
    bytes += Buffer.byteLength(ev);
    if (!reasoning) answer += piece;
    i++;
  }
  events.push("data: [DONE]\n\n");
  return { events, bytes, text: answer };
}

/** A host bridge that answers stream_fetch from memory and emits every chunk at once. */
function replayHost(chunks: number[][]): HostBridge {
  const listeners = new Set<(e: { payload: any }) => void>();
  let id = 0;
  return {
    core: {
      async invoke<T>(): Promise<T> {
        const rid = id++;
        setImmediate(() => {
          for (const c of chunks) for (const h of listeners) h({ payload: { request_id: rid, chunk: c } });
          for (const h of listeners) h({ payload: { request_id: rid, status: 0 } });
        });
        return { request_id: rid, status: 200, status_text: "OK", headers: { "content-type": "text/event-stream" } } as T;
      },
    },
    event: {
      async listen<T>(_e: string, h: (e: { payload: T }) => void) {
        listeners.add(h as never);
        return () => listeners.delete(h as never);
      },
    },
  } as HostBridge;
}

function runEngine(url: string, onUpdate?: (shown: string) => void): Promise<{ ms: number; text: string; updates: number }> {
  return new Promise((resolve) => {
    const t0 = performance.now();
    let updates = 0;
    const parser = openAiChunkParser({ reasoning: true, byIndex: false });
    streamWithReasoning(url, { model: "m", messages: [] }, {}, [], {}, new AbortController(), parser, appendToMessages, {
      requestTimeoutMs: 600000,
      onUpdate: (shown) => {
        updates++;
        onUpdate?.(shown);
      },
      onFinish: (text) => resolve({ ms: performance.now() - t0, text, updates }),
      onError: (e) => {
        throw e;
      },
    });
  });
}

/** The bare minimum of reading the same stream: decode, split lines, parse JSON. */
function bareParse(events: string[]): number {
  const t0 = performance.now();
  const dec = new TextDecoder();
  let buf = "";
  let n = 0;
  for (const ev of events) {
    buf += dec.decode(Buffer.from(ev), { stream: true });
    const lines = buf.split("\n");
    buf = lines.pop() ?? "";
    for (const l of lines) {
      const d = l.replace(/^data:\s*/, "").trim();
      if (!d || d === "[DONE]") continue;
      n += JSON.parse(d).choices.length;
    }
  }
  if (n < 0) out("");
  return performance.now() - t0;
}

async function fetchRaw(url: string): Promise<number> {
  const t0 = performance.now();
  const res = await fetch(url, { method: "POST", body: "{}" });
  const reader = res.body!.getReader();
  for (;;) {
    const { done } = await reader.read();
    if (done) break;
  }
  return performance.now() - t0;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs: number[], p: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const fmt = (n: number, d = 1) => n.toFixed(d);

async function costPerMegabyte(server: FixtureServer) {
  const size = 4 * MB;
  const { events, bytes, text } = sseBody(size);
  const mb = bytes / MB;
  server.routes["/bulk"] = { chunks: events };
  const hostChunks = events.map((e) => Array.from(Buffer.from(e)));
  setFrameScheduler((cb) => setImmediate(cb));

  const rounds = 3;
  const bare: number[] = [];
  const replay: number[] = [];
  const raw: number[] = [];
  const browser: number[] = [];
  const hostSim: number[] = [];
  let updates = 0;
  for (let r = 0; r < rounds; r++) {
    bare.push(bareParse(events));

    installHost(replayHost(hostChunks));
    const a = await runEngine("http://replay/bulk");
    if (a.text.length < text.length) throw new Error("replay text mismatch");
    replay.push(a.ms);
    updates = a.updates;

    installHost(undefined);
    raw.push(await fetchRaw(server.url + "/bulk"));
    const b = await runEngine(server.url + "/bulk");
    if (b.text.length < text.length) throw new Error("browser text mismatch");
    browser.push(b.ms);

    installHost(simulatedHost());
    const c = await runEngine(server.url + "/bulk");
    if (c.text.length < text.length) throw new Error("host text mismatch");
    hostSim.push(c.ms);
    installHost(undefined);
  }
  setFrameScheduler(undefined);

  out(`\n== Engine cost per MB of streamed SSE (${fmt(mb, 2)} MB, ${events.length} events, 1/4 reasoning; median of ${rounds}) ==`);
  out(`bare decode+split+JSON.parse (baseline)        ${fmt(median(bare) / mb)} ms/MB`);
  out(`engine via host bridge, events from memory     ${fmt(median(replay) / mb)} ms/MB  (${fmt(median(replay) / median(bare), 2)}x baseline; ${updates} onUpdate calls)`);
  out(`loopback fetch, body read only (baseline)      ${fmt(median(raw) / mb)} ms/MB`);
  out(`engine via browser transport, loopback         ${fmt(median(browser) / mb)} ms/MB  (${fmt(median(browser) / median(raw), 2)}x raw fetch)`);
  out(`engine via simulated host bridge, loopback     ${fmt(median(hostSim) / mb)} ms/MB  (${fmt(median(hostSim) / median(raw), 2)}x raw fetch)`);
  out(`throughput: host-from-memory ${fmt(mb / (median(replay) / 1000))} MB/s, browser ${fmt(mb / (median(browser) / 1000))} MB/s, host-sim ${fmt(mb / (median(hostSim) / 1000))} MB/s`);
}

async function arrivalToUpdate(server: FixtureServer, frames: "display" | "immediate", host: boolean) {
  const count = 60;
  const sent: number[] = [];
  const pieces: string[] = [];
  const chunks: Array<string | (() => Promise<void>)> = [];
  for (let i = 0; i < count; i++) {
    const piece = `片段${i}。`;
    pieces.push(piece);
    chunks.push(async () => {
      await new Promise((r) => setTimeout(r, 15));
      sent[i] = performance.now();
    });
    chunks.push(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: piece } }] })}\n\n`);
  }
  chunks.push("data: [DONE]\n\n");
  server.routes["/paced"] = { chunks };
  const ends: number[] = [];
  let acc = 0;
  for (const p of pieces) ends.push((acc += p.length));
  const seen: number[] = [];
  const updateTimes: number[] = [];
  setFrameScheduler(frames === "display" ? (cb) => setTimeout(cb, 16) : (cb) => setImmediate(cb));
  installHost(host ? simulatedHost() : undefined);
  let next = 0;
  await runEngine(server.url + "/paced", (shown) => {
    const now = performance.now();
    updateTimes.push(now);
    // The first piece's characters appear when the update covers its first character.
    while (next < count && shown.length > (next === 0 ? 0 : ends[next - 1])) {
      seen[next] = now;
      next++;
    }
  });
  installHost(undefined);
  setFrameScheduler(undefined);
  const lat = sent.map((t, i) => (seen[i] ?? NaN) - t).filter((x) => Number.isFinite(x));
  // First onUpdate after each arrival: how soon the screen starts moving again.
  const react = sent
    .map((t) => (updateTimes.find((u) => u >= t) ?? NaN) - t)
    .filter((x) => Number.isFinite(x));
  return {
    p50: median(lat),
    p95: pct(lat, 0.95),
    max: Math.max(...lat),
    n: lat.length,
    react50: median(react),
    react95: pct(react, 0.95),
  };
}

async function main() {
  const server = await startFixtureServer();
  try {
    await costPerMegabyte(server);
    out(`\n== Chunk arrival → onUpdate (60 chunks, 15 ms apart) ==`);
    for (const frames of ["immediate", "display"] as const) {
      for (const host of [false, true]) {
        const r = await arrivalToUpdate(server, frames, host);
        out(
          `${host ? "simulated host bridge" : "browser transport    "}  frames=${frames.padEnd(9)}  next onUpdate p50 ${fmt(r.react50, 2)} ms p95 ${fmt(r.react95, 2)} ms | chunk's text shown p50 ${fmt(r.p50, 2)} ms p95 ${fmt(r.p95, 2)} ms (n=${r.n})`,
        );
      }
    }
    out("(frames=display paces one frame per 16 ms as a 60 Hz screen does; with small pieces the pacing moves one character a frame, so shown text trails arrivals by design)");
  } finally {
    await server.close();
  }
}

await main();
