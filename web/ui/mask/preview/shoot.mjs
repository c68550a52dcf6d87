// Serves the preview with Vite and screenshots the mask page (list and editor),
// the prompt library and the new-chat screen, light and dark, wide and narrow.
// Usage: node ui/mask/preview/shoot.mjs [output folder]   (run from web/)
import { join } from "node:path";
import { startPreview } from "../../kit/preview/harness.mjs";

const { base, browser, out, close } = await startPreview("mask");

// [name, query, action on the page before the shot]
const cases = [
  ["masks", "screen=masks", null],
  ["masks-editor", "screen=masks", async (p) => (await p.getByRole("button", { name: "查看" }).first().click())],
  ["masks-new", "screen=masks", async (p) => (await p.getByRole("button", { name: "新建" }).click())],
  ["masks-emoji", "screen=masks", async (p) => {
    await p.getByRole("button", { name: "新建" }).click();
    await p.getByRole("button", { name: "角色头像" }).click();
    await p.waitForTimeout(2500);
  }],
  ["prompts", "screen=prompts", null],
  ["new-chat", "screen=new-chat&agents=three", null],
  ["new-chat-loading", "screen=new-chat&agents=slow", null],
  ["new-chat-empty", "screen=new-chat&agents=none", null],
  ["new-chat-fail", "screen=new-chat&agents=fail", null],
  ["new-chat-signed-out", "screen=new-chat&signedIn=0", null],
];
const only = process.env.SHOTS ? process.env.SHOTS.split(",") : null;
const shots = [];
try {
  for (const theme of ["light", "dark"]) {
    for (const [label, width, height] of [["wide", 1200, 800], ["narrow", 390, 760]]) {
      for (const [name, query, act] of cases) {
        if (only && !only.includes(name)) continue;
        const page = await browser.newPage();
        await page.setViewportSize({ width, height });
        const errors = [];
        page.on("pageerror", (e) => errors.push(String(e)));
        page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
        await page.goto(`${base}?theme=${theme}&${query}`, { waitUntil: "networkidle" });
        await page.waitForTimeout(500);
        if (act) await act(page);
        await page.waitForTimeout(700);
        const file = join(out, `${name}-${theme}-${label}.png`);
        await page.screenshot({ path: file });
        shots.push(file);
        if (errors.length) console.log(`errors on ${file}:`, errors.join("\n"));
        await page.close();
      }
    }
  }
} finally {
  await close();
}
console.log(shots.join("\n"));
