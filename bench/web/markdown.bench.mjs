// Markdown rendering benchmark in headless Chromium: the engine's first use on a
// fresh page (a few short messages, with and without code and TeX), the render time of one
// 200 KB answer (its first frame, the whole answer and the longest main-thread
// task while it is laid out in slices), the time to first text of a streamed answer after its first
// chunk, and the cost of one streamed chunk as the answer grows, each beside
// a baseline that prepares the text the same way but parses it as one piece
// (no per-block reuse).
// The page is a production build (minified, production React), as users run it.
//   node bench/web/markdown.bench.mjs
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const webDir = fileURLToPath(new URL("../../web/", import.meta.url));
const require = createRequire(webDir + "package.json");
const { chromium } = require("playwright-core");
const { servePage, chromiumOptions } = await import(webDir + "ui/markdown/testing/servePage.mjs");

const F = "```";

/** A long answer of the kinds a model writes: prose, lists, tables, code and TeX. */
function answer(targetBytes) {
  const parts = [];
  let bytes = 0;
  for (let i = 0; bytes < targetBytes; i++) {
    const section = [
      `## 第 ${i + 1} 节：经营情况分析`,
      `本节说明第 ${i + 1} 项指标的变化。营业收入同比增长 **${(i % 17) + 3}.4%**，利润总额保持稳定，资产负债率下降。` +
        `The figures follow the audited statements; see \`report_${i}.xlsx\` for details and [来源](https://example.com/r/${i}).`,
      `- 要点一：收入结构持续优化\n- 要点二：成本费用率下降 ${i % 5} 个百分点\n  - 其中管理费用下降明显\n- 要点三：现金流改善`,
      `| 指标 | 本期 | 上期 | 变化 |\n|---|---:|---:|---:|\n| 收入 | ${100 + i} | ${90 + i} | +${i % 9}% |\n| 利润 | ${20 + i} | ${18 + i} | +${i % 7}% |`,
      `增长率按 \\(g = \\frac{x_t - x_{t-1}}{x_{t-1}}\\) 计算，累计值为：\n\n\\[\n\\sum_{k=1}^{${i + 2}} x_k = ${i * 3 + 7}\n\\]`,
      i % 2 === 0
        ? `${F}python\ndef growth_${i}(prev, cur):\n    # 同比增长率\n    return (cur - prev) / prev * 100\n\nprint(growth_${i}(${90 + i}, ${100 + i}))\n${F}`
        : `${F}typescript\nexport function total${i}(rows: { amount: number }[]): number {\n  return rows.reduce((sum, r) => sum + r.amount, 0);\n}\n${F}`,
    ].join("\n\n");
    parts.push(section);
    bytes += Buffer.byteLength(section) + 2;
  }
  return parts.join("\n\n");
}

const text = answer(200 * 1024);

const source = `
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { Markdown, MarkdownBlock, prepareBlocks } from "../Markdown";
import { MarkdownSettingsProvider } from "../settings";

const wrap = (node: any) => <MarkdownSettingsProvider value={{ enableArtifacts: true, enableCodeFold: true }}>{node}</MarkdownSettingsProvider>;
const views: Record<string, (content: string) => any> = {
  markdown: (content) => wrap(<Markdown content={content} />),
  baseline: (content) => wrap(<div className="markdown-body"><MarkdownBlock source={prepareBlocks(content).join("")} /></div>),
};

function mount() {
  const div = document.createElement("div");
  document.getElementById("root")!.append(div);
  const root = createRoot(div);
  return { div, root, done: () => { root.unmount(); div.remove(); } };
}

(window as any).bench = {
  // A whole answer mounted (opening a conversation): its first frame.
  renderOnce(kind: string, content: string): number {
    const m = mount();
    const t0 = performance.now();
    flushSync(() => m.root.render(views[kind](content)));
    void m.div.offsetHeight;
    const t = performance.now() - t0;
    m.done();
    return t;
  },
  // A whole answer from mounting until every block is in the page: a long answer opens
  // with its first slice and adds the rest in interruptible updates. [first frame, whole, longest task, long tasks]
  async renderWhole(kind: string, content: string): Promise<number[]> {
    const tasks: number[] = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => tasks.push(e.duration)));
    observer.observe({ type: "longtask" });
    const m = mount();
    const t0 = performance.now();
    flushSync(() => m.root.render(views[kind](content)));
    void m.div.offsetHeight;
    const first = performance.now() - t0;
    while (m.div.querySelector('[aria-busy="true"]')) await new Promise((r) => setTimeout(r, 5));
    void m.div.offsetHeight;
    const whole = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 50));
    observer.disconnect();
    m.done();
    return [first, whole, Math.max(0, ...tasks), tasks.length];
  },
  // The engine's first use on a fresh page: a few short messages, nothing rendered before.
  firstUse(contents: string[]): number {
    const m = mount();
    const t0 = performance.now();
    flushSync(() => m.root.render(wrap(<>{contents.map((c, i) => <Markdown key={i} content={c} />)}</>)));
    void m.div.offsetHeight;
    const t = performance.now() - t0;
    m.done();
    return t;
  },
  // Text preparation alone (TeX delimiters, bare HTML, block split), done on every chunk.
  prepare(content: string): number {
    const t0 = performance.now();
    for (let i = 0; i < 10; i++) prepareBlocks(content);
    return (performance.now() - t0) / 10;
  },
  // The first chunk of a streamed answer arriving in an empty message.
  firstText(kind: string, chunk: string): number {
    const m = mount();
    flushSync(() => m.root.render(views[kind]("")));
    const t0 = performance.now();
    flushSync(() => m.root.render(views[kind](chunk)));
    void m.div.offsetHeight;
    const t = performance.now() - t0;
    if (!m.div.textContent) throw new Error("no text after the first chunk");
    m.done();
    return t;
  },
  // One more chunk arriving when the answer already holds 'before': [React commit, layout] in ms.
  async nextChunk(kind: string, before: string, after: string): Promise<number[]> {
    const m = mount();
    flushSync(() => m.root.render(views[kind](before)));
    while (m.div.querySelector('[aria-busy="true"]')) await new Promise((r) => setTimeout(r, 5));
    void m.div.offsetHeight;
    const t0 = performance.now();
    flushSync(() => m.root.render(views[kind](after)));
    const t1 = performance.now();
    void m.div.offsetHeight;
    const t2 = performance.now();
    m.done();
    return [t1 - t0, t2 - t1];
  },
};
(window as any).benchReady = true;
`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => ms.toFixed(1).padStart(8) + " ms";

