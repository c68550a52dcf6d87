// PowerPoint files: the slide texts and speaker notes, in slide-number order;
// when no slide carries text, the embedded pictures through OCR.
import type JSZip from "jszip";
import { capDocumentText } from "./limits";
import { readBytes } from "./ocr";

export const NO_SLIDES_TEXT = "PPTX 文件中未找到可解析的幻灯片内容";
export const NOTHING_READABLE_TEXT =
  "PPTX 文件中未提取到可编辑文字，也未找到可 OCR 的内嵌图片。可能是复杂图形或加密文件。";
export const PICTURES_BANNER = "[PPTX 未提取到可编辑文字，以下内容来自幻灯片内嵌图片 OCR]";
export const UNREADABLE_ARCHIVE_TEXT = "PPTX 文件无法打开，可能已损坏或加密。";
/** At most this many embedded pictures of one file go to OCR. */
export const MAX_OCR_PICTURES = 12;

const NAMED_REFERENCES: Record<string, string> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
};

function fromCodePoint(n: number): string {
  return Number.isInteger(n) && n >= 0 && n <= 0x10ffff ? String.fromCodePoint(n) : "";
}

/**
 * One text run as plain text: tabs and breaks kept, other markup blanked, and
 * each character reference decoded exactly once ("&amp;lt;" stays "&lt;").
 */
export function decodeTextRun(raw: string): string {
  const text = raw
    .replace(/<a:tab\b[^>]*>/g, "\t")
    .replace(/<(?:a:)?br\b[^>]*>/g, "\n")
    .replace(/<\/(?:a|w):p>/g, "\n")
    .replace(/<[^>]*>/g, " ");
  return text.replace(/&(amp|lt|gt|quot|apos|#x[0-9a-fA-F]+|#\d+);/g, (_m, ref: string) => {
    if (ref in NAMED_REFERENCES) return NAMED_REFERENCES[ref];
    if (ref === "#10" || ref === "#13") return "\n";
    if (ref === "#9") return "\t";
    if (ref.startsWith("#x")) return fromCodePoint(parseInt(ref.slice(2), 16));
    return fromCodePoint(parseInt(ref.slice(1), 10));
  });
}

/** The decoded, trimmed, non-empty contents of every a:t or t element, in document order. */
export function textRuns(xml: string): string[] {
  const runs: string[] = [];
  for (const m of xml.matchAll(/<(a:t|t)(?:\s[^>]*)?>([\s\S]*?)<\/\1>/g)) {
    const run = decodeTextRun(m[2]).trim();
    if (run) runs.push(run);
  }
  return runs;
}

/** Slide entries (ppt/slides/slideN.xml, any case) with their numbers, in numeric order. */
export function slideEntries(names: string[]): Array<{ name: string; n: number }> {
  const out: Array<{ name: string; n: number }> = [];
  for (const name of names) {
    const m = /^ppt\/slides\/slide(\d+)\.xml$/i.exec(name);
    if (m) out.push({ name, n: Number(m[1]) });
  }
  return out.sort((a, b) => a.n - b.n);
}

const PICTURE_MIME: Record<string, string> = { png: "image/png", webp: "image/webp" };

/** The embedded pictures that OCR may read: ppt/media/*.png|jpg|jpeg|webp, the first 12 in archive order. */
export function ocrPictureEntries(names: string[]): Array<{ name: string; ext: string }> {
  const out: Array<{ name: string; ext: string }> = [];
  for (const name of names) {
    const m = /^ppt\/media\/.+\.(png|jpe?g|webp)$/i.exec(name);
    if (m) out.push({ name, ext: m[1].toLowerCase() });
    if (out.length === MAX_OCR_PICTURES) break;
  }
  return out;
}

async function openArchive(file: Blob): Promise<JSZip> {
  const { default: JSZipKit } = await import("jszip");
  const bytes = await readBytes(file);
  try {
    return await JSZipKit.loadAsync(bytes);
  } catch (e) {
    console.error("[PPTX] cannot open the archive", e);
    throw new Error(UNREADABLE_ARCHIVE_TEXT);
  }
}

/**
 * The text of a PowerPoint file: one block per slide with text ("第 p 页", its
 * runs, then "[备注]" and the notes), capped; or, when no slide has text, the
 * OCR text of its embedded pictures through `ocr`.
 */
export async function readPowerPoint(file: Blob, ocr: (picture: File) => Promise<string>): Promise<string> {
  const zip = await openArchive(file);
  const names = Object.keys(zip.files).filter((n) => !zip.files[n].dir);
  const byLowerName = new Map(names.map((n) => [n.toLowerCase(), n]));
  const slides = slideEntries(names);
  if (slides.length === 0) throw new Error(NO_SLIDES_TEXT);

  const blocks: string[] = [];
  for (const [i, slide] of slides.entries()) {
    const lines = textRuns(await zip.file(slide.name)!.async("string"));
    const notesName = byLowerName.get(`ppt/notesslides/notesslide${slide.n}.xml`);
    if (notesName) {
      const notes = textRuns(await zip.file(notesName)!.async("string"));
      if (notes.length > 0) lines.push("[备注]", ...notes);
    }
    if (lines.length > 0) blocks.push(`第 ${i + 1} 页\n` + lines.join("\n"));
  }
  const text = blocks.join("\n\n").trim();
  if (text) return capDocumentText(text);

  const pictureBlocks: string[] = [];
  for (const [i, entry] of ocrPictureEntries(names).entries()) {
    const n = i + 1;
    try {
      const bytes = await zip.file(entry.name)!.async("uint8array");
      const picture = new File([bytes as BlobPart], `ppt-image-${n}.${entry.ext}`, {
        type: PICTURE_MIME[entry.ext] ?? "image/jpeg",
      });
      const read = (await ocr(picture)).trim();
      if (read) pictureBlocks.push(`图片 ${n}\n${read}`);
    } catch (e) {
      console.error("[PPTX] embedded image OCR failed: " + entry.name, e);
    }
  }
  if (pictureBlocks.length > 0) return capDocumentText(PICTURES_BANNER + "\n\n" + pictureBlocks.join("\n\n"));
  throw new Error(NOTHING_READABLE_TEXT);
}
