// Two devices of one account (two browser profiles) against the real backend:
// a conversation written on A reaches B; deleted on B, it leaves A at A's next
// synchronisation and does not come back. The same holds for a single message.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { serveStatic, launchChromium, startBackend, repoRoot, resultsDir, writeUpstreams, BUILT_IN_BACKEND } from "./support.mjs";
import { startModelService } from "../../tools/model-service/server.mjs";

const PHONE = "13655556666";
const PASSWORD = "two-devices-1";
let site, models, backend, browser, token;

before(async () => {
  site = await serveStatic(path.join(repoRoot, "web", "dist"));
  models = await startModelService({ port: 0 });
  backend = await startBackend(["--allow-origin", site.url, "--upstreams", writeUpstreams(models.port, "sync")]);
  const reg = await api("POST", "/auth/register", { phone: PHONE, password: PASSWORD });
  token = reg.accessToken;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  backend?.stop();
  await models?.close();
  await site?.close();
});

async function api(method, route, body, bearer) {
  const res = await fetch(backend.api + route, {
    method,
    headers: { "content-type": "application/json", ...(bearer ? { authorization: `Bearer ${bearer}` } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await res.json();
  assert.equal(json.code, 0, `${method} ${route}: ${JSON.stringify(json)}`);
  return json.data;
}

async function until(what, fn, timeoutMs = 30000) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; ) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** A signed-in device: its own browser profile, pointed at this test's backend. */
async function device(name) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 780 }, locale: "zh-CN" });
  await context.route(`${BUILT_IN_BACKEND}/**`, (route) =>
    route.continue({ url: route.request().url().replace(BUILT_IN_BACKEND, backend.base) }),
  );
  const page = await context.newPage();
  await page.goto(`${site.url}/index.html#/login`);
  await page.getByLabel("手机号 / 邮箱").fill(PHONE);
  await page.getByLabel("密码", { exact: true }).fill(PASSWORD);
  await page.getByRole("button", { name: "登录", exact: true }).click();
  await page.locator("textarea").first().waitFor({ timeout: 30000 });
  page.shot = (step) => page.screenshot({ path: path.join(resultsDir, `sync-${name}-${step}.png`) });
  return page;
}

const conversationList = (page) => page.getByRole("list", { name: "会话列表" });

test("a conversation deleted on one device disappears on the other and stays gone", async () => {
  const a = await device("a");
  await a.locator("textarea").first().fill("请整理一份本周部门工作例会的纪要要点，包括参会人员、议题和后续安排");
  await a.getByRole("button", { name: "发送" }).click();
  await a.getByText(/^echo: 请整理一份本周部门工作例会/).first().waitFor({ timeout: 30000 });

  // The reply's synchronisation carries the conversation to the backend.
  const pulled = await until("the conversation on the backend", async () => {
    const data = await api("GET", "/sync/pull?lastSyncTime=0", null, token);
    return data.conversations.find((c) => c.messages?.length >= 2);
  });

  // B signs in: its first synchronisation brings the conversation.
  const b = await device("b");
  await conversationList(b).getByRole("button", { name: new RegExp(`^${escape(pulled.topic).slice(0, 12)}`) }).first()
    .waitFor({ timeout: 30000 });
  await b.shot("1-received");

  // Deleted on B (the undo offer passes), the backend lists the deletion.
  await conversationList(b).getByRole("button", { name: new RegExp(`^删除 ${escape(pulled.topic).slice(0, 12)}`) }).first().click();
  const confirm = b.getByRole("button", { name: "确认" });
  if (await confirm.isVisible().catch(() => false)) await confirm.click();
  await until(
    "the deletion on the backend",
    async () => (await api("GET", "/sync/pull?lastSyncTime=0", null, token)).deletedConversationIds?.includes(pulled.id),
    40000,
  );

  // A's next synchronisation (at its next start) removes it, and further runs never bring it back.
  for (let run = 0; run < 2; run++) {
    await a.reload();
    await a.locator("textarea").first().waitFor({ timeout: 30000 });
    await until(
      `A dropping the conversation (run ${run + 1})`,
      async () => !(await a.evaluate((id) => JSON.stringify(localStorage) + document.body.innerText, pulled.id)).includes(pulled.topic.slice(0, 12)),
      30000,
    );
  }
  await a.shot("2-gone");
  const stored = await storedChat(a);
  assert.ok(!stored.sessions.some((s) => s.id === pulled.id), "A's stored conversations still hold the deleted one");
  assert.ok(stored.deletedSessionIds.includes(pulled.id), "A keeps the id among its deleted ids");
});

