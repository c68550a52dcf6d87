// Shared pieces of the end-to-end tests: a static server for the built web
// app, Debian's Chromium through playwright-core, and the real backend.
import { createServer } from "node:http";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const buildDir = process.env.VEYRA_BUILD_DIR || path.join(repoRoot, "build");
export const resultsDir = path.join(here, "test-results");
mkdirSync(resultsDir, { recursive: true });

const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript",
  ".css": "text/css", ".json": "application/json", ".svg": "image/svg+xml", ".png": "image/png",
  ".ico": "image/x-icon", ".woff2": "font/woff2", ".wasm": "application/wasm", ".txt": "text/plain",
};

/** Serves a folder on a free loopback port; unknown paths answer 404. */
export async function serveStatic(root) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    let rel = decodeURIComponent(url.pathname);
    if (rel.endsWith("/")) rel += "index.html";
    const file = path.resolve(root, "." + rel);
    if (!file.startsWith(path.resolve(root) + path.sep) || !existsSync(file)) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] || "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
}

/** Starts the real backend on a free port with a fresh data folder. */
export async function startBackend(extraArgs = [], env = {}, options = {}) {
  const bin = path.join(buildDir, "bin", "veyra-backend");
  if (!existsSync(bin)) throw new Error(`backend not built: ${bin}`);
  const dataDir = mkdtempSync(path.join(tmpdir(), "veyra-e2e-"));
  const port = options.port ?? 20000 + Math.floor(Math.random() * 20000);
  const proc = spawn(bin, ["--listen", `127.0.0.1:${port}`, "--data-dir", dataDir, ...extraArgs], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  proc.stdout.on("data", (d) => (output += d));
  proc.stderr.on("data", (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch(`${base}/api/v1/health`);
      if (r.ok) {
        const waitForLog = async (pattern, timeoutMs = 10000) => {
          for (const end = Date.now() + timeoutMs; Date.now() < end; ) {
            const m = output.match(pattern);
            if (m) return m;
            await new Promise((r) => setTimeout(r, 50));
          }
          throw new Error(`backend never logged ${pattern}:\n${output}`);
        };
        // stop() answers once the backend has exited, so a fixed port is free again.
        const exited = new Promise((r) => proc.once("exit", r));
        const stop = () => (proc.kill("SIGTERM"), exited);
        return { base, api: `${base}/api/v1`, dataDir, output: () => output, waitForLog, stop };
      }
    } catch {}
    if (proc.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  proc.kill("SIGKILL");
  throw new Error(`backend did not start:\n${output}`);
}

/** The backend origin the web app is built with (VITE_BACKEND_URL's default). */
export const BUILT_IN_BACKEND = "http://127.0.0.1:8787";

/** Writes an upstream configuration whose default upstream is the scripted model service. */
export function writeUpstreams(modelPort, name = "upstreams") {
  const file = path.join(resultsDir, `${name}-upstreams.json`);
  writeFileSync(
    file,
    JSON.stringify({
      upstreams: [{ name: "main", kind: "openai", baseUrl: `http://127.0.0.1:${modelPort}/v1`, apiKey: "sk-upstream-test", defaultModel: "echo", models: ["所有事项审计", "echo"] }],
      default: "main",
    }),
  );
  return file;
}

/** Registers an account on the backend through its API (the first one is the administrator). */
export async function registerAccount(backend, phone, password) {
  const reg = await fetch(`${backend.api}/auth/register`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ phone, password }),
  }).then((r) => r.json());
  if (reg.code !== 0) throw new Error(`registration failed: ${JSON.stringify(reg)}`);
  return reg.data;
}

/** A Chinese-locale browser context whose calls to the built-in backend address reach `backend`. */
export async function appContext(browser, backend, viewport = { width: 1280, height: 900 }) {
  const context = await browser.newContext({ viewport, locale: "zh-CN" });
  await context.route(`${BUILT_IN_BACKEND}/**`, (route) =>
    route.continue({ url: route.request().url().replace(BUILT_IN_BACKEND, backend.base) }),
  );
  return context;
}

/** Signs in on the sign-in screen and waits for the chat screen's message box. */
export async function signIn(page, siteUrl, phone, password) {
  await page.goto(`${siteUrl}/index.html#/login`);
  await page.getByLabel("手机号 / 邮箱").fill(phone);
  await page.getByLabel("密码", { exact: true }).fill(password);
  await page.getByRole("button", { name: "登录", exact: true }).click();
  await page.locator("textarea").first().waitFor({ timeout: 30000 });
}

/**
 * Runs a journey in the real desktop window (see desktop/webdriver.mjs); a failure
 * leaves `<name>-failed.png` and carries the page's address and text.
 */
export async function inDesktopWindow(name, journey) {
  const { withDesktopSession } = await import("./desktop/webdriver.mjs");
  await withDesktopSession({ buildDir }, async (s) => {
    try {
      await journey(s);
    } catch (e) {
      await s.screenshot(path.join(resultsDir, `${name}-failed.png`)).catch(() => undefined);
      const text = await s.executeScript(() => location.href + "\n" + document.body.innerText).catch(() => "");
      throw new Error(`${e.message}\n--- page ---\n${text}`);
    }
  });
}
