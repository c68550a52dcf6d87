// Serves the preview with Vite and screenshots the chat screen: a long conversation with code,
// TeX, a table, an error block and a streaming reply; light and dark, wide and narrow 390 px.
// Usage: node ui/chat/preview/shoot.mjs [output folder]   (run from web/)
import { join } from "node:path";
import { startPreview } from "../../kit/preview/harness.mjs";

const { base, browser, out, close } = await startPreview("chat");

const cases = [
  ["conversation", "n=40&live=1", null],
  ["empty", "n=0", null],
  ["hints", "n=8", async (p) => {
    await p.getByRole("textbox", { name: "输入消息" }).fill(":");
  }],
  ["hover", "n=8", async (p) => {
    await p.locator('[data-role="assistant"]').nth(1).hover();
    await p.getByRole("button", { name: "上传文件" }).hover();
  }],
];
const only = process.env.SHOTS ? process.env.SHOTS.split(",") : null;
try {
  for (const theme of ["light", "dark"]) {
    for (const [label, width, height] of [["wide", 1280, 860], ["narrow", 390, 800]]) {
      for (const [name, query, act] of cases) {
        if (only && !only.includes(name)) continue;
        const page = await browser.newPage();
        await page.setViewportSize({ width, height });
        const errors = [];
        page.on("pageerror", (e) => errors.push(String(e)));
        await page.goto(`${base}?theme=${theme}&${query}`, { waitUntil: "networkidle" });
        await page.waitForTimeout(1200);
        if (act) await act(page);
        await page.waitForTimeout(500);
        const file = join(out, `${name}-${theme}-${label}.png`);
        await page.screenshot({ path: file });
        console.log(file, errors.length ? `errors: ${errors.join(" | ")}` : "");
        await page.close();
      }
    }
  }
} finally {
  await close();
}
