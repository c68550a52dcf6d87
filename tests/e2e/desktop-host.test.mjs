// The real desktop window driven through WebKitWebDriver: the embedded app
// loads under the app scheme and talks to the host through the bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import path from "node:path";
import { buildDir, resultsDir } from "./support.mjs";
import { withDesktopSession } from "./desktop/webdriver.mjs";

// Every byte value, then SSE lines: what a binary-safe bridge must carry unchanged.
const PIECES = [Buffer.from(Array.from({ length: 256 }, (_, i) => i)),
  ...Array.from({ length: 40 }, (_, i) => Buffer.from(`data: {"token":"片段${i}"}\n\n`))];

async function startServer(handler) {
  const server = createServer(handler);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// Runs in the page: the runtime information and one streamed request, as the app's own code would.
async function bridgeJourney(url) {
  const host = window.__VEYRA_HOST__;
  const info = await host.core.invoke("get_runtime_info");
  const events = [];
  let ended;
  const end = new Promise((r) => (ended = r));
  const unlisten = await host.event.listen("stream-response", (e) => {
    events.push(e.payload);
    if (!("chunk" in e.payload)) ended();
  });
  const reply = await host.core.invoke("stream_fetch", { method: "POST", url, headers: { "x-journey": "1" },
    body: Array.from(new TextEncoder().encode("hello")) });
  await end;
  unlisten();
  const mine = events.filter((p) => p.request_id === reply.request_id);
  return {
    info, reply,
    chunks: mine.filter((p) => "chunk" in p).map((p) => Array.from(p.chunk)),
    ends: mine.filter((p) => !("chunk" in p)),
  };
}

test("the embedded app loads in the desktop window and streams through the bridge", async () => {
  let seen = null;
  const server = await startServer(async (req, res) => {
    let body = "";
    for await (const part of req) body += part;
    seen = { method: req.method, header: req.headers["x-journey"], body };
    res.writeHead(200, { "content-type": "text/event-stream", "x-served": "journey" });
    for (const piece of PIECES) {
      res.write(piece);
      await new Promise((r) => setTimeout(r, 2));
    }
    res.end();
  });
  try {
    await withDesktopSession({ buildDir }, async (s) => {
      await s.waitFor(async () => (await s.url()).startsWith("veyra://localhost/"), 60000, "the app scheme page");
      await s.waitFor(() => s.executeScript(() => document.readyState === "complete" && document.body.innerText.trim() !== ""),
        60000, "the app to render");
      assert.equal(await s.title(), "VeyraAI");
      assert.equal(await s.executeScript(() => typeof window.__VEYRA_HOST__), "object");

      const r = await s.executeAsyncScript(bridgeJourney, `${server.url}/stream`);
      assert.equal(r.info.exe_name, "veyra");
      assert.equal(r.reply.status, 200);
      assert.equal(r.reply.headers["x-served"], "journey");
      assert.deepEqual(seen, { method: "POST", header: "1", body: "hello" });
      assert.deepEqual(Buffer.from(r.chunks.flat()), Buffer.concat(PIECES));
      assert.deepEqual(r.ends, [{ request_id: r.reply.request_id, status: 0 }]);

      const file = path.join(resultsDir, "desktop-host.png");
      const png = await s.screenshot(file);
      assert.deepEqual([...png.subarray(1, 4)], [...Buffer.from("PNG")]);
      assert.ok(png.readUInt32BE(16) >= 600 && png.readUInt32BE(20) >= 400, "the screenshot shows the whole window");
    });
  } finally {
    await server.close();
  }
});

test("a development URL is honoured and the helper drives the page by text and selector", async () => {
  const page = `<!doctype html><html><head><meta charset="utf-8"><title>dev page</title></head><body>
    <label>Name <input id="name"></label><button onclick="greet()">Say hello</button><p id="out"></p>
    <script>function greet() {
      window.__VEYRA_HOST__.core.invoke("get_runtime_info").then((i) => {
        document.getElementById("out").textContent = "Hello " + document.getElementById("name").value + " from " + i.exe_name;
      });
    }</script></body></html>`;
  const server = await startServer((req, res) => res.writeHead(200, { "content-type": "text/html" }).end(page));
  try {
    await withDesktopSession({ buildDir, devUrl: `${server.url}/dev.html` }, async (s) => {
      await s.waitFor(async () => (await s.url()) === `${server.url}/dev.html`, 60000, "the development page");
      await s.waitFor(() => s.executeScript(() => document.readyState === "complete"), 30000, "the page to load");
      await s.type(await s.findByCss("#name"), "Lin");
      await s.click(await s.findByText("Say hello"));
      const out = await s.waitFor(() => s.findByText("Hello Lin from veyra"), 30000, "the greeting");
      assert.equal(await s.text(out), "Hello Lin from veyra");
    });
  } finally {
    await server.close();
  }
});
