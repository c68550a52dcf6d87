#!/usr/bin/env node
// The sidebar's conversation list with many conversations, in headless Chromium against a
// production build of the shell's preview page (web/ui/shell/preview): time from mounting the
// app to the whole list on screen, and the cost of lifting an entry for a mouse drag (the drag
// library measures every entry when a drag starts) as wall time and main-thread CPU time, and the
// time from choosing another conversation to the next frame (which shows it).
// Prints medians per list size.
//
//   node bench/web/conversation-list.bench.mjs [--runs 3] [--sizes 100,1000]
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repo = fileURLToPath(new URL("../../", import.meta.url));
const webDir = path.join(repo, "web");
const require = createRequire(path.join(webDir, "package.json"));
const { chromium } = require("playwright-core");
const { build } = await import(require.resolve("vite"));
const { serveStatic } = await import(path.join(repo, "tests/e2e/support.mjs"));

const args = process.argv.slice(2);
const opt = (name, fallback) => (args.includes(`--${name}`) ? args[args.indexOf(`--${name}`) + 1] : fallback);
const runs = Number(opt("runs", 3));
const sizes = String(opt("sizes", "100,1000")).split(",").map(Number);

const outDir = mkdtempSync(path.join(tmpdir(), "veyra-list-bench-"));
await build({
  root: webDir,
  configFile: path.join(webDir, "vite.config.ts"),
  logLevel: "error",
  base: "/",
  build: { outDir, emptyOutDir: true, rollupOptions: { input: path.join(webDir, "ui/shell/preview/index.html") } },
});
const site = await serveStatic(outDir);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const LIST = "[aria-label='会话列表'] > li";

async function measure(n) {
  const ready = [], lift = [], liftCpu = [], pick = [];
  for (let run = 0; run < runs; run++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const cpu = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ThreadTime").value * 1000;
    await page.goto(`${site.url}/ui/shell/preview/index.html?scene=bulk&n=${n}#/chat`);
    await page.waitForFunction(() => window.sidebarReadyMs !== undefined, null, { timeout: 120_000 });
    ready.push(await page.evaluate(() => window.sidebarReadyMs));
    await page.waitForFunction((want) => document.querySelectorAll("[aria-label='会话列表'] > li").length === want, n, { timeout: 120_000 });
    await page.waitForTimeout(1000);

    // Choose the fifth conversation; the next animation frame is the one that shows it.
    pick.push(
      await page.evaluate(async () => {
        const entry = document.querySelectorAll("[aria-label='会话列表'] > li")[4].querySelector("button");
        const t0 = performance.now();
        entry.click();
        await new Promise((r) => requestAnimationFrame(r));
        return performance.now() - t0;
      }),
    );
    await page.waitForTimeout(1500);

    // Press on the third entry and move past the library's 5-pixel threshold; the lift is done
    // when the entry follows the pointer (fixed position).
    const box = await page.locator(LIST).nth(2).boundingBox();
    await page.mouse.move(box.x + 60, box.y + 20);
    await page.mouse.down();
    const cpu0 = await cpu();
    const t0 = await page.evaluate(() => performance.now());
    await page.mouse.move(box.x + 60, box.y + 30, { steps: 2 });
    lift.push(
      await page.evaluate(async (start) => {
        while (!document.querySelector("[data-rfd-draggable-id][style*='position: fixed']")) {
          await new Promise((r) => requestAnimationFrame(r));
        }
        return performance.now() - start;
      }, t0),
    );
    liftCpu.push((await cpu()) - cpu0);
    await page.keyboard.press("Escape");
    await page.mouse.up();
    await context.close();
  }
  return { ready: median(ready), lift: median(lift), liftCpu: median(liftCpu), pick: median(pick) };
}

try {
  // A first page load compiles the app's code; keep it out of the figures.
  const warm = await browser.newPage();
  await warm.goto(`${site.url}/ui/shell/preview/index.html?scene=bulk&n=10#/chat`);
  await warm.waitForFunction(() => window.sidebarReadyMs !== undefined, null, { timeout: 120_000 });
  await warm.close();
  console.log(`conversation list, ${runs} runs each (medians)`);
  for (const n of sizes) {
    const r = await measure(n);
    console.log(
      `${String(n).padStart(5)} conversations: list on screen ${r.ready.toFixed(0)} ms after mount; ` +
        `another chosen, on screen ${r.pick.toFixed(0)} ms; ` +
        `drag lift ${r.lift.toFixed(0)} ms wall, ${r.liftCpu.toFixed(0)} ms main-thread CPU`,
    );
  }
} finally {
  await browser.close();
  await site.close();
  rmSync(outDir, { recursive: true, force: true });
}
