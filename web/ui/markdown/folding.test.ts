// @vitest-environment node
// In a real browser, where blocks have real heights: a long code block folds,
// a growing block folds once it is tall, and a folded block keeps its newest
// lines in sight while its text grows.
import { chromium, type Browser, type Page } from "playwright-core";
import { chromiumOptions, servePage } from "./testing/servePage.mjs";

const F = "```";
const code = (lines: number) => `${F}python\n${Array.from({ length: lines }, (_, i) => `line_${i} = ${i}`).join("\n")}\n${F}\n`;

const source = `
import { createRoot } from "react-dom/client";
import { Markdown } from "./../Markdown";
import { MarkdownSettingsProvider } from "./../settings";

const root = createRoot(document.getElementById("root")!);
(window as any).show = (content: string) =>
  root.render(
    <MarkdownSettingsProvider value={{ enableArtifacts: false, enableCodeFold: true }}>
      <Markdown content={content} />
    </MarkdownSettingsProvider>,
  );
(window as any).block = () => {
  const code = document.querySelector("pre code") as HTMLElement | null;
  return code && {
    folded: /folded/.test(code.className),
    height: code.clientHeight,
    hiddenBelow: code.scrollHeight - code.clientHeight - code.scrollTop,
    lastLine: code.textContent!.trim().split("\\n").pop(),
  };
};
(window as any).ready = true;
`;

type Block = { folded: boolean; height: number; hiddenBelow: number; lastLine: string };

let browser: Browser;
let served: { url: string; close: () => Promise<void> };
let page: Page;

beforeAll(async () => {
  served = await servePage({ source, title: "folding" });
  browser = await chromium.launch(chromiumOptions);
  page = await browser.newPage({ viewport: { width: 900, height: 700 } });
  await page.goto(served.url, { waitUntil: "load" });
  await page.waitForFunction(() => (window as any).ready, undefined, { timeout: 30000 });
}, 60000);

afterAll(async () => {
  await browser?.close();
  await served?.close();
});

async function showAndSettle(content: string): Promise<Block> {
  await page.evaluate((c) => (window as any).show(c), content);
  // Two frames: the block is laid out and measured, then drawn as measured.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.waitForTimeout(50);
  return page.evaluate(() => (window as any).block());
}

test.each([
  [3, false],
  [60, true],
])("a %i-line block is folded: %s", async (lines, folded) => {
  await showAndSettle("");
  const block = await showAndSettle(code(lines));
  expect(block.folded).toBe(folded);
  if (folded) expect(block.height).toBeLessThanOrEqual(400);
});

test("a block that grows while streaming folds once tall and keeps its newest line in sight", async () => {
  await showAndSettle("");
  let block = await showAndSettle(`Here:\n\n${code(5)}`);
  expect(block.folded).toBe(false);
  block = await showAndSettle(`Here:\n\n${code(60)}`);
  expect(block.folded).toBe(true);
  expect(block.hiddenBelow).toBeLessThanOrEqual(1);
  block = await showAndSettle(`Here:\n\n${code(90)}`);
  expect(block.folded).toBe(true);
  expect(block.lastLine).toBe("line_89 = 89");
  expect(block.hiddenBelow).toBeLessThanOrEqual(1);
}, 30000);
