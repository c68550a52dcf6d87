// Markdown written out as a Word document for the export dialog: headings,
// paragraphs, bold / italic / struck text, inline and block code, quotations,
// bullet and numbered lists (nested), tables and rules, in the house style
// (宋体 12 pt, 1.6 line height, one-inch margins, portrait).
import type * as Docx from "docx";
import type { PhrasingContent, RootContent, Table as MdTable } from "mdast";
import { getHostBridge } from "../../foundation/host";

type Kit = typeof Docx;
type Block = Docx.Paragraph | Docx.Table;
type Inline = Docx.TextRun | Docx.ExternalHyperlink;

interface Marks {
  bold?: boolean;
  italics?: boolean;
  strike?: boolean;
  code?: boolean;
}

const pt = (n: number) => Math.round(n * 20); // twips
const halfPt = (n: number) => n * 2; // run sizes
const BODY_FONT = { ascii: "SimSun", hAnsi: "SimSun", eastAsia: "宋体", cs: "Arial" };
const CODE_FONT = "Consolas";
const CODE_FILL = "F4F4F4";
const LIST_INDENT = pt(20);
const BULLETS = ["•", "◦", "▪"];
export const PAGE_MARGIN_TWIPS = 1440;

function parseMarkdown(markdown: string, md: {
  fromMarkdown: typeof import("mdast-util-from-markdown").fromMarkdown;
  gfm: typeof import("micromark-extension-gfm").gfm;
  gfmFromMarkdown: typeof import("mdast-util-gfm").gfmFromMarkdown;
}) {
  return md.fromMarkdown(markdown, { extensions: [md.gfm()], mdastExtensions: [md.gfmFromMarkdown()] });
}

class Writer {
  private orderedLists = 0;
  constructor(private kit: Kit) {}

  /** Instances of the numbered list, so every list counts from 1. */
  nextOrderedInstance(): number {
    return ++this.orderedLists;
  }

  inlines(nodes: PhrasingContent[], marks: Marks = {}): Inline[] {
    const out: Inline[] = [];
    for (const node of nodes) out.push(...this.inline(node, marks));
    return out;
  }

  run(text: string, marks: Marks, extra: Partial<Docx.IRunOptions> = {}): Docx.TextRun {
    return new this.kit.TextRun({
      text,
      bold: marks.bold,
      italics: marks.italics,
      strike: marks.strike,
      ...(marks.code
        ? { font: CODE_FONT, shading: { type: this.kit.ShadingType.CLEAR, color: "auto", fill: CODE_FILL } }
        : {}),
      ...extra,
    });
  }

  inline(node: PhrasingContent, marks: Marks): Inline[] {
    switch (node.type) {
      case "text":
        return [this.run(node.value, marks)];
      case "strong":
        return this.inlines(node.children, { ...marks, bold: true });
      case "emphasis":
        return this.inlines(node.children, { ...marks, italics: true });
      case "delete":
        return this.inlines(node.children, { ...marks, strike: true });
      case "inlineCode":
        return [this.run(node.value, { ...marks, code: true })];
      case "break":
        return [new this.kit.TextRun({ break: 1 })];
      case "html":
        // Raw HTML stays text.
        return [this.run(node.value, marks)];
      case "image":
        return [this.run(`[${node.alt || "图片"}]`, marks)];
      case "link": {
        const children = this.inlines(node.children, marks).filter((c): c is Docx.TextRun => c instanceof this.kit.TextRun);
        if (!/^(https?:|mailto:)/i.test(node.url)) return children;
        return [new this.kit.ExternalHyperlink({ link: node.url, children: children.length ? children : [this.run(node.url, marks)] })];
      }
      default:
        return "children" in node ? this.inlines((node as { children: PhrasingContent[] }).children, marks) : [];
    }
  }

  blocks(nodes: RootContent[], depth = 0): Block[] {
    const out: Block[] = [];
    for (const node of nodes) out.push(...this.block(node, depth));
    return out;
  }

