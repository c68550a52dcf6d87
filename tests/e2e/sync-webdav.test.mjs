// Two browser profiles of one account synchronise through a real WebDAV server (Apache httpd
// with mod_dav and Basic authentication on loopback), reached through the backend's relay
// as a plain browser must: a conversation written on A reaches B; deleted on B, it stays
// gone on A however often A synchronises.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { chownSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  serveStatic, launchChromium, startBackend, repoRoot, resultsDir, writeUpstreams, registerAccount, appContext, signIn,
} from "./support.mjs";
import { startModelService } from "../../tools/model-service/server.mjs";

const PHONE = "13688889999";
const PASSWORD = "web-dav-sync-1";
const DAV_USER = "dav-user";
const DAV_PASSWORD = "dav-pass 密码";
const BACKUP = path.join("ondrel-ai", "backup.json");
let site, models, backend, browser, dav, token;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, timeoutMs = 30000) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; ) {
    const v = await fn();
    if (v) return v;
    await sleep(250);
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Apache httpd serving a WebDAV folder with Basic authentication on a free loopback port. */
async function startApacheDav() {
  const dir = mkdtempSync(path.join(tmpdir(), "veyra-dav-"));
  const root = path.join(dir, "dav");
  const locks = path.join(dir, "lock");
  mkdirSync(root);
  mkdirSync(locks);
  const sha = createHash("sha1").update(DAV_PASSWORD).digest("base64");
  writeFileSync(path.join(dir, "users"), `${DAV_USER}:{SHA}${sha}\n`);
  const asRoot = process.getuid?.() === 0;  // then httpd serves as www-data, who must write the tree
  if (asRoot) {
    chmodSync(dir, 0o755);
    for (const d of [root, locks]) chownSync(d, 33, 33);
  }
  const port = await new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
  const modules = ["mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic", "authz_user", "dav", "dav_fs"];
  const conf = path.join(dir, "httpd.conf");
  writeFileSync(conf, [
    `ServerRoot "${dir}"`, "ServerName 127.0.0.1", `Listen 127.0.0.1:${port}`, `PidFile "${dir}/httpd.pid"`,
    `ErrorLog "${dir}/error.log"`, "LogLevel warn",
    ...modules.map((m) => `LoadModule ${m}_module /usr/lib/apache2/modules/mod_${m}.so`),
    ...(asRoot ? ["User www-data", "Group www-data"] : []),
    `Mutex file:${locks}`, `DavLockDB "${locks}/DavLock"`, `DocumentRoot "${root}"`,
    `<Directory "${root}">`, "  Dav On", "  AuthType Basic", '  AuthName "sync"', "  AuthBasicProvider file",
    `  AuthUserFile "${dir}/users"`, "  Require valid-user", "</Directory>", "",
  ].join("\n"));
  const child = spawn("/usr/sbin/apache2", ["-f", conf, "-DFOREGROUND"], {
    env: { ...process.env, APACHE_RUN_DIR: dir }, stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stdout.on("data", (d) => (log += d));
  child.stderr.on("data", (d) => (log += d));
  const url = `http://127.0.0.1:${port}`;
  try {
    await until("apache2", async () => (await fetch(url + "/").catch(() => null))?.status === 401, 15000);
  } catch (e) {
    child.kill("SIGKILL");
    throw new Error(`${e.message}\n${log}${existsSync(`${dir}/error.log`) ? readFileSync(`${dir}/error.log`, "utf8") : ""}`);
  }
  return {
    url,
    root,
    stop: async () => {
      const gone = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await gone;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

before(async () => {
  dav = await startApacheDav();
  site = await serveStatic(path.join(repoRoot, "web", "dist"));
  models = await startModelService({ port: 0 });
  // Apache listens on loopback, which the relay refuses unless the operator allows it.
  backend = await startBackend([
    "--allow-origin", site.url, "--upstreams", writeUpstreams(models.port, "webdav"), "--relay-allow-private",
  ]);
  token = (await registerAccount(backend, PHONE, PASSWORD)).accessToken;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  backend?.stop();
  await models?.close();
  await site?.close();
  await dav?.stop();
});

/** A signed-in device (its own browser profile) whose synchronisation goes to the WebDAV server. */
async function device(name) {
  const context = await appContext(browser, backend, { width: 1200, height: 780 });
  const page = await context.newPage();
  page.shot = (step) => page.screenshot({ path: path.join(resultsDir, `sync-webdav-${name}-${step}.png`) });
  await signIn(page, site.url, PHONE, PASSWORD);
  await page.goto(`${site.url}/index.html#/settings`);
  await page.getByRole("button", { name: "配置", exact: true }).click();
  await page.getByLabel("同步类型").selectOption("webdav");
  await page.getByLabel("WebDAV 地址").fill(dav.url);
  await page.getByLabel("用户名", { exact: true }).fill(DAV_USER);
  await page.getByLabel("密码", { exact: true }).fill(DAV_PASSWORD);
  // The server is checked through the relay (it makes the sync folder).
  await page.getByRole("button", { name: "检查可用性", exact: true }).click();
  await page.getByRole("button", { name: "检查可用性，可用" }).waitFor({ timeout: 30000 });
  await page.getByRole("button", { name: "确认", exact: true }).click();
  return page;
}

/** Presses "同步" on the settings screen and waits for its outcome. */
async function syncNow(page) {
  if (!page.url().includes("#/settings")) await page.goto(`${site.url}/index.html#/settings`);
  await page.getByRole("button", { name: "同步", exact: true }).first().click();
  await page.getByText("同步成功").first().waitFor({ timeout: 30000 });
  await page.getByText("同步成功").first().waitFor({ state: "hidden", timeout: 10000 }).catch(() => undefined);
}

const backupText = () => {
  const file = path.join(dav.root, BACKUP);
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};
const storedSessions = (text) => (text ? JSON.parse(text)["chat-orvane-store"]?.sessions ?? [] : []);

test("a conversation written on A reaches B through WebDAV; deleted on B it stays gone on A", async () => {
  const a = await device("a");
  await a.goto(`${site.url}/index.html#/chat`);
  const words = "请列出季度安全生产检查的重点事项和责任部门";
  await a.locator("textarea").first().fill(words);
  await a.getByRole("button", { name: "发送" }).click();
  // The message is what travels; the reply's outcome does not matter here.
  await a.getByText(words, { exact: true }).first().waitFor({ timeout: 30000 });
  await a.getByRole("button", { name: "发送" }).waitFor({ timeout: 30000 });
  await syncNow(a);
  const session = await until("the conversation in the WebDAV backup", () =>
    storedSessions(backupText()).find((s) => JSON.stringify(s.messages).includes(words)));
  // It travelled by WebDAV only: the backend's own synchronisation does not hold it.
  const pulled = await fetch(`${backend.api}/sync/pull?lastSyncTime=0`, { headers: { authorization: `Bearer ${token}` } })
    .then((r) => r.json());
  assert.ok(!JSON.stringify(pulled.data.conversations).includes(words), "the backend provider never saw it");

  const b = await device("b");
  await syncNow(b);
  await b.goto(`${site.url}/index.html#/chat`);
  const list = b.getByRole("list", { name: "会话列表" });
  await list.locator("li", { hasText: "2 条对话" }).first().waitFor({ timeout: 30000 });
  await b.shot("1-received");

  // B's own empty conversation may carry the same title: delete the one with the messages.
  await list.locator("li", { hasText: "2 条对话" }).getByRole("button", { name: /^删除/ }).first().click();
  const confirm = b.getByRole("button", { name: "确认" });
  if (await confirm.isVisible().catch(() => false)) await confirm.click();
  // The delete goes out once its undo offer has passed.
  await sleep(6000);
  await b.shot("2-deleted");
  await syncNow(b);
  await until("the deletion in the WebDAV backup", () => !storedSessions(backupText()).some((s) => s.id === session.id));

  for (let run = 1; run <= 3; run++) {
    await syncNow(a);
    assert.ok(!storedSessions(backupText()).some((s) => s.id === session.id), `the backup holds it again after run ${run}`);
    await a.goto(`${site.url}/index.html#/chat`);
    await until(`A without the conversation (run ${run})`, async () => !(await a.evaluate(() => document.body.innerText)).includes(words));
  }
  await a.shot("3-gone");
});
