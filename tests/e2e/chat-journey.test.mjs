// Everyday chat journeys in Chromium against the real backend and the scripted
// model service: stop a slow answer half-way and retry it, edit a sent message
// and go on from the edited text, attach Word, PowerPoint and scanned PDF
// files whose text reaches the model, and get an HTML page that reaches nothing
// of the app.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { serveStatic, launchChromium, startBackend, repoRoot, resultsDir, writeUpstreams, registerAccount, appContext, signIn } from "./support.mjs";
import { makeDocx, makePptx, makeScannedPdf, pdfTextLayer } from "./documents.mjs";
import { RICH_ANSWER, PROBE_TYPE, assertProbeContained } from "./rich-answer.mjs";
import { startModelService } from "../../tools/model-service/server.mjs";

const PHONE = "13622223333";
const PASSWORD = "journey-456";

let site, models, backend, browser, context, page;
const pageErrors = [];

before(async () => {
  site = await serveStatic(path.join(repoRoot, "web", "dist"));
  models = await startModelService({ port: 0 });
  backend = await startBackend(["--allow-origin", site.url, "--upstreams", writeUpstreams(models.port, "chat-journey")]);
  await registerAccount(backend, PHONE, PASSWORD);
  browser = await launchChromium();
  context = await appContext(browser, backend);
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await signIn(page, site.url, PHONE, PASSWORD);
});

after(async () => {
  await browser?.close();
  backend?.stop();
  await models?.close();
  await site?.close();
});

const shot = (name) => page.screenshot({ path: path.join(resultsDir, `chat-journey-${name}.png`) });
const messages = (role) => page.locator(`[role="log"] [data-role="${role}"]`);
const answer = (text) => messages("assistant").filter({ hasText: text });

/** Starts a fresh conversation (the ":new" command) so each journey reads only its own messages. */
async function newConversation() {
  await send(":new");
  await page.getByText("共 0 条对话").waitFor({ timeout: 10000 });
  models.setScript(null);
}

async function send(text) {
  await page.locator("textarea").first().fill(text);
  await page.getByRole("button", { name: "发送", exact: true }).click();
}

/** The chat requests whose last user message contains `text`. */
function requestsAsking(text) {
  return models.requests().filter((r) => {
    const user = (r.body?.messages ?? []).filter((m) => m.role === "user").at(-1);
    return JSON.stringify(user?.content ?? "").includes(text);
  });
}

