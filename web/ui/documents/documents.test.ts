// Attachments become text (Word, PowerPoint, PDF and pictures through the
// parse service), refusals use the exact texts, and the Word writer's output
// opens as a real .docx.
import { Document, Packer, Paragraph, TextRun } from "docx";
import JSZip from "jszip";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installHost } from "../../client/testing/hostSim";
import {
  ATTACHMENT_ACCEPT,
  EMPTY_WORD_TEXT,
  LEGACY_FORMAT_TEXT,
  SUPPORTED_FORMATS_TEXT,
  detectAttachmentKind,
  extractAttachmentText,
  readAttachedDocuments,
  type BackendRequest,
} from "./index";
import { MAX_DOCUMENT_CHARS, TRUNCATION_NOTE } from "./limits";
import { HEIC_FAILED_TEXT, ocrViaBackend } from "./ocr";
import { NO_SLIDES_TEXT, NOTHING_READABLE_TEXT, PICTURES_BANNER, decodeTextRun } from "./pptx";
import { docxFileName, exportMarkdownToDocx, markdownToDocx } from "./wordExport";

// --- files made here -----------------------------------------------------------

async function wordFile(paragraphs: string[], name = "报告.docx"): Promise<File> {
  const doc = new Document({
    sections: [{ children: paragraphs.map((t) => new Paragraph({ children: [new TextRun(t)] })) }],
  });
  return new File([await Packer.toArrayBuffer(doc)], name, { type: "" });
}

const NS = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"';
/** Slide XML with one paragraph per run (runs are inserted as written: entities stay entities). */
const slideXml = (...runs: string[]) =>
  `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sld ${NS}><p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr/>` +
  runs.map((r) => `<a:p><a:r><a:rPr lang="zh-CN"/><a:t>${r}</a:t></a:r></a:p>`).join("") +
  `</p:txBody></p:sp></p:spTree></p:cSld></p:sld>`;

