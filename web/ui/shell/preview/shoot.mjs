// Serves the shell preview with Vite on a free port and screenshots it in
// headless Chromium: light and dark, wide and narrow, the seeded scenes.
// Usage: node ui/shell/preview/shoot.mjs [output folder] [name filters, comma-separated]   (run from web/)
import { mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createServer } from "vite";
import { chromium } from "playwright-core";

const webRoot = resolve(import.meta.dirname, "../../..");
const out = resolve(process.argv[2] ?? join(tmpdir(), "veyra-shell-shots"));
const only = process.argv[3]?.split(",");
mkdirSync(out, { recursive: true });

const server = await createServer({
  root: webRoot,
  configFile: join(webRoot, "vite.config.ts"),
  server: { host: "127.0.0.1", port: 0, strictPort: false },
  logLevel: "error",
});
await server.listen();
const base = `http://127.0.0.1:${server.httpServer.address().port}/ui/shell/preview/index.html`;

// [name, query, route, width, height]
const shots = [
  ["chat-light", "scene=chat&theme=light", "/chat", 1280, 800],
  ["chat-dark", "scene=chat&theme=dark", "/chat", 1280, 800],
  ["empty-light", "scene=empty&theme=light", "/chat", 1280, 800],
  ["empty-dark", "scene=empty&theme=dark", "/chat", 1280, 800],
  ["long-light", "scene=long&theme=light", "/chat", 1280, 800],
  ["narrowbar-light", "scene=narrowbar&theme=light", "/chat", 1280, 800],
  ["narrowbar-dark", "scene=narrowbar&theme=dark", "/chat", 1280, 800],
  ["sync-light", "scene=sync&theme=light", "/settings", 1280, 800],
  ["broken-light", "scene=broken&theme=light", "/chat", 1280, 800],
  ["auth-light", "scene=guest&theme=light", "/auth", 1280, 800],
  ["guest-light", "scene=guest&theme=light", "/chat", 1280, 800],
  ["phone-chat-light", "scene=chat&theme=light", "/", 390, 844],
  ["phone-list-light", "scene=chat&theme=light", "/chat", 390, 844, "back"],
  ["phone-chat-dark", "scene=chat&theme=dark", "/chat", 390, 844],
  ["phone-empty-dark", "scene=empty&theme=dark", "/chat", 390, 844],
  ["phone-list-dark", "scene=long&theme=dark", "/chat", 390, 844, "back"],
  ["features-light", "scene=chat&theme=light", "/chat", 1280, 800, "features"],
  ["bulk-light", "scene=bulk&theme=light", "/chat", 1280, 800, "timing"],
  ["typing-light", "scene=empty&theme=light", "/chat", 1280, 800, "type"],
  ["phone-typing-dark", "scene=empty&theme=dark", "/chat", 390, 844, "type"],
  ["focus-light", "scene=chat&theme=light", "/chat", 1280, 800, "tab"],
  ["w600-chat-dark", "scene=long&theme=dark", "/chat", 600, 720],
  ["w640-chat-light", "scene=long&theme=light", "/chat", 640, 720],
  ["w640-settings-light", "scene=chat&theme=light", "/settings", 640, 720],
  ["w640-masks-dark", "scene=chat&theme=dark", "/masks", 640, 720],
  ["drag-light", "scene=long&theme=light", "/chat", 1280, 800, "drag"],
  ["drag-dark", "scene=long&theme=dark", "/chat", 1280, 800, "drag"],
  ["search-light", "scene=chat&theme=light", "/search-chat", 1280, 800, "search"],
  ["search-dark", "scene=chat&theme=dark", "/search-chat", 1280, 800, "search"],
  ["search-empty-light", "scene=chat&theme=light", "/search-chat", 1280, 800],
  ["phone-search-dark", "scene=chat&theme=dark", "/search-chat", 390, 844, "search"],
  ["login-light", "scene=guest&theme=light", "/login", 1280, 800],
  ["login-dark", "scene=guest&theme=dark", "/login", 1280, 800],
  ["phone-login-light", "scene=guest&theme=light", "/login", 390, 844],
  ["register-light", "scene=guest&theme=light", "/register", 1280, 800],
  ["forgot-dark", "scene=guest&theme=dark", "/forgot-password", 1280, 800],
  ["change-password-light", "scene=chat&theme=light", "/change-password", 1280, 800],
  ["profile-light", "scene=chat&theme=light", "/profile", 1280, 800],
  ["profile-dark", "scene=chat&theme=dark", "/profile", 1280, 800],
  ["phone-profile-light", "scene=chat&theme=light", "/profile", 390, 844],
];

const browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), "veyra-shell-chromium-")), {
  executablePath: "/usr/bin/chromium",
  headless: true,
  locale: "zh-CN",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
});

const files = [];
try {
  for (const [name, query, route, width, height, action] of shots) {
    if (only && !only.some((o) => name.includes(o))) continue;
    const page = await browser.newPage();
    await page.setViewportSize({ width, height });
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`${base}?${query}#${route}`, { waitUntil: "networkidle" });
    await page.waitForTimeout(Number(process.env.SHOT_WAIT ?? 900));
    if (process.env.DEBUG_LAYOUT) {
      console.log(name, await page.evaluate(() => {
        const el = (s) => document.querySelector(s)?.getBoundingClientRect();
        return JSON.stringify({ root: el("#root"), page: el("#root > div"), cls: document.querySelector("#root > div")?.className, h: getComputedStyle(document.querySelector("#root > div")).height, disp: getComputedStyle(document.querySelector("#root > div")).getPropertyValue("--full-height"), sheets: [...document.styleSheets].flatMap(s => [...s.cssRules]).filter(r => r.cssText.includes("_page_")).map(r => r.cssText), fh: getComputedStyle(document.documentElement).getPropertyValue("--full-height") });
      }));
    }
    if (action === "timing") {
      await page.waitForFunction(() => window.sidebarReadyMs !== undefined, null, { timeout: 60000 });
      console.log(`${name}: sidebar on screen ${(await page.evaluate(() => window.sidebarReadyMs)).toFixed(0)} ms after mount`);
      // Selecting another conversation re-renders the list and the chat (once the account's data is back).
      await page.waitForFunction(() => document.querySelectorAll("[aria-label='会话列表'] li").length === 1000, null, { timeout: 60000 });
      await page.waitForTimeout(1000);
      const switchMs = await page.evaluate(async () => {
        const entries = document.querySelectorAll("[aria-label='会话列表'] li button:first-child");
        const renders = window.reactRenders;
        const before = renders.length;
        const t0 = performance.now();
        entries[500].click();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        await new Promise((r) => setTimeout(r, 500));
        return { frame: performance.now() - t0, react: renders.slice(before).reduce((a, b) => a + b, 0) };
      });
      console.log(`${name}: selecting conversation 501 of 1000: ${switchMs.frame.toFixed(0)} ms to the next frame (+500 ms wait), of which React rendering ${switchMs.react.toFixed(0)} ms`);
    }
    if (action === "type") {
      const box = page.getByRole("textbox", { name: "输入消息" });
      await box.click();
      await box.fill("请根据以下要点起草一份通知：\n一、时间安排；\n二、参会人员范围；\n三、材料准备要求，各单位须于本周五前提交书面材料，并抄送办公室。");
      await page.waitForTimeout(200);
    }
    if (action === "features") {
      await page.getByRole("button", { name: "功能" }).click();
      await page.waitForTimeout(400);
    }
    if (action === "tab") {
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      for (let i = 0; i < 5; i++) await page.keyboard.press("Tab");
      await page.waitForTimeout(200);
    }
    if (action === "drag") {
      // Held half-way through a drag: the lifted entry and the room made for it.
      const box = await page.locator("[aria-label='会话列表'] > li").nth(1).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 10, box.y + box.height * 2.2, { steps: 15 });
      await page.waitForTimeout(400);
    }
    if (action === "search") {
      await page.getByPlaceholder("输入搜索关键词").fill("改革");
      await page.keyboard.press("Enter");
      await page.waitForTimeout(300);
    }
    if (action === "back") {
      await page.getByRole("button", { name: "查看消息列表" }).click();
      await page.waitForTimeout(600);
    }
    const file = join(out, `shell-${name}.png`);
    await page.screenshot({ path: file });
    files.push(file);
    if (errors.length) console.log(`errors on ${name}:`, errors.join("\n"));
    // Every run starts from empty storage (again if the page was still moving to another route).
    const clear = () =>
      page.evaluate(async () => {
        localStorage.clear();
        await new Promise((r) => {
          const req = indexedDB.deleteDatabase("keyval-store");
          req.onsuccess = req.onerror = req.onblocked = r;
        });
      });
    await clear().catch(async () => {
      await page.waitForLoadState();
      await clear();
    });
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(files.join("\n"));
