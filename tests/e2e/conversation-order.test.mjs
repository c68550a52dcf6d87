// The sidebar's conversation list in Chromium against the real backend: a conversation dragged
// with the mouse to another place stays there, selected, after the page reloads.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { serveStatic, launchChromium, startBackend, repoRoot, resultsDir, registerAccount, appContext, signIn } from "./support.mjs";

const PHONE = "13677778888";
const PASSWORD = "order-test-1";
// Built-in masks by id (numbered in the file's order); a new conversation takes the mask's name.
const MASKS = ["100001", "100002", "100003"];
let site, backend, browser;

before(async () => {
  site = await serveStatic(process.env.VEYRA_WEB_DIST || path.join(repoRoot, "web", "dist"));
  backend = await startBackend(["--allow-origin", site.url]);
  await registerAccount(backend, PHONE, PASSWORD);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  backend?.stop();
  await site?.close();
});

const list = (page) => page.getByRole("list", { name: "会话列表" });
/** Topics of the list's entries, top to bottom. */
const topics = (page) => list(page).locator(":scope > li > button:first-child > span:first-child").allTextContents();
const current = (page) => list(page).locator("[aria-current='true'] > span:first-child").textContent();

async function centre(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test("a conversation dragged with the mouse keeps its new place and the selection after a reload", async () => {
  const context = await appContext(browser, backend, { width: 1200, height: 780 });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await signIn(page, site.url, PHONE, PASSWORD);

  // Three conversations through the mask links; each new one goes first and is selected.
  for (const id of MASKS) {
    const before = (await topics(page)).length;
    await page.evaluate((mask) => (location.hash = `#/new-chat?mask=${mask}`), id);
    await page.waitForFunction(() => location.hash === "#/chat");
    await page.waitForFunction(
      (n) => document.querySelectorAll("[aria-label='会话列表'] > li").length === n,
      before + 1,
    );
  }
  const start = await topics(page);
  const [third, second, first] = start;
  assert.equal(await current(page), third);

  // Press on the first entry, move past the third one, release.
  const entries = list(page).locator(":scope > li");
  const from = await centre(entries.nth(0));
  const target = await entries.nth(2).boundingBox();
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x, from.y + 8, { steps: 4 });
  await page.mouse.move(from.x, target.y + target.height * 0.75, { steps: 20 });
  await page.waitForTimeout(300);
  await page.mouse.up();
  const moved = [second, first, third, ...start.slice(3)];
  await page.waitForFunction(
    (want) => [...document.querySelectorAll("[aria-label='会话列表'] > li")].map((li) => li.querySelector("button span")?.textContent).join("|") === want,
    moved.join("|"),
    { timeout: 10000 },
  );
  assert.equal(await current(page), third, "the selection follows the dragged conversation");
  await page.screenshot({ path: path.join(resultsDir, "conversation-order-1-dragged.png") });

  await page.reload();
  // The list fills once the stored conversations are read; it must not blank out afterwards.
  await page.waitForFunction(
    (n) => document.querySelectorAll("[aria-label='会话列表'] > li").length === n,
    moved.length,
    { timeout: 30000 },
  );
  assert.deepEqual(await topics(page), moved);
  assert.equal(await current(page), third);
  await page.screenshot({ path: path.join(resultsDir, "conversation-order-2-reloaded.png") });
  assert.deepEqual(errors, []);
  await context.close();
});
