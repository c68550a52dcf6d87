// Serves the preview with Vite and screenshots the settings screen (full page),
// light and dark, wide and narrow. Usage (from web/): node ui/settings/preview/shoot.mjs [output folder]
import { join } from "node:path";
import { startPreview } from "../../kit/preview/harness.mjs";

const { base, browser, out, close } = await startPreview("settings");

// [name, query, action on the page before the shot]
const cases = [
  ["screen", "update=1&access=Azure", null],
  ["signed-out", "signedIn=0&provider=webdav", null],
  ["sync-dialog", "provider=webdav", async (p) => {
    await p.waitForTimeout(800);
    await p.getByRole("button", { name: "配置" }).click();
  }],
  ["realtime", "", async (p) => {
    await p.waitForTimeout(1200);
    // The browser profile keeps what earlier pages stored: the switch may already be on.
    await p.getByRole("switch", { name: "实时聊天" }).check();
    await p.getByRole("combobox", { name: "模型服务商" }).last().selectOption("Azure");
    await p.getByRole("switch", { name: "实时聊天" }).scrollIntoViewIfNeeded();
  }],
  ["focus", "", async (p) => {
    for (let i = 0; i < 6; i++) await p.keyboard.press("Tab");
  }],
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
        await page.waitForTimeout(600);
        if (act) await act(page);
        await page.waitForTimeout(500);
        const file = join(out, `${name}-${theme}-${label}.png`);
        // The list scrolls inside the screen: unfold it so one picture shows every row.
        if (name !== "sync-dialog" && name !== "focus") {
          await page.addStyleTag({ content: "html,body,#root{height:auto!important} [class*=screen]{height:auto!important} [class*=body]{overflow:visible!important}" });
          await page.screenshot({ path: file, fullPage: true });
          // Narrow pages also in screen-sized parts, readable at full scale.
          if (label === "narrow") {
            const total = await page.evaluate(() => document.documentElement.scrollHeight);
            for (let y = 0, i = 0; y < total; y += height, i++) {
              const part = file.replace(/\.png$/, `-part${i}.png`);
              await page.screenshot({ path: part, fullPage: true, clip: { x: 0, y, width, height: Math.min(height, total - y) } });
              shots.push(part);
            }
          }
        } else {
          await page.screenshot({ path: file });
        }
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
