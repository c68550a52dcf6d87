// Shared start of the preview screenshot scripts: serves web/ with Vite and opens
// Debian's Chromium (headless, its own profile). Usage in a script:
//   const { base, browser, out, close } = await startPreview("mask");
//   … page.goto(`${base}?…`) … finally await close();
import { mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createServer } from "vite";
import { chromium } from "playwright-core";

export async function startPreview(screen, outArg = process.argv[2]) {
  const webRoot = resolve(import.meta.dirname, "../../..");
  const out = resolve(outArg ?? join(tmpdir(), `veyra-${screen}-shots`));
  mkdirSync(out, { recursive: true });
  const server = await createServer({
    root: webRoot,
    configFile: join(webRoot, "vite.config.ts"),
    server: { host: "127.0.0.1", port: 0, strictPort: false },
    logLevel: "error",
  });
  await server.listen();
  const base = `http://127.0.0.1:${server.httpServer.address().port}/ui/${screen}/preview/index.html`;
  const browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), `veyra-${screen}-chromium-`)), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
  });
  const close = async () => {
    await browser.close();
    await server.close();
  };
  return { base, browser, out, close };
}
