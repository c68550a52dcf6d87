// Serves the kit preview with Vite on a free port and screenshots it in
// headless Chromium, light and dark, wide and narrow, with each overlay.
// Usage: node ui/kit/preview/shoot.mjs [output folder]   (run from web/)
import { mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createServer } from "vite";
import { chromium } from "playwright-core";

const webRoot = resolve(import.meta.dirname, "../../..");
const out = resolve(process.argv[2] ?? join(tmpdir(), "veyra-kit-shots"));
mkdirSync(out, { recursive: true });

const server = await createServer({
  root: webRoot,
  configFile: join(webRoot, "vite.config.ts"),
  server: { host: "127.0.0.1", port: 0, strictPort: false },
  logLevel: "error",
});
await server.listen();
const address = server.httpServer.address();
const base = `http://127.0.0.1:${address.port}/ui/kit/preview/index.html`;

// A fresh profile folder for each run.
const browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), "veyra-kit-chromium-")), {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});

const shots = [];
try {
  for (const theme of ["light", "dark"]) {
    for (const [label, width, height] of [["wide", 1000, 760], ["narrow", 390, 760]]) {
      for (const overlay of ["", "confirm", "text", "toast", "undo", "choice", "image"]) {
        if (label === "narrow" && !["", "confirm", "choice"].includes(overlay)) continue;
        const page = await browser.newPage();
        await page.setViewportSize({ width, height });
        const errors = [];
        page.on("pageerror", (e) => errors.push(String(e)));
        page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
        await page.goto(`${base}?theme=${theme}&overlay=${overlay}`, { waitUntil: "networkidle" });
        await page.waitForTimeout(600);
        const file = join(out, `kit-${theme}-${label}${overlay ? "-" + overlay : ""}.png`);
        await page.screenshot({ path: file });
        shots.push(file);
        if (errors.length) console.log(`errors on ${file}:`, errors.join("\n"));
        await page.close();
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(shots.join("\n"));
