// Document attachments: which files are accepted, with which words others are
// refused, and how a chosen file becomes the plain text the model receives.
// The parsers (Word text, zip, HEIC conversion) load on first use.
import { capDocumentText } from "./limits";
import { ocrViaBackend, readBytes, type BackendRequest } from "./ocr";
import { readPowerPoint } from "./pptx";

export type AttachmentKind = "image" | "pdf" | "docx" | "pptx";

export const DOCX_MIME = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
export const PPTX_MIME = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

/** Accepted-types list for file pickers. */
export const ATTACHMENT_ACCEPT =
  ".docx,.pdf,.pptx,.jpg,.jpeg,.png,.webp,.heic,.heif," +
  `${DOCX_MIME},application/pdf,${PPTX_MIME},image/jpeg,image/png,image/webp,image/heic,image/heif`;

export const SUPPORTED_FORMATS_TEXT = "当前支持 Word（.docx）、PDF、PPT（.pptx）和图片（JPG、PNG、WEBP、HEIC）。";
export const LEGACY_FORMAT_TEXT =
  "暂不支持 .doc / .ppt 老格式，请先在 Word 或 WPS 中另存为 .docx / .pptx 后再上传。";

export const EMPTY_WORD_TEXT = "Word 文件未提取到文本，可能为空文档或内容为图片。";

/** What a file needs to be told apart: its name and MIME type. */
export interface NamedFile {
  name: string;
  type: string;
}

const KIND_RULES: Array<{ kind: AttachmentKind; mime: (t: string) => boolean; endings: string[] }> = [
  { kind: "image", mime: (t) => t.startsWith("image/"), endings: [".jpg", ".jpeg", ".png", ".webp", ".heic", ".heif"] },
  { kind: "pdf", mime: (t) => t === "application/pdf", endings: [".pdf"] },
  { kind: "docx", mime: (t) => t === DOCX_MIME, endings: [".docx"] },
  { kind: "pptx", mime: (t) => t === PPTX_MIME, endings: [".pptx"] },
];

export function detectAttachmentKind(file: NamedFile): AttachmentKind | undefined {
  const name = (file.name ?? "").toLowerCase();
  const type = (file.type ?? "").toLowerCase();
  for (const rule of KIND_RULES) {
    if (rule.mime(type) || rule.endings.some((e) => name.endsWith(e))) return rule.kind;
  }
  return undefined;
}

export function isLegacyOfficeFile(file: NamedFile): boolean {
  return /\.(doc|ppt)$/i.test(file.name ?? "");
}

export function unsupportedFileText(file: NamedFile): string {
  return isLegacyOfficeFile(file) ? LEGACY_FORMAT_TEXT : SUPPORTED_FORMATS_TEXT + " 请重新选择文件。";
}

async function readWordText(file: Blob): Promise<string> {
  const mammoth = await import("mammoth");
  const extract = mammoth.extractRawText ?? (mammoth as unknown as { default: typeof mammoth }).default.extractRawText;
  const bytes = await readBytes(file);
  // The browser build reads `arrayBuffer`, the Node build (tests, tools) `buffer`.
  const result = await extract({ arrayBuffer: bytes, buffer: bytes } as never);
  const text = result.value.trim();
  if (!text) throw new Error(EMPTY_WORD_TEXT);
  return capDocumentText(text);
}

/**
 * The plain text of an attached file. Word and PowerPoint files are read in the
 * page; PDFs and pictures (and the pictures of a PowerPoint file without text)
 * go to the backend's document-parse service through `request` — the account
 * layer's `backendRequest`. Fails with an error whose message is for the user.
 */
export async function extractAttachmentText(file: File, request: BackendRequest): Promise<string> {
  const kind = detectAttachmentKind(file);
  switch (kind) {
    case "docx":
      return readWordText(file);
    case "pptx":
      return readPowerPoint(file, (picture) => ocrViaBackend(picture, request));
    case "pdf":
      try {
        return await ocrViaBackend(file, request);
      } catch (e) {
        console.error("[PDF] backend OCR parse failed", e);
        throw e;
      }
    case "image":
      return ocrViaBackend(file, request);
    default:
      throw new Error(unsupportedFileText(file));
  }
}

/** A document attached to a message: its name, kind and extracted text. */
export interface AttachedDocument {
  id: string;
  name: string;
  type: AttachmentKind;
  text: string;
}

/** The current time in milliseconds, a hyphen and a random base-36 text. */
export function newDocumentId(now = Date.now()): string {
  return `${now}-${Math.random().toString(36).slice(2, 10)}`;
}

/**
 * The documents of a picker choice: nothing when any file is unsupported (the
 * error carries that file's refusal text), otherwise every file's text, in order.
 */
export async function readAttachedDocuments(files: File[], request: BackendRequest): Promise<AttachedDocument[]> {
  const refused = files.find((f) => !detectAttachmentKind(f));
  if (refused) throw new Error(unsupportedFileText(refused));
  const out: AttachedDocument[] = [];
  for (const file of files) {
    const text = await extractAttachmentText(file, request);
    out.push({ id: newDocumentId(), name: file.name, type: detectAttachmentKind(file)!, text });
  }
  return out;
}