  block(node: RootContent, depth: number): Block[] {
    const { kit } = this;
    switch (node.type) {
      case "heading": {
        const level = [kit.HeadingLevel.HEADING_1, kit.HeadingLevel.HEADING_2, kit.HeadingLevel.HEADING_3][
          Math.min(node.depth, 3) - 1
        ];
        return [new kit.Paragraph({ heading: level, children: this.inlines(node.children) })];
      }
      case "paragraph":
        return [new kit.Paragraph({ children: this.inlines(node.children) })];
      case "code":
        return (node.value.length ? node.value.split("\n") : [""]).map(
          (line, i, all) =>
            new kit.Paragraph({
              style: "CodeBlock",
              spacing: { after: i === all.length - 1 ? pt(8) : 0 },
              children: [new kit.TextRun({ text: line })],
            }),
        );
      case "blockquote":
        // Paragraphs of a quotation take its look: grey left rule, padding, grey text.
        return node.children.flatMap((child) =>
          child.type === "paragraph"
            ? [new kit.Paragraph({ style: "Quote", children: this.inlines(child.children) })]
            : this.block(child, depth),
        );
      case "list": {
        const instance = node.ordered ? this.nextOrderedInstance() : 0;
        const out: Block[] = [];
        for (const [index, item] of node.children.entries()) {
          let first = true;
          // A list keeps 8 pt below it; its items are 4 pt apart.
          const closesList = depth === 0 && index === node.children.length - 1 && item.children.length === 1;
          for (const child of item.children) {
            if (child.type === "list") {
              out.push(...this.block(child, depth + 1));
            } else if (child.type === "paragraph" && first) {
              out.push(
                new kit.Paragraph({
                  numbering: node.ordered
                    ? { reference: "numbered", level: Math.min(depth, 8), instance }
                    : { reference: "bullets", level: Math.min(depth, 8) },
                  spacing: { after: pt(closesList ? 8 : 4) },
                  children: this.inlines(child.children),
                }),
              );
              first = false;
            } else {
              out.push(...this.block(child, depth + 1));
            }
          }
        }
        return out;
      }
      case "table":
        return [this.table(node)];
      case "thematicBreak":
        return [
          new kit.Paragraph({
            border: { bottom: { style: kit.BorderStyle.SINGLE, size: 6, color: "999999", space: 1 } },
            children: [],
          }),
        ];
      case "html":
        return [new kit.Paragraph({ children: [this.run(node.value, {})] })];
      default:
        return "children" in node ? this.blocks((node as { children: RootContent[] }).children, depth) : [];
    }
  }

  table(node: MdTable): Docx.Table {
    const { kit } = this;
    const border = { style: kit.BorderStyle.SINGLE, size: 8, color: "999999" };
    const borders = { top: border, bottom: border, left: border, right: border };
    const align = node.align ?? [];
    const alignment = (a: string | null | undefined) =>
      a === "center" ? kit.AlignmentType.CENTER : a === "right" ? kit.AlignmentType.RIGHT : kit.AlignmentType.LEFT;
    return new kit.Table({
      width: { size: 100, type: kit.WidthType.PERCENTAGE },
      borders: { ...borders, insideHorizontal: border, insideVertical: border },
      rows: node.children.map(
        (row, r) =>
          new kit.TableRow({
            tableHeader: r === 0,
            children: row.children.map(
              (cell, c) =>
                new kit.TableCell({
                  borders,
                  margins: { top: pt(4), bottom: pt(4), left: pt(8), right: pt(8) },
                  shading: r === 0 ? { type: kit.ShadingType.CLEAR, color: "auto", fill: "EEEEEE" } : undefined,
                  children: [
                    new kit.Paragraph({
                      alignment: alignment(align[c]),
                      spacing: { after: 0 },
                      children: this.inlines(cell.children, r === 0 ? { bold: true } : {}),
                    }),
                  ],
                }),
            ),
          }),
      ),
    });
  }
}