test("a message deleted on one device is gone on the other after its synchronisation, and stays gone", async () => {
  const prompt = "请列出下季度安全生产检查的重点事项和责任分工";
  const a = await device("msg-a");
  await a.locator("textarea").first().fill(prompt);
  await a.getByRole("button", { name: "发送" }).click();
  await a.getByText(/^echo: 请列出下季度安全生产检查/).first().waitFor({ timeout: 30000 });

  const onBackend = async () =>
    (await api("GET", "/sync/pull?lastSyncTime=0", null, token)).conversations.find((c) =>
      c.messages?.some((m) => m.content === prompt),
    );
  const conversation = await until("the conversation on the backend", async () => {
    const c = await onBackend();
    return c?.messages.some((m) => m.role === "assistant" && m.content.startsWith("echo:")) && c;
  });
  const reply = conversation.messages.find((m) => m.role === "assistant");
  const question = conversation.messages.find((m) => m.content === prompt);

  // B receives the reply first, so that its removal there is something to see.
  const b = await device("msg-b");
  const messageIdsOn = async (page) => (await storedChat(page)).sessions.find((s) => s.id === conversation.id)?.messages.map((m) => m.id);
  await until("the reply stored on B", async () => (await messageIdsOn(b))?.includes(reply.id));

  // Deleted on A; A's next run (at its next start) sends the removal.
  const replyRow = a.locator(`[data-message-id="${reply.id}"]`);
  await replyRow.hover();
  await replyRow.getByRole("button", { name: "删除", exact: true }).click();
  await replyRow.waitFor({ state: "detached" });
  await until("the removal stored on A", async () =>
    (await storedChat(a)).sessions.find((s) => s.id === conversation.id)?.deletedMessageIds?.includes(reply.id),
  );
  await a.reload();
  await until("the removal on the backend", async () => (await onBackend())?.deletedMessageIds?.includes(reply.id), 40000);

  // B's next run drops it; further runs on both never bring it back.
  for (let run = 0; run < 2; run++) {
    for (const [name, page] of [["B", b], ["A", a]]) {
      await page.reload();
      await page.locator("textarea").first().waitFor({ timeout: 30000 });
      const ids = await until(`${name} without the deleted message (run ${run + 1})`, async () => {
        const held = await messageIdsOn(page);
        return held && !held.includes(reply.id) && held;
      });
      assert.deepEqual(ids, [question.id], `${name} keeps the question alone`);
      const session = (await storedChat(page)).sessions.find((s) => s.id === conversation.id);
      assert.ok(session.deletedMessageIds.includes(reply.id), `${name} keeps the id among the conversation's deleted ids`);
    }
  }
  await b.shot("3-message-gone");
  const final = await onBackend();
  assert.deepEqual(final.messages.map((m) => m.id), [question.id], "the backend holds the question alone");
});

/** The chat store as the page last wrote it to its storage. */
function storedChat(page) {
  return page.evaluate(async () => {
    const ns = localStorage.getItem("vrx-active-account-namespace");
    const db = await new Promise((resolve, reject) => {
      const req = indexedDB.open("keyval-store");
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    const text = await new Promise((resolve) => {
      const req = db.transaction("keyval").objectStore("keyval").get(`chat-orvane-store::${ns}`);
      req.onsuccess = () => resolve(req.result);
    });
    return JSON.parse(text).state;
  });
}

function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}
