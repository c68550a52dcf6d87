// The chat screen in Chromium against the real backend: a reply with code, TeX,
// a Mermaid diagram and an HTML page renders; the page runs in a sandboxed frame,
// is shared through the backend's artifact store and opens in the viewer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { serveStatic, launchChromium, startBackend, repoRoot, resultsDir, writeUpstreams, registerAccount, appContext, signIn } from "./support.mjs";
import { startModelService } from "../../tools/model-service/server.mjs";

let site, models, backend, browser, context, page;

before(async () => {
  site = await serveStatic(path.join(repoRoot, "web", "dist"));
  models = await startModelService({ port: 0 });
  backend = await startBackend(["--allow-origin", site.url, "--upstreams", writeUpstreams(models.port, "render")]);
  await registerAccount(backend, "13566667777", "render-123");
  browser = await launchChromium();
  context = await appContext(browser, backend);
  page = await context.newPage();
});

after(async () => {
  await browser?.close();
  backend?.stop();
  await models?.close();
  await site?.close();
});

const MESSAGE = [
  "季度汇报材料",
  "",
  "```js",
  "const total = [1, 2, 3].reduce((a, b) => a + b, 0);",
  "```",
  "",
  "$$E = mc^2$$",
  "",
  "```mermaid",
  "graph TD; 起草-->审核; 审核-->发布",
  "```",
  "",
  "```html",
  "<!doctype html><html><body><h1>季度报表预览</h1><script>document.body.dataset.top = String(window.top === window)</script></body></html>",
  "```",
].join("\n");

test("a rich reply renders, its HTML page is sandboxed, shared and opened in the viewer", async () => {
  await signIn(page, site.url, "13566667777", "render-123");
  await page.locator("textarea").first().fill(MESSAGE);
  await page.getByRole("button", { name: "发送" }).click();
  await page.getByText("echo: 季度汇报材料").first().waitFor({ timeout: 30000 });

  // The assistant's message: highlighted code, typeset TeX, a diagram and a sandboxed page.
  const reply = page.locator('[role="log"] >> text=echo: 季度汇报材料').locator("xpath=ancestor::*[.//iframe][1]");
  await reply.locator(".katex").first().waitFor({ timeout: 15000 });
  await reply.locator("svg[aria-roledescription]").first().waitFor({ timeout: 30000 });
  await reply.locator(".hljs, [class*='hljs']").first().waitFor({ timeout: 15000 });
  const frame = reply.locator("iframe").first();
  await frame.waitFor({ timeout: 15000 });
  const sandbox = await frame.getAttribute("sandbox");
  assert.ok(sandbox && !sandbox.includes("allow-same-origin"), `sandbox: ${sandbox}`);
  await page.frameLocator('[role="log"] iframe').last().getByText("季度报表预览").waitFor({ timeout: 15000 });
  await page.screenshot({ path: path.join(resultsDir, "chat-rendering.png"), fullPage: false });

  // Share the page: the backend stores it and the viewer shows it without the app around it.
  await reply.getByRole("button", { name: "分享页面" }).first().click();
  const link = page.locator("a[href*='#/artifacts/']").first();
  await link.waitFor({ timeout: 15000 });
  const href = await link.getAttribute("href");
  const id = decodeURIComponent(href.split("#/artifacts/")[1]);
  const stored = await fetch(`${backend.base}/api/artifacts?id=${encodeURIComponent(id)}`);
  assert.equal(stored.status, 200);
  assert.match(await stored.text(), /季度报表预览/);
  assert.match(stored.headers.get("content-security-policy") ?? "", /^sandbox/);

  const viewer = await context.newPage();
  await viewer.goto(href);
  await viewer.frameLocator("iframe").first().getByText("季度报表预览").waitFor({ timeout: 20000 });
  assert.equal(await viewer.locator("textarea").count(), 0, "the viewer shows no chat around the page");
  await viewer.screenshot({ path: path.join(resultsDir, "artifact-viewer.png") });
});
