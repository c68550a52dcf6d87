// @vitest-environment node
// The image helpers and the "/api/cache" service worker in headless Chromium.
// The page is served as http://veyra.test on port 80 (mapped to loopback), since
// the worker stays off on local host names and other ports.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { rolldown } from "rolldown";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const CHROMIUM = "/usr/bin/chromium";
const HOST = "veyra.test";
const files = new Map<string, { type: string; body: string | Buffer }>();
let server: http.Server;
let context: BrowserContext;
let userDataDir: string;
const logs: string[] = [];

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>veyra image test</title></head>
<body><script type="module" src="/entry.js"></script></body></html>`;

beforeAll(async () => {
  const bundle = await rolldown({
    input: { entry: resolve(process.cwd(), "client/browser/entry.ts") },
    platform: "browser",
    logLevel: "silent",
  });
  const { output } = await bundle.generate({ format: "esm", entryFileNames: "[name].js" });
  for (const o of output) {
    if (o.type === "chunk") files.set("/" + o.fileName, { type: "text/javascript", body: o.code });
  }
  files.set("/", { type: "text/html", body: PAGE });
  files.set("/serviceWorker.js", {
    type: "text/javascript",
    body: readFileSync(resolve(process.cwd(), "public/serviceWorker.js")),
  });
  server = http.createServer((req, res) => {
    const f = files.get((req.url ?? "/").split("?")[0]);
    if (!f) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": f.type, "cache-control": "no-store" }).end(f.body);
  });
  await new Promise<void>((ok, fail) => {
    server.once("error", fail);
    server.listen(80, "127.0.0.1", () => ok());
  });
  userDataDir = mkdtempSync(join(tmpdir(), "veyra-chromium-"));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--host-resolver-rules=MAP ${HOST} 127.0.0.1`,
      // Service workers need a secure origin; the test host is plain http.
      `--unsafely-treat-insecure-origin-as-secure=http://${HOST}`,
    ],
  });
}, 60000);

afterAll(async () => {
  await context?.close();
  await new Promise<void>((r) => (server ? server.close(() => r()) : r()));
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

async function openPage(url: string): Promise<Page> {
  const page = await context.newPage();
  page.on("console", (m) => logs.push(m.text()));
  await page.goto(url);
  await page.waitForFunction(() => "veyraTest" in window);
  return page;
}

/** Retries an evaluation across the reloads the worker's installation causes. */
async function settle<T>(page: Page, fn: () => Promise<T>, ok: (v: T) => boolean, ms = 30000): Promise<T> {
  const end = Date.now() + ms;
  let last: unknown;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (ok(v)) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    await page.waitForTimeout(200);
  }
  throw new Error("did not settle: " + String(last));
}

describe("in headless Chromium", () => {
  it("shrinkImage keeps a large photo under 262144 data-URL characters", async () => {
    const page = await openPage(`http://${HOST}/`);
    const result = await page.evaluate(async () => {
      // A 2400×1600 picture with photo-like detail (gradients plus noise).
      const w = 2400;
      const h = 1600;
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext("2d")!;
      const img = ctx.createImageData(w, h);
      let seed = 7;
      const rnd = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff) * 255;
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          const i = (y * w + x) * 4;
          img.data[i] = ((x / w) * 200 + rnd() * 0.3) | 0;
          img.data[i + 1] = ((y / h) * 200 + rnd() * 0.3) | 0;
          img.data[i + 2] = (((x + y) / (w + h)) * 255 * 0.5 + rnd() * 0.5) | 0;
          img.data[i + 3] = 255;
        }
      }
      ctx.putImageData(img, 0, 0);
      const blob: Blob = await new Promise((r) => canvas.toBlob((b) => r(b!), "image/jpeg", 0.95));
      const file = new File([blob], "photo.jpg", { type: "image/jpeg" });
      const t = (window as any).veyraTest;
      const out: string = await t.shrinkImage(file, 262144);
      const probe = new Image();
      await new Promise((r) => ((probe.onload = r), (probe.src = out)));
      return { original: blob.size, length: out.length, prefix: out.slice(0, 23), width: probe.naturalWidth };
    });
    expect(result.original * 1.33).toBeGreaterThan(262144);
    expect(result.length).toBeLessThan(262144);
    expect(result.prefix).toBe("data:image/jpeg;base64,");
    expect(result.width).toBeGreaterThan(100);
    await page.close();
  }, 60000);

  it("the service worker stores, serves and deletes a cached image", async () => {
    const page = await openPage(`http://${HOST}/`);
    await page.evaluate(() => (window as any).veyraTest.registerServiceWorker());
    await settle(
      page,
      () => page.evaluate(() => !!navigator.serviceWorker.controller && "veyraTest" in window),
      (v) => v,
    );
    // A fresh page after the reloads: register again (no update, no reload) to mark the worker active.
    await settle(
      page,
      () =>
        page.evaluate(async () => {
          (window as any).veyraTest.registerServiceWorker();
          await new Promise((r) => setTimeout(r, 100));
          return (window as any)._SW_ENABLED === true;
        }),
      (v) => v,
    );
    const result = await page.evaluate(async () => {
      const t = (window as any).veyraTest;
      const canvas = document.createElement("canvas");
      canvas.width = 64;
      canvas.height = 48;
      const ctx = canvas.getContext("2d")!;
      ctx.fillStyle = "#c33";
      ctx.fillRect(0, 0, 64, 48);
      const blob: Blob = await new Promise((r) => canvas.toBlob((b) => r(b!), "image/png"));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      const url: string = await t.uploadImage(new File([blob], "blob", { type: "image/png" }));
      const got = await fetch(url);
      const gotBytes = new Uint8Array(await got.arrayBuffer());
      const inlined = await t.inlineCachedImages([
        { type: "text", text: "看图" },
        { type: "image_url", image_url: { url } },
      ]);
      const del = await (await t.dropCachedImage(url)).json();
      const after = await fetch(url);
      return {
        url,
        status: got.status,
        type: got.headers.get("content-type"),
        server: got.headers.get("server"),
        same: gotBytes.length === bytes.length && gotBytes.every((b, i) => b === bytes[i]),
        inlined,
        del,
        afterStatus: after.status,
      };
    });
    expect(result.url).toMatch(/^http:\/\/veyra\.test\/api\/cache\/[A-Za-z0-9_-]{21}\.png$/);
    expect(result).toMatchObject({ status: 200, type: "image/png", server: "ServiceWorker", same: true });
    expect(result.inlined[0]).toEqual({ type: "text", text: "看图" });
    expect(result.inlined[1].image_url.url.startsWith("data:image/jpeg;base64,")).toBe(true);
    expect(result.del).toEqual({ code: 0 });
    expect(result.afterStatus).toBe(404);
    await page.close();
  }, 60000);

  it("local host names keep the worker off", async () => {
    const page = await openPage("http://127.0.0.1/");
    const enabled = await page.evaluate(async () => {
      (window as any).veyraTest.registerServiceWorker();
      const regs = await navigator.serviceWorker.getRegistrations();
      return { flag: (window as any)._SW_ENABLED, regs: regs.length };
    });
    expect(enabled.flag).toBe(false);
    expect(logs).toContain("ServiceWorker disabled in local development.");
    await page.close();
  }, 60000);
});
