import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { existsSync } from "node:fs";
import { serveStatic, launchChromium, repoRoot, resultsDir } from "./support.mjs";

const dist = path.join(repoRoot, "web", "dist");

test("the built web app starts in Chromium without page errors", async () => {
  assert.ok(existsSync(dist), "web/dist is missing: build the web app first");
  const site = await serveStatic(dist);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 960, height: 600 } });
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`${site.url}/index.html`);
    await page.waitForSelector("#root *", { timeout: 30000 });
    await page.screenshot({ path: path.join(resultsDir, "app.png") });
    assert.deepEqual(errors, []);
    assert.match(await page.title(), /VeyraAI/);
  } finally {
    await browser.close();
    await site.close();
  }
});
