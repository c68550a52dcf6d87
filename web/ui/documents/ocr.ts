// PDFs and pictures are read by the backend's document-parse service (text
// layer, OCR where there is none). HEIC pictures are turned into JPEG first.

/**
 * The backend request function (the account layer's `backendRequest`): base
 * address + path, bearer token when signed in, the {code, message, data}
 * envelope; yields `data`, fails with an error carrying `status` and `message`.
 */
export type BackendRequest = (
  path: string,
  options?: { method?: string; headers?: Record<string, string>; body?: string | null },
  authenticated?: boolean,
) => Promise<unknown>;

export const DOCUMENT_PARSE_PATH = "/document/parse";
export const READ_FAILED_TEXT = "文件读取失败";
export const HEIC_FAILED_TEXT = "HEIC 图片转换失败，请先另存为 JPG/PNG 后上传：";

export type HeicConverter = (file: Blob) => Promise<Blob>;

export function isHeicPicture(file: { name: string; type: string }): boolean {
  const type = (file.type ?? "").toLowerCase();
  return type.includes("heic") || type.includes("heif") || /\.(heic|heif)$/i.test(file.name ?? "");
}

/** The JPEG conversion kit, loaded on first use. */
export const convertHeicWithKit: HeicConverter = async (file) => {
  const { default: heic2any } = await import("heic2any");
  const out = await heic2any({ blob: file, toType: "image/jpeg", quality: 0.9 });
  return Array.isArray(out) ? out[0] : out;
};

function jpegName(name: string): string {
  const base = name.replace(/\.(heic|heif)$/i, "");
  return (base || "image") + ".jpg";
}

/** A HEIC or HEIF picture as a JPEG file; other files unchanged. */
export async function toUploadablePicture(file: File, convert: HeicConverter = convertHeicWithKit): Promise<File> {
  if (!isHeicPicture(file)) return file;
  try {
    const jpeg = await convert(file);
    return new File([jpeg], jpegName(file.name), { type: "image/jpeg" });
  } catch (e) {
    const cause = e instanceof Error ? e.message : String(e);
    throw new Error(HEIC_FAILED_TEXT + cause);
  }
}

function readWith<T>(file: Blob, start: (reader: FileReader) => void, result: (reader: FileReader) => T): Promise<T> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(result(reader));
    reader.onerror = () => reject(new Error(READ_FAILED_TEXT));
    try {
      start(reader);
    } catch {
      reject(new Error(READ_FAILED_TEXT));
    }
  });
}

export async function readAsDataUrl(file: Blob): Promise<string> {
  if (typeof FileReader !== "undefined") {
    return readWith(file, (r) => r.readAsDataURL(file), (r) => String(r.result ?? ""));
  }
  // Without FileReader (Node tools and tests): Base64 of the bytes.
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    throw new Error(READ_FAILED_TEXT);
  }
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${file.type || "application/octet-stream"};base64,${btoa(binary)}`;
}

/** The bytes of a file (FileReader where Blob.arrayBuffer is missing). */
export function readBytes(file: Blob): Promise<ArrayBuffer> {
  if (typeof file.arrayBuffer === "function") return file.arrayBuffer();
  return readWith(file, (r) => r.readAsArrayBuffer(file), (r) => r.result as ArrayBuffer);
}

/** The error of a failed parse call, with the service's message or the OCR fallback text. */
export function ocrFailure(e: unknown): Error {
  const failed = (status: number) => new Error(`文档 OCR 失败（HTTP ${status}）`);
  const err = e as { status?: unknown; message?: unknown } | undefined;
  if (err && typeof err.status === "number") {
    const status = err.status;
    const message = typeof err.message === "string" ? err.message : "";
    // The request function's own stand-in texts mean the service gave none.
    if (!message || message === `请求失败 (${status})` || (status === 200 && message === "未知错误")) return failed(status);
    return e instanceof Error ? e : new Error(message);
  }
  // A success whose body is not JSON: no envelope, so no code 0.
  if (e instanceof SyntaxError) return failed(200);
  return e instanceof Error ? e : new Error(String(e));
}

/** The text the document-parse service reads from a PDF or a picture (not capped). */
export async function ocrViaBackend(
  file: File,
  request: BackendRequest,
  convert: HeicConverter = convertHeicWithKit,
): Promise<string> {
  const upload = await toUploadablePicture(file, convert);
  const dataUrl = await readAsDataUrl(upload);
  let data: unknown;
  try {
    data = await request(DOCUMENT_PARSE_PATH, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ filename: upload.name, dataUrl }),
    });
  } catch (e) {
    throw ocrFailure(e);
  }
  const text = (data as { text?: unknown } | null | undefined)?.text;
  return typeof text === "string" ? text : "";
}