async function pptxFile(entries: Record<string, string | Uint8Array>, name = "汇报.pptx"): Promise<File> {
  const zip = new JSZip();
  zip.file("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>');
  zip.file("ppt/presentation.xml", `<p:presentation ${NS}/>`);
  for (const [path, content] of Object.entries(entries)) zip.file(path, content);
  return new File([(await zip.generateAsync({ type: "uint8array" })) as BlobPart], name, { type: "" });
}

/** A parse service stand-in with the backend request function's contract; records what it was sent. */
function parseService(answer: (body: { filename: string; dataUrl: string }) => unknown) {
  const calls: Array<{ path: string; body: { filename: string; dataUrl: string } }> = [];
  const request: BackendRequest = async (path, options) => {
    const body = JSON.parse(options?.body ?? "{}");
    calls.push({ path, body });
    const out = answer(body);
    if (out instanceof Error) throw out;
    return out;
  };
  return { request, calls };
}
const noService: BackendRequest = async () => {
  throw new Error("the parse service must not be called");
};

const httpError = (status: number, message: string) => Object.assign(new Error(message), { name: "HttpError", status, code: 0 });

afterEach(() => {
  installHost(undefined);
  vi.restoreAllMocks();
});

// --- kinds and refusals ------------------------------------------------------------

describe("which files are accepted", () => {
  it.each([
    ["scan.PDF", "", "pdf"],
    ["scan", "application/pdf", "pdf"],
    ["photo.HEIC", "", "image"],
    ["clip", "image/png", "image"],
    ["合同.docx", "", "docx"],
    ["x", "application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"],
    ["old.doc", "application/msword", undefined],
    ["notes.txt", "text/plain", undefined],
  ])("%s (%s) → %s", (name, type, kind) => {
    expect(detectAttachmentKind({ name, type })).toBe(kind);
  });

  it("the picker's accepted-types list", () => {
    expect(ATTACHMENT_ACCEPT).toBe(
      ".docx,.pdf,.pptx,.jpg,.jpeg,.png,.webp,.heic,.heif,application/vnd.openxmlformats-officedocument.wordprocessingml.document,application/pdf,application/vnd.openxmlformats-officedocument.presentationml.presentation,image/jpeg,image/png,image/webp,image/heic,image/heif",
    );
  });

  it.each([
    ["report.DOC", LEGACY_FORMAT_TEXT],
    ["slides.ppt", LEGACY_FORMAT_TEXT],
    ["report.txt", SUPPORTED_FORMATS_TEXT + " 请重新选择文件。"],
    ["archive.zip", "当前支持 Word（.docx）、PDF、PPT（.pptx）和图片（JPG、PNG、WEBP、HEIC）。 请重新选择文件。"],
  ])("%s is refused with its text", async (name, text) => {
    await expect(extractAttachmentText(new File(["x"], name, { type: "" }), noService)).rejects.toThrow(text);
  });
});

describe("a picker choice of several files", () => {
  it("one unsupported file refuses the whole choice with its text, before any extraction", async () => {
    const service = parseService(() => ({ text: "x" }));
    const files = [new File(["%PDF"], "a.pdf", { type: "application/pdf" }), new File(["x"], "b.ppt", { type: "" })];
    await expect(readAttachedDocuments(files, service.request)).rejects.toThrow(LEGACY_FORMAT_TEXT);
    expect(service.calls).toEqual([]);
  });

  it("every file becomes a document in order, with its kind and text", async () => {
    const service = parseService(({ filename }) => ({ text: filename + " 的文字" }));
    const docs = await readAttachedDocuments(
      [await wordFile(["制度正文"], "制度.docx"), new File(["%PDF"], "扫描.pdf", { type: "application/pdf" })],
      service.request,
    );
    expect(docs.map(({ name, type, text }) => ({ name, type, text }))).toEqual([
      { name: "制度.docx", type: "docx", text: "制度正文" },
      { name: "扫描.pdf", type: "pdf", text: "扫描.pdf 的文字" },
    ]);
    for (const d of docs) expect(d.id).toMatch(/^\d{13}-[0-9a-z]+$/);
    expect(docs[0].id).not.toBe(docs[1].id);
  });
});

// --- Word ----------------------------------------------------------------------

describe("Word files", () => {
  it.each([
    ["a short document", ["第一段", "第二段"], "第一段\n\n第二段"],
    ["40,000 characters", ["文".repeat(40000)], "文".repeat(MAX_DOCUMENT_CHARS) + "\n\n" + TRUNCATION_NOTE],
    ["exactly 30,000 characters", ["字".repeat(30000)], "字".repeat(30000)],
  ])("%s", async (_name, paragraphs, text) => {
    expect(await extractAttachmentText(await wordFile(paragraphs), noService)).toBe(text);
  });

  it("an empty document is refused", async () => {
    await expect(extractAttachmentText(await wordFile(["  "]), noService)).rejects.toThrow(EMPTY_WORD_TEXT);
  });
});

// --- PowerPoint -------------------------------------------------------------------

describe("PowerPoint files", () => {
  it("slides in numeric order with their notes", async () => {
    const file = await pptxFile({
      "ppt/slides/slide10.xml": slideXml("结论", "下一步"),
      "ppt/slides/slide2.xml": slideXml("标题页"),
      "ppt/slides/slide3.xml": slideXml("   "),
      "ppt/notesSlides/notesSlide2.xml": slideXml("开场白"),
      "ppt/slides/_rels/slide2.xml.rels": "<Relationships/>",
    });
    expect(await extractAttachmentText(file, noService)).toBe("第 1 页\n标题页\n[备注]\n开场白\n\n第 3 页\n结论\n下一步");
  });

  it.each([
    ["&amp;lt; stays the text &lt;", "A &amp;lt; B", "A &lt; B"],
    ["references decode once", "&lt;b&gt; &quot;x&quot; &apos;y&apos; &amp;amp;", "<b> \"x\" 'y' &amp;"],
    ["numeric references", "&#x4E2D;&#25991;&#9;|", "中文\t|"],
    ["line-break references", "上&#10;下&#13;尾", "上\n下\n尾"],
    ["tabs and breaks inside a run", "a<a:tab/>b<a:br/>c", "a\tb\nc"],
    ["other markup becomes a blank", "a<x:y>b</x:y>c", "a b c"],
  ])("text runs: %s", (_name, raw, text) => {
    expect(decodeTextRun(raw)).toBe(text);
  });

  it("a run with '&amp;lt;' reaches the text as '&lt;'", async () => {
    const file = await pptxFile({ "ppt/slides/slide1.xml": slideXml("x &amp;lt; y") });
    expect(await extractAttachmentText(file, noService)).toBe("第 1 页\nx &lt; y");
  });

  it("long slide text is capped", async () => {
    const file = await pptxFile({ "ppt/slides/slide1.xml": slideXml("字".repeat(31000)) });
    const text = await extractAttachmentText(file, noService);
    expect(text).toHaveLength(MAX_DOCUMENT_CHARS + 2 + TRUNCATION_NOTE.length);
    expect(text.endsWith("\n\n" + TRUNCATION_NOTE)).toBe(true);
  });

  it("slides without text: the pictures go to OCR, failures skipped", async () => {
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    const file = await pptxFile({
      "ppt/slides/slide1.xml": slideXml(),
      "ppt/media/image1.png": png,
      "ppt/media/chart.emf": png,
      "ppt/media/image2.JPG": png,
      "ppt/media/image3.webp": png,
    });
    const service = parseService(({ filename }) =>
      filename === "ppt-image-2.jpg" ? httpError(500, "OCR 服务繁忙") : { text: `  ${filename} 的文字  ` },
    );
    const text = await extractAttachmentText(file, service.request);
    expect(text).toBe(`${PICTURES_BANNER}\n\n图片 1\nppt-image-1.png 的文字\n\n图片 3\nppt-image-3.webp 的文字`);
    expect(service.calls.map((c) => [c.path, c.body.filename, c.body.dataUrl.split(";")[0]])).toEqual([
      ["/document/parse", "ppt-image-1.png", "data:image/png"],
      ["/document/parse", "ppt-image-2.jpg", "data:image/jpeg"],
      ["/document/parse", "ppt-image-3.webp", "data:image/webp"],
    ]);
  });

  it("at most 12 pictures are read", async () => {
    const media: Record<string, Uint8Array> = {};
    for (let i = 1; i <= 14; i++) media[`ppt/media/image${i}.png`] = new Uint8Array([i]);
    const service = parseService(() => ({ text: "字" }));
    await extractAttachmentText(await pptxFile({ "ppt/slides/slide1.xml": slideXml(), ...media }), service.request);
    expect(service.calls).toHaveLength(12);
  });

  it.each([
    ["no slides", {}, NO_SLIDES_TEXT],
    ["no text and no pictures", { "ppt/slides/slide1.xml": slideXml() }, NOTHING_READABLE_TEXT],
  ])("%s is refused", async (_name, entries, text) => {
    await expect(extractAttachmentText(await pptxFile(entries), noService)).rejects.toThrow(text);
  });
});

// --- PDFs and pictures through the parse service ----------------------------------------

describe("the parse service", () => {
  it("a PDF is posted as a data URL and its text returned uncapped", async () => {
    const long = "页".repeat(35000);
    const service = parseService(() => ({ text: long }));
    const text = await extractAttachmentText(new File(["%PDF-1.4"], "扫描件.pdf", { type: "application/pdf" }), service.request);
    expect(text).toBe(long);
    expect(service.calls[0]).toEqual({
      path: "/document/parse",
      body: { filename: "扫描件.pdf", dataUrl: "data:application/pdf;base64," + btoa("%PDF-1.4") },
    });
  });

  it.each([
    ["the service's message", httpError(413, "文件过大"), "文件过大"],
    ["an error status without a message", httpError(502, "请求失败 (502)"), "文档 OCR 失败（HTTP 502）"],
    ["an empty message", httpError(500, ""), "文档 OCR 失败（HTTP 500）"],
    ["a non-zero code without a message", httpError(200, "未知错误"), "文档 OCR 失败（HTTP 200）"],
    ["a success that is not JSON", new SyntaxError("Unexpected token <"), "文档 OCR 失败（HTTP 200）"],
  ])("a failure shows %s", async (_name, failure, text) => {
    const service = parseService(() => failure);
    await expect(extractAttachmentText(new File(["x"], "a.pdf", { type: "application/pdf" }), service.request)).rejects.toThrow(text);
  });

  it("a reply without text gives an empty text", async () => {
    const service = parseService(() => ({}));
    expect(await extractAttachmentText(new File(["x"], "p.png", { type: "image/png" }), service.request)).toBe("");
  });

  it.each([
    ["IMG_1.HEIC", "", "IMG_1.jpg"],
    ["photo", "image/heic", "photo.jpg"],
    ["live.heif", "image/heif", "live.jpg"],
  ])("a HEIC picture (%s, %s) is uploaded as JPEG %s", async (name, type, uploaded) => {
    const service = parseService(() => ({ text: "照片里的字" }));
    const converted: string[] = [];
    const convert = async (blob: Blob) => {
      converted.push((blob as File).name);
      return new Blob(["jpeg-bytes"], { type: "image/jpeg" });
    };
    expect(await ocrViaBackend(new File(["heic"], name, { type }), service.request, convert)).toBe("照片里的字");
    expect(converted).toEqual([name]);
    expect(service.calls[0].body).toEqual({ filename: uploaded, dataUrl: "data:image/jpeg;base64," + btoa("jpeg-bytes") });
  });

  it("a failed HEIC conversion names its cause and sends nothing", async () => {
    const service = parseService(() => ({ text: "" }));
    const convert = async () => {
      throw new Error("ERR_LIBHEIF format not supported");
    };
    await expect(ocrViaBackend(new File(["x"], "a.heic", { type: "image/heic" }), service.request, convert)).rejects.toThrow(
      HEIC_FAILED_TEXT + "ERR_LIBHEIF format not supported",
    );
    expect(service.calls).toEqual([]);
  });
});

// --- the Word writer --------------------------------------------------------------------

const REPORT = [
  "# 审计报告",
  "",
  "## 一、概况",
  "",
  "本次审计覆盖 **三家子公司**，重点是*采购流程*与 `ERP` 数据。",
  "",
  "### 发现",
  "",
  "- 合同审批缺少会签",
  "- 付款早于验收",
  "  - 涉及金额 120 万元",
  "",
  "1. 补齐会签",
  "2. 追回预付款",
  "",
  "另一份清单：",
  "",
  "1. 第二份清单",
  "",
  "> 注意：以上为初稿。",
  "",
  "| 单位 | 问题数 |",
  "| --- | ---: |",
  "| 甲公司 | 3 |",
  "",
  "```sql",
  "select * from contracts;",
  "```",
  "",
  "---",
  "",
  "<script>alert(1)</script>",
].join("\n");

async function documentXml(bytes: Uint8Array): Promise<string> {
  return (await JSZip.loadAsync(bytes)).file("word/document.xml")!.async("string");
}

/** The paragraphs of the document body, each with its style and its text. */
function paragraphs(xml: string): Array<{ style?: string; text: string; xml: string }> {
  return [...xml.matchAll(/<w:p>([\s\S]*?)<\/w:p>|<w:p [^>]*>([\s\S]*?)<\/w:p>/g)].map((m) => {
    const inner = m[1] ?? m[2];
    return {
      style: /<w:pStyle w:val="([^"]+)"/.exec(inner)?.[1],
      text: [...inner.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((t) => t[1]).join(""),
      xml: inner,
    };
  });
}