function numberingConfig(kit: Kit): Docx.INumberingOptions["config"] {
  const levels = (ordered: boolean) =>
    Array.from({ length: 9 }, (_, level) => ({
      level,
      format: ordered ? kit.LevelFormat.DECIMAL : kit.LevelFormat.BULLET,
      text: ordered ? `%${level + 1}.` : BULLETS[level % BULLETS.length],
      alignment: kit.AlignmentType.LEFT,
      style: { paragraph: { indent: { left: LIST_INDENT * (level + 1), hanging: pt(14) } } },
    }));
  return [
    { reference: "bullets", levels: levels(false) },
    { reference: "numbered", levels: levels(true) },
  ];
}

function headingStyle(id: string, name: string, size: number, before: number, after: number): Docx.IParagraphStyleOptions {
  return {
    id,
    name,
    basedOn: "Normal",
    next: "Normal",
    quickFormat: true,
    run: { size: halfPt(size), bold: true, font: BODY_FONT },
    paragraph: { spacing: { before: pt(before), after: pt(after) } },
  };
}

/** Markdown text as the bytes of a .docx document. */
export async function markdownToDocx(markdown: string): Promise<Uint8Array> {
  const [kit, { fromMarkdown }, { gfm }, { gfmFromMarkdown }] = await Promise.all([
    import("docx"),
    import("mdast-util-from-markdown"),
    import("micromark-extension-gfm"),
    import("mdast-util-gfm"),
  ]);
  const tree = parseMarkdown(markdown, { fromMarkdown, gfm, gfmFromMarkdown });
  const children = new Writer(kit).blocks(tree.children);
  const doc = new kit.Document({
    styles: {
      default: {
        document: {
          run: { font: BODY_FONT, size: halfPt(12) },
          paragraph: { spacing: { after: pt(8), line: 384, lineRule: kit.LineRuleType.AUTO } },
        },
      },
      paragraphStyles: [
        headingStyle("Heading1", "Heading 1", 18, 16, 8),
        headingStyle("Heading2", "Heading 2", 15, 14, 6),
        headingStyle("Heading3", "Heading 3", 13, 12, 5),
        {
          id: "CodeBlock",
          name: "Code Block",
          basedOn: "Normal",
          run: { font: CODE_FONT, size: halfPt(10.5) },
          paragraph: {
            spacing: { after: 0, line: 276, lineRule: kit.LineRuleType.AUTO },
            shading: { type: kit.ShadingType.CLEAR, color: "auto", fill: CODE_FILL },
          },
        },
        {
          id: "Quote",
          name: "Quote",
          basedOn: "Normal",
          run: { color: "555555" },
          paragraph: {
            indent: { left: pt(10) },
            border: { left: { style: kit.BorderStyle.SINGLE, size: 24, color: "CCCCCC", space: 10 } },
          },
        },
      ],
    },
    numbering: { config: numberingConfig(kit) },
    sections: [
      {
        properties: {
          page: {
            size: { orientation: kit.PageOrientation.PORTRAIT },
            margin: { top: PAGE_MARGIN_TWIPS, right: PAGE_MARGIN_TWIPS, bottom: PAGE_MARGIN_TWIPS, left: PAGE_MARGIN_TWIPS },
          },
        },
        children: children.length ? children : [new kit.Paragraph({ children: [] })],
      },
    ],
  });
  return new Uint8Array(await kit.Packer.toArrayBuffer(doc));
}

export function docxFileName(name: string): string {
  const base = name.trim() || "报告";
  return base.toLowerCase().endsWith(".docx") ? base : base + ".docx";
}

const DOCX_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

/**
 * Writes the Markdown as a .docx file: inside the desktop host through its save
 * dialog, elsewhere as a browser download. Resolves false when the user cancels
 * the save dialog.
 */
export async function exportMarkdownToDocx(markdown: string, fileName: string): Promise<boolean> {
  const bytes = await markdownToDocx(markdown);
  const name = docxFileName(fileName);
  const bridge = getHostBridge();
  if (bridge?.dialog && bridge.fs) {
    const path = await bridge.dialog.save({
      defaultPath: name,
      filters: [
        { name: "Word 文档", extensions: ["docx"] },
        { name: "All Files", extensions: ["*"] },
      ],
    });
    if (!path) return false;
    await bridge.fs.writeBinaryFile(path, bytes);
    return true;
  }
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: DOCX_TYPE }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return true;
}
