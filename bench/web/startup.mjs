#!/usr/bin/env node
// Start-up of the web app: size of what the first paint loads, and the time
// from a cold page load to an interactive sign-in screen, beside the same
// figures for the placeholder page the app had before the shell (built from
// git history into a temporary folder), both measured in this run.
//
//   node bench/web/startup.mjs [--runs 7] [--baseline-rev 74ecf21] [--desktop]
//
// Needs web/dist (make build) and web/node_modules; --desktop also times the
// real desktop window (build/bin/veyra under Xvfb through WebKitWebDriver).
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const runs = Number(opt("runs", 7));
const baselineRev = opt("baseline-rev", "74ecf21");
const desktop = args.includes("--desktop");

const { chromium } = await import(path.join(repo, "tests/e2e/node_modules/playwright-core/index.mjs"));
const { serveStatic } = await import(path.join(repo, "tests/e2e/support.mjs"));

/** Scripts and styles that index.html loads before anything else, with raw and gzip sizes. */
function initialAssets(dist) {
  const html = readFileSync(path.join(dist, "index.html"), "utf8");
  const refs = [...html.matchAll(/(?:src|href)="\.?\/?([^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  let raw = 0;
  let gz = 0;
  for (const ref of refs) {
    const bytes = readFileSync(path.join(dist, ref));
    raw += bytes.length;
    gz += gzipSync(bytes, { level: 9 }).length;
  }
  let allJs = 0;
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = path.join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (p.endsWith(".js")) allJs += statSync(p).size;
    }
  };
  walk(dist);
  return { files: refs.length, raw, gz, allJs };
}

/** Builds the web folder of an earlier revision into a temporary dist. */
function buildBaseline(rev) {
  const dir = mkdtempSync(path.join(tmpdir(), "veyra-baseline-"));
  execFileSync("bash", ["-c", `git -C "${repo}" archive ${rev} web | tar -x -C "${dir}"`]);
  symlinkSync(path.join(repo, "web/node_modules"), path.join(dir, "web/node_modules"));
  execFileSync("npx", ["vite", "build", "--logLevel", "error"], {
    cwd: path.join(dir, "web"),
    env: { ...process.env, VITE_BUILD_APP: "1", VITE_BUILD_MODE: "export" },
    stdio: ["ignore", "ignore", "inherit"],
  });
  return { dir, dist: path.join(dir, "web/dist") };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

/** Cold loads in fresh browser contexts until `ready` holds; milliseconds from navigation start. */
async function timeToReady(browser, url, ready) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 780 } });
    const page = await context.newPage();
    await page.goto(url, { waitUntil: "commit" });
    await page.waitForFunction(ready, null, { timeout: 30000, polling: "raf" });
    times.push(await page.evaluate(() => performance.now()));
    await context.close();
  }
  return times;
}

const signInReady = () => {
  const b = [...document.querySelectorAll("button")].find((x) => x.textContent?.trim() === "登录");
  return !!b && !b.disabled && !!document.querySelector('input[type="password"]');
};
const placeholderReady = () => !!document.querySelector("#root h1");

const current = path.join(repo, "web/dist");
if (!existsSync(path.join(current, "index.html"))) throw new Error("web/dist is missing: run make build first");
console.log(`[bench] building the placeholder page of ${baselineRev} …`);
const baseline = buildBaseline(baselineRev);

const rows = [];
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
try {
  for (const [name, dist, ready] of [
    ["placeholder (before)", baseline.dist, placeholderReady],
    ["shell + sign-in (now)", current, signInReady],
  ]) {
    const site = await serveStatic(dist);
    try {
      const sizes = initialAssets(dist);
      const t = await timeToReady(browser, `${site.url}/index.html#/`, ready);
      rows.push({ name, ...sizes, median: median(t), min: Math.min(...t), max: Math.max(...t) });
    } finally {
      await site.close();
    }
  }
} finally {
  await browser.close();
}

const kb = (n) => (n / 1024).toFixed(1).padStart(8);
console.log(`\nChromium, ${runs} cold loads each (ms from navigation start to ready)`);
console.log("page                    initial files  raw KiB  gzip KiB  all JS KiB   median    min    max");
for (const r of rows) {
  console.log(
    `${r.name.padEnd(24)}${String(r.files).padStart(13)}${kb(r.raw)} ${kb(r.gz)}  ${kb(r.allJs)}  ${r.median.toFixed(0).padStart(7)}${r.min.toFixed(0).padStart(7)}${r.max.toFixed(0).padStart(7)}`,
  );
}
console.log(`ratio now/before: gzip ${(rows[1].gz / rows[0].gz).toFixed(2)}, time ${(rows[1].median / rows[0].median).toFixed(2)}`);

if (desktop) {
  const { startDesktopSession } = await import(path.join(repo, "tests/e2e/desktop/webdriver.mjs"));
  const buildDir = process.env.VEYRA_BUILD_DIR || path.join(repo, "build");
  console.log(`\nDesktop window (${buildDir}/bin/veyra under Xvfb), ${runs} starts each: ms from session request to ready`);
  for (const [name, dist, ready] of [
    ["placeholder (before)", baseline.dist, placeholderReady],
    ["shell + sign-in (now)", null, signInReady],
  ]) {
    const site = dist ? await serveStatic(dist) : null;
    const times = [];
    try {
      for (let i = 0; i < runs; i++) {
        const t0 = performance.now();
        const s = await startDesktopSession({ buildDir, devUrl: site ? `${site.url}/index.html` : undefined });
        try {
          await s.waitFor(() => s.executeScript(ready), 30000);
          times.push(performance.now() - t0);
        } finally {
          await s.close();
        }
      }
    } finally {
      await site?.close();
    }
    console.log(`${name.padEnd(24)} median ${median(times).toFixed(0)} ms  (min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)})`);
  }
  console.log("(the placeholder is served over loopback HTTP, the current app from the compiled-in asset table)");
}

rmSync(baseline.dir, { recursive: true, force: true });