const served = await servePage({ source, title: "markdown bench", production: true });
const browser = await chromium.launch(chromiumOptions);
try {
  const openPage = async () => {
    const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
    await page.goto(served.url, { waitUntil: "load" });
    await page.waitForFunction(() => window.benchReady, undefined, { timeout: 60000 });
    return page;
  };
  const firstUses = {
    "two short messages": ["你好，请介绍一下本季度的 **经营情况**。", "好的，要点如下：\n\n- 收入增长\n- 成本下降"],
    "with code and TeX": ["请写一个函数。", `示例：\n\n${F}python\ndef f(x):\n    return x * 2\n${F}\n\n其中 $y = 2x$。`],
  };
  const firstUse = {};
  for (const [name, contents] of Object.entries(firstUses)) {
    const xs = [];
    for (let i = 0; i < 5; i++) {
      const fresh = await openPage();
      xs.push(await fresh.evaluate((c) => window.bench.firstUse(c), contents));
      await fresh.close();
    }
    firstUse[name] = xs;
  }

  const page = await openPage();
  const run = (fn, ...args) => page.evaluate(([fn, args]) => window.bench[fn](...args), [fn, args]);

  // Warm the parsers, highlighter and TeX fonts once.
  await run("renderOnce", "markdown", text.slice(0, 20000));
  await run("renderOnce", "baseline", text.slice(0, 20000));

  console.log(`Markdown rendering in Chromium (${(Buffer.byteLength(text) / 1024).toFixed(0)} KB answer, medians of 3 runs, 9 for first text)`);
  for (const [name, xs] of Object.entries(firstUse)) {
    console.log(`  first use, ${name.padEnd(19)} ${fmt(median(xs))} (fresh page, median of ${xs.length})`);
  }
  {
    // Many short messages at once (a conversation's screen): each is parsed on its own.
    const shorts = Array.from({ length: 200 }, (_, i) => `第 ${i + 1} 条：收入增长 **${i % 9}%**，详见 [报告](https://example.com/${i})。`);
    const xs = [];
    for (let i = 0; i < 5; i++) xs.push(await run("firstUse", shorts.map((m) => `${m} (${i})`)));
    console.log(`  200 short messages           ${fmt(median(xs))} (median of ${xs.length})`);
  }
  const once = {};
  for (const kind of ["markdown", "baseline"]) {
    const xs = [];
    for (let i = 0; i < 3; i++) xs.push(await run("renderOnce", kind, `Once ${i}\n\n` + text));
    once[kind] = median(xs);
  }
  console.log(`  first frame of 200 KB        block-wise ${fmt(once.markdown)}   one piece ${fmt(once.baseline)}   ratio ${(once.markdown / once.baseline).toFixed(2)}`);

  {
    const xs = [];
    // Each run its own text: a text shown whole before is shown whole at once again.
    for (let i = 0; i < 3; i++) xs.push(await run("renderWhole", "markdown", `Run ${i}\n\n` + text));
    const at = (k) => median(xs.map((x) => x[k]));
    console.log(
      `  open 200 KB, block-wise      first frame ${fmt(at(0))}   whole answer ${fmt(at(1))}   longest task ${fmt(at(2))}   tasks over 50 ms: ${at(3)}`,
    );
  }

  const prep = [];
  for (let i = 0; i < 5; i++) prep.push(await run("prepare", text));
  console.log(`  text preparation of 200 KB   ${fmt(median(prep))} (per chunk, before parsing)`);

  const first = text.slice(0, 40);
  const ft = {};
  for (const kind of ["markdown", "baseline"]) {
    const xs = [];
    for (let i = 0; i < 9; i++) xs.push(await run("firstText", kind, first));
    ft[kind] = median(xs);
  }
  console.log(`  first text after 1st chunk   block-wise ${fmt(ft.markdown)}   one piece ${fmt(ft.baseline)}`);

  for (const kb of [10, 50, 100, 200]) {
    const end = Math.min(text.length, Math.floor((kb / 200) * text.length));
    const before = text.slice(0, end - 60);
    const after = text.slice(0, end);
    const r = {};
    for (const kind of ["markdown", "baseline"]) {
      const xs = [];
      for (let i = 0; i < 3; i++) xs.push(await run("nextChunk", kind, before, after));
      r[kind] = { commit: median(xs.map((x) => x[0])), layout: median(xs.map((x) => x[1])) };
    }
    const total = (x) => x.commit + x.layout;
    console.log(
      `  one chunk at ${String(kb).padStart(3)} KB         block-wise ${fmt(total(r.markdown))} (commit ${r.markdown.commit.toFixed(1)} + layout ${r.markdown.layout.toFixed(1)})` +
        `   one piece ${fmt(total(r.baseline))}   ratio ${(total(r.markdown) / total(r.baseline)).toFixed(2)}`,
    );
  }
} finally {
  await browser.close();
  await served.close();
}
