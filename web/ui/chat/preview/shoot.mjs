// Serves the preview with Vite and screenshots the chat screen: a long conversation with code,
// TeX, a table, an error block and a streaming reply; light and dark, wide and narrow 390 px.
// Usage: node ui/chat/preview/shoot.mjs [output folder]   (run from web/)
import { mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createServer } from "vite";
import { chromium } from "playwright-core";

const webRoot = resolve(import.meta.dirname, "../../..");
const out = resolve(process.argv[2] ?? join(tmpdir(), "veyra-chat-shots"));
mkdirSync(out, { recursive: true });
const server = await createServer({
  root: webRoot,
  configFile: join(webRoot, "vite.config.ts"),
  server: { host: "127.0.0.1", port: 0, strictPort: false },
  logLevel: "error",
});
await server.listen();
const base = `http://127.0.0.1:${server.httpServer.address().port}/ui/chat/preview/index.html`;
const browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), "veyra-chat-chromium-")), {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
});

const cases = [
  ["conversation", "n=40&live=1", null],
  ["empty", "n=0", null],
  ["hints", "n=8", async (p) => {
    await p.getByRole("textbox", { name: "输入消息" }).fill(":");
  }],
  ["hover", "n=8", async (p) => {
    await p.locator('[data-role="assistant"]').nth(1).hover();
    await p.getByRole("button", { name: "上传文件" }).hover();
  }],
];
const only = process.env.SHOTS ? process.env.SHOTS.split(",") : null;
try {
  for (const theme of ["light", "dark"]) {
    for (const [label, width, height] of [["wide", 1280, 860], ["narrow", 390, 800]]) {
      for (const [name, query, act] of cases) {
        if (only && !only.includes(name)) continue;
        const page = await browser.newPage();
        await page.setViewportSize({ width, height });
        const errors = [];
        page.on("pageerror", (e) => errors.push(String(e)));
        await page.goto(`${base}?theme=${theme}&${query}`, { waitUntil: "networkidle" });
        await page.waitForTimeout(1200);
        if (act) await act(page);
        await page.waitForTimeout(500);
        const file = join(out, `${name}-${theme}-${label}.png`);
        await page.screenshot({ path: file });
        console.log(file, errors.length ? `errors: ${errors.join(" | ")}` : "");
        await page.close();
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}