describe("the Word writer", () => {
  it("writes a document that the Word reader reads back", async () => {
    const bytes = await markdownToDocx(REPORT);
    const text = await extractAttachmentText(new File([bytes as BlobPart], "报告.docx"), noService);
    for (const piece of ["审计报告", "一、概况", "三家子公司", "采购流程", "ERP", "涉及金额 120 万元", "注意：以上为初稿。", "甲公司", "select * from contracts;", "<script>alert(1)</script>"]) {
      expect(text).toContain(piece);
    }
  });

  it("headings, marks, lists, quotation, table and code in their Word form", async () => {
    const xml = await documentXml(await markdownToDocx(REPORT));
    const paras = paragraphs(xml);
    const byText = (t: string) => paras.find((p) => p.text === t)!;
    expect([byText("审计报告").style, byText("一、概况").style, byText("发现").style]).toEqual(["Heading1", "Heading2", "Heading3"]);

    const body = byText("本次审计覆盖 三家子公司，重点是采购流程与 ERP 数据。").xml;
    expect(body).toMatch(/<w:r><w:rPr><w:b\/><w:bCs\/><\/w:rPr><w:t[^>]*>三家子公司<\/w:t>/);
    expect(body).toMatch(/<w:i\/><w:iCs\/><\/w:rPr><w:t[^>]*>采购流程</);
    expect(body).toMatch(/w:ascii="Consolas"[\s\S]*?<w:t[^>]*>ERP</);

    const numId = (t: string) => /<w:ilvl w:val="(\d)"\/><w:numId w:val="(\d+)"\/>/.exec(byText(t).xml)?.slice(1);
    const [, bulletId] = numId("合同审批缺少会签")!;
    expect(numId("涉及金额 120 万元")).toEqual(["1", bulletId]);
    const [, firstList] = numId("补齐会签")!;
    expect(numId("追回预付款")![1]).toBe(firstList);
    // The second numbered list counts from 1 again: its own numbering instance.
    expect(numId("第二份清单")![1]).not.toBe(firstList);

    expect(byText("注意：以上为初稿。").style).toBe("Quote");
    expect(byText("select * from contracts;").style).toBe("CodeBlock");

    const table = /<w:tbl>[\s\S]*?<\/w:tbl>/.exec(xml)![0];
    expect(table).toContain('<w:tblW w:type="pct" w:w="5000"/>'); // 100 % in fiftieths
    expect([...table.matchAll(/<w:t(?: [^>]*)?>([^<]*)</g)].map((m) => m[1])).toEqual(["单位", "问题数", "甲公司", "3"]);
    expect(table).toMatch(/w:fill="EEEEEE"[\s\S]*?<w:b\/>[\s\S]*?单位/);
    expect(xml).toMatch(/<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/);
    expect(xml).not.toContain("<script>");
  });

  it.each([
    ["周报", "周报.docx"],
    ["周报.DOCX", "周报.DOCX"],
    ["  ", "报告.docx"],
  ])("file name %j → %j", (name, fileName) => {
    expect(docxFileName(name)).toBe(fileName);
  });

  it("inside the desktop host the file goes through the save dialog", async () => {
    const writes: Array<{ path: string; bytes: Uint8Array }> = [];
    const defaults: string[] = [];
    installHost({
      core: { invoke: async () => undefined },
      event: { listen: async () => () => {} },
      dialog: {
        save: async (o: { defaultPath: string }) => {
          defaults.push(o.defaultPath);
          return "/home/u/审计.docx";
        },
      },
      fs: {
        writeTextFile: async () => {},
        writeBinaryFile: async (path: string, bytes: Uint8Array | number[]) => void writes.push({ path, bytes: Uint8Array.from(bytes) }),
      },
    } as never);
    expect(await exportMarkdownToDocx("# 审计", "审计")).toBe(true);
    expect(defaults).toEqual(["审计.docx"]);
    expect(writes[0].path).toBe("/home/u/审计.docx");
    expect(await documentXml(writes[0].bytes)).toContain("审计");
  });

  it("in a browser the file is downloaded under its name", async () => {
    const created: Blob[] = [];
    const names: string[] = [];
    vi.stubGlobal("URL", Object.assign(URL, { createObjectURL: (b: Blob) => (created.push(b), "blob:doc"), revokeObjectURL: () => {} }));
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    expect(await exportMarkdownToDocx("正文", "")).toBe(true);
    expect(names).toEqual(["报告.docx"]);
    expect(created[0].type).toBe("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  });
});
