// @vitest-environment node
// Attachments that need the document-parse service, against the real backend:
// a PDF with a text layer, a scanned PDF (a picture of text, no text layer) and a
// PowerPoint file whose only content is a picture of text, and a HEIC photo of
// text turned into JPEG by the conversion kit in Chromium. The files are made
// here in headless Chromium; the request function is the account layer's own.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import JSZip from "jszip";
import { chromium, type Browser, type Page } from "playwright-core";
import { rolldown } from "rolldown";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { backendRequest, getBackendBaseUrl, setBackendBaseUrl } from "../../account/request";
import { useUserStore } from "../../account/user";
import { extractAttachmentText } from "./index";
import { PICTURES_BANNER } from "./pptx";

const BACKEND = resolve(process.cwd(), "../build/bin/veyra-backend");
const SLIDE_XML =
  '<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree/></p:cSld></p:sld>';
const PAGE = (body: string) =>
  `<!doctype html><html><head><meta charset="utf-8"><style>body{margin:40px;font:bold 56px/1.4 "DejaVu Sans",sans-serif;color:#000;background:#fff}</style></head><body>${body}</body></html>`;

let backend: ChildProcess | undefined;
let dataDir = "";
let browser: Browser;
let textPdf: Uint8Array;
let scannedPdf: Uint8Array;
let picture: Uint8Array;
let page: Page;

/** A HEIC copy of the picture made by the system's image converter, when it can write HEIC. */
function heicOf(png: Uint8Array): Uint8Array | undefined {
  const pngPath = join(dataDir, "photo.png");
  const heicPath = join(dataDir, "photo.heic");
  writeFileSync(pngPath, png);
  try {
    execFileSync("convert", [pngPath, heicPath], { stdio: "ignore", timeout: 60000 });
    const bytes = readFileSync(heicPath);
    return bytes.subarray(4, 12).toString("latin1") === "ftypheic" ? bytes : undefined;
  } catch {
    return undefined;
  }
}

/** The page gets the upload preparation of the parse path (HEIC → JPEG through the kit). */
async function loadConversionIntoPage(): Promise<void> {
  const entry = join(dataDir, "entry.ts");
  writeFileSync(
    entry,
    `import { toUploadablePicture } from ${JSON.stringify(resolve(process.cwd(), "ui/documents/ocr.ts"))};
(window as any).toUploadable = async (b64: string, name: string, type: string) => {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const out = await toUploadablePicture(new File([bytes], name, { type }));
  const data = new Uint8Array(await out.arrayBuffer());
  let bin = "";
  for (const b of data) bin += String.fromCharCode(b);
  return { name: out.name, type: out.type, b64: btoa(bin) };
};`,
  );
  const bundle = await rolldown({ input: entry, cwd: process.cwd(), platform: "browser", logLevel: "silent" });
  const { output } = await bundle.generate({ format: "iife", codeSplitting: false });
  await page.setContent("<!doctype html><title>conversion</title>");
  await page.addScriptTag({ content: output[0].code });
}

async function startBackend(): Promise<string> {
  dataDir = mkdtempSync(join(tmpdir(), "veyra-documents-"));
  const port = 20000 + Math.floor(Math.random() * 20000);
  let output = "";
  backend = spawn(BACKEND, ["--listen", `127.0.0.1:${port}`, "--data-dir", dataDir], { stdio: ["ignore", "pipe", "pipe"] });
  backend.stdout!.on("data", (d) => (output += d));
  backend.stderr!.on("data", (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${base}/api/v1/health`)).ok) return `${base}/api/v1`;
    } catch {
      /* not up yet */
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("backend did not start:\n" + output);
}

async function signIn(api: string): Promise<void> {
  const res = await fetch(`${api}/auth/register`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ phone: "13800138000", password: "secret-123" }),
  });
  const { data } = await res.json();
  useUserStore.getState().setAuth(data.user, data.accessToken, data.refreshToken, data.expiresIn);
}

beforeAll(async () => {
  if (!existsSync(BACKEND)) return;
  setBackendBaseUrl(await startBackend());
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true });
  page = await browser.newPage({ viewport: { width: 1100, height: 320 } });
  await page.setContent(PAGE("<p>内部审计报告 第三季度</p>"));
  textPdf = await page.pdf({ format: "A4" });
  await page.setContent(PAGE("<p>VEYRA AUDIT 2026</p>"));
  picture = await page.screenshot({ type: "png" });
  const src = "data:image/png;base64," + Buffer.from(picture).toString("base64");
  await page.setContent(`<!doctype html><body style="margin:0"><img src="${src}" style="width:100%"></body>`);
  scannedPdf = await page.pdf({ format: "A4" });
}, 60000);

afterAll(async () => {
  await browser?.close();
  backend?.kill("SIGTERM");
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const normalise = (s: string) => s.replace(/\s+/g, " ").toUpperCase();

describe.skipIf(!existsSync(BACKEND))("the parse service of the real backend", () => {
  it("a signed-out user is told to sign in again", async () => {
    const file = new File([textPdf as BlobPart], "季报.pdf", { type: "application/pdf" });
    await expect(extractAttachmentText(file, backendRequest)).rejects.toThrow("登录已过期，请重新登录");
  });

  it("reads a PDF's text layer, a scanned PDF and a picture-only PowerPoint file", async () => {
    await signIn(getBackendBaseUrl());

    const fromPdf = await extractAttachmentText(new File([textPdf as BlobPart], "季报.pdf", { type: "application/pdf" }), backendRequest);
    expect(fromPdf.replace(/\s+/g, "")).toContain("内部审计报告第三季度");

    const fromScan = await extractAttachmentText(new File([scannedPdf as BlobPart], "扫描件.pdf", { type: "application/pdf" }), backendRequest);
    expect(normalise(fromScan)).toContain("VEYRA AUDIT 2026");

    const zip = new JSZip();
    zip.file("ppt/slides/slide1.xml", SLIDE_XML);
    zip.file("ppt/media/image1.png", picture);
    const deck = new File([(await zip.generateAsync({ type: "uint8array" })) as BlobPart], "汇报.pptx", { type: "" });
    const fromDeck = await extractAttachmentText(deck, backendRequest);
    expect(fromDeck.startsWith(PICTURES_BANNER + "\n\n图片 1\n")).toBe(true);
    expect(normalise(fromDeck)).toContain("VEYRA AUDIT 2026");
  }, 60000);

  it("a HEIC photo is converted to JPEG in the browser and read", async (ctx) => {
    const heic = heicOf(picture);
    if (!heic) return ctx.skip();
    await loadConversionIntoPage();
    const out = await page.evaluate(
      ([b64]) => (window as any).toUploadable(b64, "IMG_0001.HEIC", "image/heic"),
      [Buffer.from(heic).toString("base64")],
    );
    const jpeg = Buffer.from(out.b64, "base64");
    expect([out.name, out.type, jpeg.subarray(0, 3).toString("hex")]).toEqual(["IMG_0001.jpg", "image/jpeg", "ffd8ff"]);
    const text = await extractAttachmentText(new File([jpeg], out.name, { type: out.type }), backendRequest);
    expect(normalise(text)).toContain("VEYRA AUDIT 2026");
  }, 120000);
});