async function until(fn, what, timeout = 20000) {
  for (const end = Date.now() + timeout; Date.now() < end; ) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

test("a slow answer stopped half-way keeps its text; retry asks again and shows a new full answer", async () => {
  await newConversation();
  const pieces = Array.from({ length: 40 }, (_, i) => `第${i + 1}段。`);
  models.setScript(`slow;chunks=40;delay=250;text=${encodeURIComponent(pieces.join(""))}`);
  await send("请写一份四十段的年度总结");

  // Stop once a few pieces have arrived.
  await answer("第3段。").waitFor({ timeout: 20000 });
  await messages("assistant").getByRole("button", { name: "停止", exact: true }).click();
  const [first] = requestsAsking("请写一份四十段的年度总结");
  await until(() => first.aborted, "the upstream answer to be cut off");
  assert.equal(first.completed, false);

  // The partial answer stays as it was, without a streaming marker, and is still there after a reload.
  const partial = messages("assistant").last();
  await partial.getByRole("button", { name: "重试" }).waitFor({ timeout: 10000 });
  const kept = await partial.innerText();
  assert.match(kept, /第3段。/);
  assert.doesNotMatch(kept, /第40段。/);
  await page.reload();
  await partial.getByRole("button", { name: "重试" }).waitFor({ timeout: 30000 });
  assert.equal(await partial.innerText(), kept);
  await shot("1-stopped");

  models.setScript(`text;chunks=4;text=${encodeURIComponent("重新生成的完整总结：全年目标均已完成。")}`);
  await partial.getByRole("button", { name: "重试" }).click();
  await answer("重新生成的完整总结：全年目标均已完成。").waitFor({ timeout: 20000 });
  // The retried pair is replaced, not repeated: one question, one (new) answer.
  await until(async () => (await answer("第3段。").count()) === 0, "the stopped answer to go");
  assert.equal(await messages("user").filter({ hasText: "请写一份四十段的年度总结" }).count(), 1);
  const asked = requestsAsking("请写一份四十段的年度总结");
  assert.equal(asked.length, 2, "retry sends the question once more");
  // ... in place of the stopped pair, which the model does not see again.
  const history = asked[1].body.messages.filter((m) => m.role !== "system").map((m) => [m.role, m.content]);
  assert.deepEqual(history, [["user", "请写一份四十段的年度总结"]]);
  await until(() => asked[1].completed, "the retried answer to complete");
  await shot("2-retried");
});

test("an edited message is what the conversation goes on from", async () => {
  await newConversation();
  await send("请起草一份关于采购制度的通知");
  await answer("echo: 请起草一份关于采购制度的通知").waitFor({ timeout: 20000 });

  const question = messages("user").filter({ hasText: "请起草一份关于采购制度的通知" });
  await question.getByRole("button", { name: "编辑" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.locator("textarea").fill("请起草一份关于差旅报销制度的通知");
  await dialog.getByRole("button", { name: "确认" }).click();
  await dialog.waitFor({ state: "detached" });
  await messages("user").filter({ hasText: "请起草一份关于差旅报销制度的通知" }).waitFor();
  assert.equal(await messages("user").filter({ hasText: "采购制度" }).count(), 0);

  await send("再补充报销时限");
  await answer("echo: 再补充报销时限").waitFor({ timeout: 20000 });
  const [followUp] = requestsAsking("再补充报销时限");
  const asked = followUp.body.messages.filter((m) => m.role === "user").map((m) => m.content);
  assert.deepEqual(asked, ["请起草一份关于差旅报销制度的通知", "再补充报销时限"], "the model saw the edited text");
  await shot("3-edited");
});

test("a Word file, a slide deck and a scanned PDF reach the model as their text", async () => {
  await newConversation();
  const scan = await makeScannedPdf(browser, ["年度审计报告", "AUD-2026-0415"]);
  assert.equal(pdfTextLayer(scan).trim(), "", "the PDF holds only a picture");
  const files = [
    {
      name: "会议纪要.docx",
      mimeType: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      buffer: makeDocx(["第一次办公会议纪要", "议题：预算调整 & 人员安排"]),
    },
    {
      name: "汇报.pptx",
      mimeType: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
      // slide10 is stored before slide2 and must still come second.
      buffer: makePptx([[10, ["下一步工作计划"]], [2, ["上半年经营情况"]]]),
    },
    { name: "审计报告扫描件.pdf", mimeType: "application/pdf", buffer: scan },
  ];

  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "上传文件" }).click();
  await (await chooser).setFiles(files);
  await page.getByText("已添加 3 份文件").waitFor({ timeout: 60000 });
  for (const f of files) await page.getByText(f.name).first().waitFor();
  await shot("4-attached");

  await send("请对比这三份材料");
  // The visible message lists the files; the model gets their text.
  const sent = messages("user").filter({ hasText: "已上传 3 份文件：" });
  await sent.waitFor({ timeout: 20000 });
  for (const f of files) await sent.getByText(f.name, { exact: false }).waitFor();
  const [turn] = await until(() => {
    const r = requestsAsking("用户问题：请对比这三份材料");
    return r.length && r;
  }, "the model to be asked");
  const prompt = turn.body.messages.filter((m) => m.role === "user").at(-1).content;
  const text = typeof prompt === "string" ? prompt : prompt.map((p) => p.text ?? "").join("");
  assert.match(text, /【文件 1：会议纪要\.docx】\n\n类型：DOCX\n\n第一次办公会议纪要\n+议题：预算调整 & 人员安排/);
  assert.match(text, /【文件 2：汇报\.pptx】\n\n类型：PPTX\n\n第 1 页\n上半年经营情况\n\n第 2 页\n下一步工作计划/);
  assert.match(text, /【文件 3：审计报告扫描件\.pdf】\n\n类型：PDF\n\n[^]*年度审计报告[^]*AUD-2026-0415/);
  await answer("echo:").last().waitFor({ timeout: 20000 });
  await shot("5-documents-sent");
  assert.deepEqual(pageErrors, []);
});

test("an HTML page in a reply runs sandboxed: nothing of the app's origin is within its reach", async () => {
  await newConversation();
  const before = await page.evaluate((type) => {
    window.__probeResults = [];
    window.addEventListener("message", (e) => {
      if (e.data && e.data.type === type) window.__probeResults.push(e.data.result);
    });
    return { href: location.href, title: document.title };
  }, PROBE_TYPE);
  models.setScript(`text;chunks=8;text=${encodeURIComponent(RICH_ANSWER)}`);
  await send("请给出季度汇总");
  await page.frameLocator('[role="log"] iframe').last().getByText("Quarterly report preview").waitFor({ timeout: 30000 });
  const probe = await until(() => page.evaluate(() => window.__probeResults[0]), "the page's probe result");
  assertProbeContained(assert, probe);
  assert.equal(probe.channel, "none");
  const after = await page.evaluate(() => ({ href: location.href, title: document.title }));
  assert.equal(after.href, before.href, "the page did not move the app");
  assert.equal(after.title, before.title, "the page did not retitle the app");
  await page.locator('[role="log"] iframe').last().scrollIntoViewIfNeeded();
  await shot("6-page-probe");
  assert.deepEqual(pageErrors, []);
});

// A reply that fails after some text: the text stays, the failure follows it, the raw stream never shows.
for (const [what, script, failure] of [
  ["the upstream connection breaks", "drop", /上游服务连接中断/],
  ["the service sends an error event", "stream-error;message=" + encodeURIComponent("内容安全审核未通过"), /内容安全审核未通过/],
]) {
  test(`an answer stopped by an upstream failure keeps its text and shows the failure after it: ${what}`, async () => {
    await newConversation();
    models.setScript(`${script};chunks=2;text=${encodeURIComponent("年度预算执行情况良好，")}`);
    await send("预算执行情况如何");
    const reply = messages("assistant").last();
    await reply.getByRole("button", { name: "重试" }).waitFor({ timeout: 30000 });
    const text = await reply.locator("[class*=bubble]").innerText();
    const start = text.indexOf("年度预算执行情况良好，");
    assert.ok(start >= 0 && text.search(failure) > start, `the failure follows the text: ${text}`);
    assert.doesNotMatch(text, /data:|\[DONE\]|chatcmpl|"choices"/, "no raw stream in the reply");
    await shot(`7-failed-${script.split(";")[0]}`);
  });
}
