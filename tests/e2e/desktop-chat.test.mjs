// A rich conversation in the real desktop window: signed in on the real
// backend, a reply with Markdown, code, TeX, a Mermaid diagram and an HTML page
// renders through the embedded app, and the page's sandbox keeps the host
// bridge, the app's address, storage and title out of its reach.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startBackend, resultsDir, writeUpstreams, registerAccount, inDesktopWindow } from "./support.mjs";
import { RICH_ANSWER, PROBE_TYPE, assertProbeContained } from "./rich-answer.mjs";
import { startModelService } from "../../tools/model-service/server.mjs";

const PHONE = "13700002222";
const PASSWORD = "desk-chat-2";
let models, backend;

before(async () => {
  models = await startModelService({ port: 0 });
  // The embedded app calls the backend address it was built with (port 8787).
  backend = await startBackend(["--upstreams", writeUpstreams(models.port, "desktop-chat")], {}, { port: 8787 });
  await registerAccount(backend, PHONE, PASSWORD);
});

after(async () => {
  await backend?.stop();
  await models?.close();
});

test("in the desktop window a rich reply renders and its HTML page cannot reach the bridge", () =>
  inDesktopWindow("desktop-chat", journey));

/** Signs in on the sign-in screen; answers the chat screen's message box. */
async function signIn(s) {
  await s.waitFor(() => s.executeScript(() => document.body.innerText.includes("登录账号，数据跨端同步")), 60000, "the sign-in screen");
  await s.type(await s.waitFor(() => s.findByCss('input[autocomplete="username"], input[name="account"]')), PHONE);
  await s.type(await s.findByCss('input[type="password"]'), PASSWORD);
  await s.click(await s.findByCss('button[type="submit"]'));
  return s.waitFor(() => s.findByCss("textarea"), 30000, "the message box");
}

async function journey(s) {
  models.setScript(`text;chunks=8;text=${encodeURIComponent(RICH_ANSWER)}`);
  const box = await signIn(s);

  // What the app's own origin holds before the page runs: a probe result would arrive here.
  const before = await s.executeScript(() => {
    window.__probeResults = [];
    window.addEventListener("message", (e) => {
      if (e.data && e.data.type === "veyra-test-probe") window.__probeResults.push(e.data.result);
    });
    return { href: location.href, title: document.title, bridged: typeof window.__VEYRA_HOST__?.core?.invoke };
  });
  assert.equal(before.bridged, "function", "the app itself has the bridge");

  await s.type(box, "Show the quarterly summary");
  await s.click(await s.waitFor(() => s.findByText("发送"), 10000, "the send button"));

  const rendered = await s.waitFor(
    () =>
      s.executeScript(() => {
        const log = document.querySelector('[role="log"]');
        const reply = log && [...log.querySelectorAll('[data-role="assistant"]')].pop();
        if (!reply || !reply.innerText.includes("Quarterly summary")) return null;
        const parts = {
          heading: !!reply.querySelector("h2"),
          code: !!reply.querySelector(".hljs, [class*='hljs']"),
          tex: !!reply.querySelector(".katex-display, .katex"),
          mermaid: !!reply.querySelector("svg[aria-roledescription]"),
          frame: reply.querySelector("iframe")?.getAttribute("sandbox") ?? null,
        };
        return Object.values(parts).every(Boolean) ? parts : null;
      }),
    60000,
    "the reply with code, TeX, a diagram and a page",
  );
  assert.doesNotMatch(rendered.frame, /allow-same-origin|allow-top-navigation/);

  const [probe] = await s.waitFor(
    () => s.executeScript((type) => window.__probeResults.filter(Boolean).length && window.__probeResults, PROBE_TYPE),
    30000,
    "the page's probe result",
  );
  assertProbeContained(assert, probe);
  const after = await s.executeScript(() => ({ href: location.href, title: document.title }));
  assert.equal(after.href, before.href, "the page did not move the app");
  assert.equal(after.title, before.title, "the page did not retitle the app");
  // A page without the bridge token reaches no command; the host says so when the channel was open to it.
  if (probe.channel !== "none") assert.match(s.output(), /refused a message/);

  // Look at both: the top of the reply, then the page with what its probe got.
  await s.executeScript(() => [...document.querySelectorAll('[role="log"] h2')].pop()?.scrollIntoView({ block: "start" }));
  await s.screenshot(path.join(resultsDir, "desktop-chat.png"));
  await s.executeScript(() => document.querySelector('[role="log"] iframe')?.scrollIntoView({ block: "center" }));
  await s.screenshot(path.join(resultsDir, "desktop-chat-page.png"));
  const turn = models.requests().find((r) => JSON.stringify(r.body?.messages ?? []).includes("Show the quarterly summary"));
  assert.ok(turn, "the question reached the model service");
}

test("in the desktop window a slow answer stopped half-way keeps its text while the host reads on, and retry answers in full", () =>
  inDesktopWindow("desktop-chat-stop", async (s) => {
    await signIn(s);
    const pieces = Array.from({ length: 40 }, (_, i) => `Part ${i + 1}.`);
    models.setScript(`slow;chunks=40;delay=250;text=${encodeURIComponent(pieces.join(" "))}`);
    await s.type(await s.findByCss("textarea"), "Write forty parts");
    await s.click(await s.findByText("发送"));
    const lastReply = () =>
      s.executeScript(() => [...document.querySelectorAll('[role="log"] [data-role="assistant"]')].pop()?.innerText ?? "");
    await s.waitFor(async () => (await lastReply()).includes("Part 3."), 30000, "a few parts of the answer");
    await s.click(await s.findByCss('[role="log"] [data-role="assistant"] button[aria-label="停止"]'));

    await s.waitFor(() => s.findByCss('[role="log"] [data-role="assistant"] button[aria-label="重试"]'), 10000, "the retry action");
    const kept = await lastReply();
    assert.match(kept, /Part 3\./);
    assert.doesNotMatch(kept, /Part 40\./);
    await s.screenshot(path.join(resultsDir, "desktop-chat-stopped.png"));
    // The host's request is not cancelled: it reads the answer to its end, and the page ignores the rest.
    const first = models.requests().find((r) => JSON.stringify(r.body?.messages ?? []).includes("Write forty parts"));
    await s.waitFor(() => first.completed, 30000, "the upstream answer to end");
    assert.equal(await lastReply(), kept);

    models.setScript(`text;chunks=4;text=${encodeURIComponent("A complete answer in four parts.")}`);
    await s.click(await s.findByCss('[role="log"] [data-role="assistant"] button[aria-label="重试"]'));
    await s.waitFor(async () => (await lastReply()).includes("A complete answer in four parts."), 30000, "the new answer");
    assert.doesNotMatch(await s.executeScript(() => document.querySelector('[role="log"]').innerText), /Part 3\./);
    const retried = models.requests().filter((r) => JSON.stringify(r.body?.messages ?? []).includes("Write forty parts")).at(-1);
    const history = retried.body.messages.filter((m) => m.role !== "system").map((m) => [m.role, m.content]);
    assert.deepEqual(history, [["user", "Write forty parts"]], "the model does not see the stopped pair again");
    await s.screenshot(path.join(resultsDir, "desktop-chat-retried.png"));
  }));
