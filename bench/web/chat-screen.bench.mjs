#!/usr/bin/env node
// The chat screen with a very long conversation, in headless Chromium against a production
// build of the screen's preview page (web/ui/chat/preview): time from mounting the screen to
// the first painted frame that shows the conversation (the page's first screen), the same from
// a short conversation already on screen to the long one (as a click in the conversation list
// opens it), DOM node count and JS heap after opening, and frame times while a reply
// streams in at 50 chunks/s, with the main thread's CPU time for opening and per streamed chunk
// and the count of tasks over 50 ms while streaming (figures a busy machine distorts less); for 10,000 messages (mixed Markdown, code, TeX, tables) beside
// 100 messages. Prints figures; targets: open < 100 ms, < 1,500 DOM nodes, p95 frame <= 16 ms.
//
//   node bench/web/chat-screen.bench.mjs [--runs 3] [--seconds 4] [--sizes 100,10000]
// (--sizes 0 gives the screen's own cost with only the greeting and the streaming turn.)
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const webDir = fileURLToPath(new URL("../../web/", import.meta.url));
const require = createRequire(webDir + "package.json");
const { chromium } = require("playwright-core");
const { build } = await import(require.resolve("vite"));
const args = process.argv.slice(2);
const opt = (name, fallback) => (args.includes(`--${name}`) ? args[args.indexOf(`--${name}`) + 1] : fallback);
const runs = Number(opt("runs", 3));
const seconds = Number(opt("seconds", 4));
const sizes = String(opt("sizes", "100,10000")).split(",").map(Number);

const outDir = mkdtempSync(path.join(tmpdir(), "veyra-chat-bench-"));
await build({
  root: webDir,
  configFile: path.join(webDir, "vite.config.ts"),
  logLevel: "error",
  base: "/",
  build: { outDir, emptyOutDir: true, rollupOptions: { input: path.join(webDir, "ui/chat/preview/index.html") } },
});

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".json": "application/json" };
const server = createServer((req, res) => {
  const file = path.join(outDir, decodeURIComponent(new URL(req.url, "http://x").pathname));
  try {
    const body = readFileSync(file);
    res.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}/ui/chat/preview/index.html`;

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const median = (xs) => quantile(xs, 0.5);

async function measure(n) {
  const open = [], openCpu = [], switchOpen = [], switchCpu = [], nodes = [], heap = [], p50 = [], p95 = [], max = [], over = [], chunkCpu = [], longTasks = [];
  // Main-thread CPU time (less sensitive to a busy machine than wall time).
  const cpu = async (cdp) => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ThreadTime").value * 1000;
  for (let run = 0; run < runs; run++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    await page.goto(`${base}?n=${n}&live=1&stream=50&hold=1`, { waitUntil: "load" });
    await page.waitForFunction(() => window.__chatPreview?.open !== undefined, null, { timeout: 120_000 });
    const cpu0 = await cpu(cdp);
    await page.evaluate(() => window.__chatPreview.open());
    await page.waitForFunction(() => window.__chatPreview?.opened !== undefined, null, { timeout: 120_000 });
    openCpu.push((await cpu(cdp)) - cpu0);
    open.push(await page.evaluate(() => window.__chatPreview.opened));
    await page.waitForTimeout(500);
    nodes.push(await page.evaluate(() => document.getElementsByTagName("*").length));
    await cdp.send("HeapProfiler.collectGarbage");
    const metrics = (await cdp.send("Performance.getMetrics")).metrics;
    heap.push(metrics.find((m) => m.name === "JSHeapUsedSize").value / 1048576);
    await page.evaluate(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: "longtask" });
    });
    const cpu1 = await cpu(cdp);
    await page.evaluate((s) => window.__chatPreview.startStream(s), seconds);
    chunkCpu.push(((await cpu(cdp)) - cpu1) / (await page.evaluate(() => window.__chatPreview.chunks)));
    longTasks.push(await page.evaluate(() => window.__longTasks.length));
    const frames = await page.evaluate(() => window.__chatPreview.frames);
    p50.push(median(frames));
    p95.push(quantile(frames, 0.95));
    max.push(Math.max(...frames));
    over.push(frames.filter((f) => f > 16.7).length / frames.length);
    await context.close();

    const other = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const switchPage = await other.newPage();
    const switchCdp = await other.newCDPSession(switchPage);
    await switchCdp.send("Performance.enable");
    await switchPage.goto(`${base}?n=${n}&live=1&stream=50&hold=1&from=short`, { waitUntil: "load" });
    await switchPage.waitForFunction(() => window.__chatPreview?.open !== undefined, null, { timeout: 120_000 });
    await switchPage.waitForTimeout(300);
    const cpu2 = await cpu(switchCdp);
    await switchPage.evaluate(() => window.__chatPreview.open());
    await switchPage.waitForFunction(() => window.__chatPreview?.opened !== undefined, null, { timeout: 120_000 });
    switchCpu.push((await cpu(switchCdp)) - cpu2);
    switchOpen.push(await switchPage.evaluate(() => window.__chatPreview.opened));
    await other.close();
  }
  return {
    messages: n,
    "open ms": median(open).toFixed(1),
    "open CPU ms": median(openCpu).toFixed(1),
    "open from another ms": median(switchOpen).toFixed(1),
    "its CPU ms": median(switchCpu).toFixed(1),
    "DOM nodes": median(nodes),
    "JS heap MB": median(heap).toFixed(1),
    "frame p50 ms": median(p50).toFixed(1),
    "frame p95 ms": median(p95).toFixed(1),
    "frame max ms": median(max).toFixed(1),
    "frames > 16.7 ms": (median(over) * 100).toFixed(1) + "%",
    "CPU ms per chunk": median(chunkCpu).toFixed(2),
    "tasks > 50 ms": median(longTasks),
  };
}

try {
  // A fresh browser's first page also pays the browser's own start-up (font and
  // style caches): one page is opened and dropped before anything is measured.
  const warm = await browser.newContext();
  const warmPage = await warm.newPage();
  await warmPage.goto(`${base}?n=40`, { waitUntil: "load" });
  await warmPage.waitForSelector("[data-message-id]", { timeout: 120_000 });
  await warm.close();
  const rows = [];
  for (const n of sizes) rows.push(await measure(n));
  const load = (await import("node:os")).loadavg().map((x) => x.toFixed(1)).join(" ");
  console.log(`chat screen, median of ${runs} runs, reply streaming at 50 chunks/s for ${seconds} s (load average ${load})`);
  console.table(rows);
} finally {
  await browser.close();
  server.close();
  rmSync(outDir, { recursive: true, force: true });
}
