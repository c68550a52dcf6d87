// The built web app's origin in Chromium talks to the real backend, whose AI
// gateway relays a scripted upstream model service.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { writeFileSync } from "node:fs";
import { serveStatic, launchChromium, startBackend, repoRoot } from "./support.mjs";
import { startModelService } from "../../tools/model-service/server.mjs";

let site, models, backend, browser, page, token;

before(async () => {
  site = await serveStatic(path.join(repoRoot, "web", "dist"));
  models = await startModelService({ port: 0 });
  const upstreams = path.join(repoRoot, "tests", "e2e", "test-results", "upstreams.json");
  writeFileSync(
    upstreams,
    JSON.stringify({
      upstreams: [{ name: "main", kind: "openai", baseUrl: `http://127.0.0.1:${models.port}/v1`, apiKey: "sk-upstream-secret", defaultModel: "slow" }],
      default: "main",
    }),
  );
  backend = await startBackend(["--allow-origin", site.url, "--upstreams", upstreams]);
  const reg = await fetch(`${backend.api}/auth/register`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ phone: "13800000001", password: "secret123" }),
  }).then((r) => r.json());
  assert.equal(reg.code, 0, JSON.stringify(reg));
  token = reg.data.accessToken;
  assert.ok(token);
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(`${site.url}/index.html`);
});

after(async () => {
  await browser?.close();
  backend?.stop();
  await models?.close();
  await site?.close();
});

test("a streamed /ai/chat answer reaches the page chunk by chunk", async () => {
  const result = await page.evaluate(
    async ({ api, token }) => {
      const res = await fetch(`${api}/ai/chat`, {
        method: "POST",
        headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
        body: JSON.stringify({
          model: "slow;chunks=4;delay=150;text=一二三四",
          feature: "general",
          stream: true,
          messages: [{ role: "user", content: "你好" }],
        }),
      });
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      const reads = [];
      let all = "";
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        const text = decoder.decode(value, { stream: true });
        reads.push(performance.now());
        all += text;
      }
      return { status: res.status, type: res.headers.get("content-type"), all, reads };
    },
    { api: backend.api, token },
  );
  assert.equal(result.status, 200);
  assert.match(result.type, /text\/event-stream/);
  const text = result.all
    .split("\n")
    .filter((l) => l.startsWith("data: ") && !l.includes("[DONE]"))
    .map((l) => JSON.parse(l.slice(6)).choices?.[0]?.delta?.content ?? "")
    .join("");
  assert.equal(text, "一二三四");
  // the relay forwards as the upstream produces: reads spread over the 600 ms the upstream takes
  assert.ok(result.reads.length >= 3, `expected several reads, got ${result.reads.length}`);
  assert.ok(result.reads.at(-1) - result.reads[0] >= 300, "chunks arrived all at once");
  assert.ok(!result.all.includes("sk-upstream-secret"));
});

test("the model gateway refuses a signed-out page and CORS admits only the configured origin", async () => {
  const status = await page.evaluate(async (base) => {
    const res = await fetch(`${base}/api/chat/completions`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ model: "echo", messages: [{ role: "user", content: "hi" }] }),
    });
    return res.status;
  }, backend.base);
  assert.equal(status, 401);

  const other = await fetch(`${backend.api}/health`, { headers: { origin: "http://evil.example" } });
  assert.equal(other.headers.get("access-control-allow-origin"), null);
  const own = await fetch(`${backend.api}/health`, { headers: { origin: site.url } });
  assert.equal(own.headers.get("access-control-allow-origin"), site.url);
});
