// A new user's first day in Chromium, against the real backend and the scripted
// model service: register, chat with a streamed reply and a generated title,
// reload, sign out, reset the password with an SMS code, sign in again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { serveStatic, launchChromium, startBackend, repoRoot, resultsDir, writeUpstreams, BUILT_IN_BACKEND } from "./support.mjs";
import { startModelService } from "../../tools/model-service/server.mjs";

const PHONE = "13912345678";
const PASSWORD = "secret-123";
const NEW_PASSWORD = "better-456";

let site, models, backend, browser, context, page;
const pageErrors = [];

before(async () => {
  site = await serveStatic(path.join(repoRoot, "web", "dist"));
  models = await startModelService({ port: 0 });
  backend = await startBackend(["--allow-origin", site.url, "--upstreams", writeUpstreams(models.port, "journey")]);
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1200, height: 780 }, locale: "zh-CN" });
  // The built app talks to the backend address it was built with; send that to this test's backend.
  await context.route(`${BUILT_IN_BACKEND}/**`, (route) =>
    route.continue({ url: route.request().url().replace(BUILT_IN_BACKEND, backend.base) }),
  );
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
});

after(async () => {
  await browser?.close();
  backend?.stop();
  await models?.close();
  await site?.close();
});

const shot = (name) => page.screenshot({ path: path.join(resultsDir, `journey-${name}.png`) });

/** The conversations stored in one account namespace, read from the page's IndexedDB. */
async function storedTopics(namespace) {
  return page.evaluate(async (key) => {
    const db = await new Promise((resolve, reject) => {
      const req = indexedDB.open("keyval-store");
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    const text = await new Promise((resolve, reject) => {
      const req = db.transaction("keyval").objectStore("keyval").get(key);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    if (!text) return null;
    return JSON.parse(text).state.sessions.map((s) => s.topic);
  }, `chat-orvane-store::${namespace}`);
}

async function send(text) {
  const box = page.locator("textarea").first();
  await box.fill(text);
  await page.getByRole("button", { name: "发送" }).click();
}

test("register, chat, reload, sign out, reset the password by SMS and sign in again", async () => {
  await page.goto(`${site.url}/index.html#/`);
  // A visitor is sent to the sign-in screen.
  await page.getByText("登录账号，数据跨端同步").waitFor();
  await page.waitForURL(/#\/login$/);
  await shot("1-login");

  // Register: the first account becomes the administrator.
  await page.getByRole("link", { name: "没有账号？去注册" }).or(page.getByRole("button", { name: "没有账号？去注册" })).click();
  await page.getByText("注册后即可跨端同步聊天记录").waitFor();
  await page.getByLabel("手机号 / 邮箱").fill("139 1234 5678");
  await page.getByLabel("设置密码").fill(PASSWORD);
  await page.getByLabel("确认密码").fill(PASSWORD);
  await page.getByRole("button", { name: "注册", exact: true }).click();
  await page.waitForURL(/#\/(chat)?$/);
  await page.getByRole("button", { name: "权限管理" }).waitFor();

  // One turn: the reply streams in and the conversation gets a title.
  await send("请帮我起草一份关于年度安全生产检查工作的通知，要求语言正式、条理清晰");
  await page.getByText("echo: 请帮我起草一份关于年度安全生产检查工作的通知，要求语言正式、条理清晰").first().waitFor({ timeout: 30000 });
  const nav = page.getByRole("navigation");
  await shot("2-chat");
  await nav.getByText(/^echo/).first().waitFor({ timeout: 30000 });

  const userId = await page.evaluate(() => localStorage.getItem("vrx-active-account-namespace") ?? "");
  assert.ok(String(userId).startsWith("user:"), `active namespace after sign-in: ${userId}`);

  // The conversation is still there after a reload.
  await page.reload();
  await page.getByText("echo: 请帮我起草一份关于年度安全生产检查工作的通知，要求语言正式、条理清晰").first().waitFor({ timeout: 15000 });

  // Sign out from the personal centre.
  await page.getByRole("button", { name: /^(我的|.*\d{4})$/ }).first().click();
  await page.getByText("个人中心").first().waitFor();
  await page.getByText("手机号: 139****5678").waitFor();
  await shot("3-profile");
  await page.getByRole("button", { name: "退出登录" }).click();
  await page.getByRole("button", { name: "确认" }).click();
  await page.getByText("登录账号，数据跨端同步").waitFor();
  assert.equal(
    await page.evaluate(() => localStorage.getItem("vrx-active-account-namespace")),
    "__guest__",
  );
  const guestTopics = (await storedTopics("__guest__")) ?? [];
  assert.ok(!guestTopics.some((t) => /^echo/.test(t)), `guest sees the account's conversation: ${guestTopics}`);
  assert.ok((await storedTopics(userId)).some((t) => /^echo/.test(t)), "the account's data stays in its namespace");

  // Reset the password with the code the backend's SMS provider logs.
  await page.getByRole("link", { name: "忘记密码？" }).or(page.getByRole("button", { name: "忘记密码？" })).click();
  await page.getByText("通过手机验证码重置登录密码").waitFor();
  await page.getByLabel("手机号").fill(PHONE);
  await page.getByRole("button", { name: "获取验证码" }).click();
  const code = await backend.waitForLog(new RegExp(`\\[SMS\\] ${PHONE} reset (\\d+)`));
  await page.getByLabel("验证码").fill(code[1]);
  await page.getByLabel("新密码", { exact: true }).fill(NEW_PASSWORD);
  await page.getByLabel("确认新密码").fill(NEW_PASSWORD);
  await page.getByRole("button", { name: "重置密码" }).click();
  await page.getByText("密码已重置").waitFor();
  await page.getByRole("button", { name: "去登录" }).click();

  // Sign in with the new password: the account's conversation is back.
  await page.getByLabel("手机号 / 邮箱").fill(PHONE);
  await page.getByLabel("密码", { exact: true }).fill(NEW_PASSWORD);
  await page.getByRole("button", { name: "登录", exact: true }).click();
  await nav.getByText(/^echo/).first().waitFor({ timeout: 15000 });
  await shot("4-signed-in-again");
  assert.deepEqual(pageErrors, []);
});
