// Document attachment and Word-writer figures, plus the cost of the stream guard
// on the chunk parser. Run: node bench/client/run.mjs bench/documents/documents.bench.ts
// Packages resolve from the web project (this file lies outside it).
import JSZip from "../../web/node_modules/jszip";
import { fromMarkdown } from "../../web/node_modules/mdast-util-from-markdown";
import { gfm } from "../../web/node_modules/micromark-extension-gfm";
import { gfmFromMarkdown } from "../../web/node_modules/mdast-util-gfm";
import { openAiChunkParser } from "../../web/client/platforms/common";
import { guardCall } from "../../web/client/platforms/streamGuard";
import type { ToolCall } from "../../web/client/types";
import { extractAttachmentText, markdownToDocx } from "../../web/ui/documents/index";

const noService = async () => ({ text: "" });

async function time<T>(label: string, rounds: number, run: () => Promise<T>, describe: (r: T) => string = () => ""): Promise<number> {
  await run(); // warm-up: first use loads the parser
  const times: number[] = [];
  let last!: T;
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    last = await run();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`${label.padEnd(52)} median ${median.toFixed(1).padStart(7)} ms  (${rounds} rounds) ${describe(last)}`);
  return median;
}

const paragraph = "本公司第三季度内部审计发现采购合同审批流程存在会签缺失、付款早于验收等问题，需要在下一季度完成整改。";

async function wordFile(chars: number): Promise<File> {
  const paras: string[] = [];
  for (let n = 0; n < chars; n += paragraph.length) paras.push(paragraph);
  return new File([await markdownToDocx(paras.join("\n\n"))], "报告.docx");
}

async function deck(slides: number): Promise<File> {
  const zip = new JSZip();
  const ns = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"';
  const xml = (runs: string[]) =>
    `<p:sld ${ns}><p:cSld><p:spTree><p:sp><p:txBody>${runs.map((r) => `<a:p><a:r><a:t>${r}</a:t></a:r></a:p>`).join("")}</p:txBody></p:sp></p:spTree></p:cSld></p:sld>`;
  for (let i = 1; i <= slides; i++) {
    zip.file(`ppt/slides/slide${i}.xml`, xml([`第 ${i} 项`, paragraph, "A &amp;lt; B"]));
    zip.file(`ppt/notesSlides/notesSlide${i}.xml`, xml(["讲稿：" + paragraph]));
  }
  return new File([await zip.generateAsync({ type: "uint8array" })], "汇报.pptx");
}

function report(bytes: number): string {
  const parts: string[] = [];
  let i = 0;
  while (parts.join("\n").length < bytes) {
    i++;
    parts.push(
      `## 第 ${i} 节 检查事项`,
      "",
      `${paragraph} **重点**：*采购* 与 \`ERP\` 数据。`,
      "",
      "- 合同审批缺少会签",
      "- 付款早于验收",
      "  - 涉及金额 120 万元",
      "",
      "| 单位 | 问题数 | 金额 |",
      "| --- | ---: | ---: |",
      `| 甲公司 | ${i} | 12.5 |`,
      `| 乙公司 | ${i + 1} | 3.0 |`,
      "",
      "```sql",
      "select unit, count(*) from findings group by unit;",
      "```",
      "",
    );
  }
  return parts.join("\n");
}

console.log("[bench] documents");
const w40 = await wordFile(40000);
await time("Word 40,000 characters → text (capped at 30,000)", 10, () => extractAttachmentText(w40, noService), (t) => `${t.length} chars`);
const w10 = await wordFile(10000);
await time("Word 10,000 characters → text", 10, () => extractAttachmentText(w10, noService), (t) => `${t.length} chars`);
const d60 = await deck(60);
await time("PowerPoint 60 slides with notes → text", 10, () => extractAttachmentText(d60, noService), (t) => `${t.length} chars`);
const md = report(200 * 1024);
const writer = await time(`Markdown ${Math.round(md.length / 1024)} K characters → .docx`, 3, () => markdownToDocx(md), (b) => `${Math.round(b.length / 1024)} KB`);
const parsing = await time(`  of which: Markdown parsing alone`, 3, async () =>
  fromMarkdown(md, { extensions: [gfm()], mdastExtensions: [gfmFromMarkdown()] }),
);
console.log(`  parsing share of the writer: ${((100 * parsing) / writer).toFixed(0)} %`);
const mdSmall = report(4 * 1024);
await time(`Markdown ${Math.round(mdSmall.length / 1024)} K characters → .docx`, 10, () => markdownToDocx(mdSmall), (b) => `${Math.round(b.length / 1024)} KB`);

// The guard wraps every chunk parse of a streamed reply: its cost per chunk against the bare parser.
const chunk = JSON.stringify({ id: "c", object: "chat.completion.chunk", choices: [{ index: 0, delta: { content: "审计" }, finish_reason: null }] });
const N = 200000;
const tools: ToolCall[] = [];
const bare = openAiChunkParser({ reasoning: true, byIndex: false });
const guarded = guardCall({ messages: [], config: { model: "m" }, onFinish: () => {} }, new AbortController()).guard(
  openAiChunkParser({ reasoning: true, byIndex: false }),
);
const perChunk = (parse: typeof bare) => {
  const t0 = performance.now();
  for (let i = 0; i < N; i++) parse(chunk, tools);
  return ((performance.now() - t0) * 1000) / N;
};
perChunk(bare);
perChunk(guarded);
const b = perChunk(bare);
const g = perChunk(guarded);
console.log(`chunk parse, bare ${b.toFixed(2)} µs, guarded ${g.toFixed(2)} µs per chunk: ratio ${(g / b).toFixed(2)} (${N} chunks)`);
