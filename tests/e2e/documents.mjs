// Office files and a scanned PDF made on the spot for attachment journeys:
// .docx and .pptx packages written with the zip command (scripts/setup.sh
// installs it), and a PDF that holds only a picture of text, printed by Chromium.
import { spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const XML = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const escape = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** Zips { "path/in/archive": text } into a package and answers its bytes. */
function zipPackage(entries) {
  const dir = mkdtempSync(path.join(tmpdir(), "veyra-package-"));
  try {
    for (const [name, text] of Object.entries(entries)) {
      mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
      writeFileSync(path.join(dir, name), text);
    }
    // [Content_Types].xml goes first, as Office writes it.
    const names = ["[Content_Types].xml", ...Object.keys(entries).filter((n) => n !== "[Content_Types].xml")];
    const r = spawnSync("zip", ["-X", "-q", "package.zip", ...names], { cwd: dir, encoding: "utf8" });
    if (r.status !== 0) throw new Error(`zip failed: ${r.stderr || r.error}`);
    return readFileSync(path.join(dir, "package.zip"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships";
const OFFICE_DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

/** A Word document with one paragraph per line. */
export function makeDocx(paragraphs) {
  const body = paragraphs.map((p) => `<w:p><w:r><w:t xml:space="preserve">${escape(p)}</w:t></w:r></w:p>`).join("");
  return zipPackage({
    "[Content_Types].xml":
      XML +
      '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
      "</Types>",
    "_rels/.rels": XML + `<Relationships xmlns="${RELS_NS}"><Relationship Id="rId1" Type="${OFFICE_DOC}" Target="word/document.xml"/></Relationships>`,
    "word/document.xml":
      XML +
      '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">' +
      `<w:body>${body}</w:body></w:document>`,
  });
}

/**
 * A slide deck: `slides` maps a slide number (the N of slideN.xml) to its text
 * runs. Entries are written in the order given, so a deck can list slide10
 * before slide2 in the archive.
 */
export function makePptx(slides) {
  const entries = {
    "[Content_Types].xml":
      XML +
      '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>' +
      slides.map(([n]) => `<Override PartName="/ppt/slides/slide${n}.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>`).join("") +
      "</Types>",
    "_rels/.rels": XML + `<Relationships xmlns="${RELS_NS}"><Relationship Id="rId1" Type="${OFFICE_DOC}" Target="ppt/presentation.xml"/></Relationships>`,
    "ppt/presentation.xml":
      XML + '<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"/>',
  };
  for (const [n, runs] of slides) {
    const paragraphs = runs.map((t) => `<a:p><a:r><a:t>${escape(t)}</a:t></a:r></a:p>`).join("");
    entries[`ppt/slides/slide${n}.xml`] =
      XML +
      '<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">' +
      `<p:cSld><p:spTree><p:sp><p:txBody>${paragraphs}</p:txBody></p:sp></p:spTree></p:cSld></p:sld>`;
  }
  return zipPackage(entries);
}

/**
 * A one-page PDF that is only a picture of `lines` (black on white, large
 * print): Chromium draws the text, takes a PNG of it and prints the PNG alone,
 * so the PDF has no text layer and its words can be read only by OCR.
 */
export async function makeScannedPdf(browser, lines) {
  const width = 1000, height = 120 + 110 * lines.length;
  // Twice the pixels: the picture is a 200 dpi scan of the printed page.
  const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: 2 });
  try {
    await page.setContent(
      `<body style="margin:0;background:#fff"><div style="padding:60px 70px;font:64px 'Noto Sans CJK SC',sans-serif;color:#000;line-height:110px">` +
        lines.map((l) => `<div>${escape(l)}</div>`).join("") +
        "</div></body>",
    );
    const picture = await page.screenshot({ type: "png" });
    await page.setContent(
      `<body style="margin:0"><img style="width:${width}px;height:${height}px;display:block" src="data:image/png;base64,${picture.toString("base64")}"></body>`,
    );
    await page.locator("img").evaluate((img) => img.decode());
    return await page.pdf({ width: `${width}px`, height: `${height}px`, printBackground: true, pageRanges: "1" });
  } finally {
    await page.close();
  }
}

/** The PDF's text layer (pdftotext of poppler-utils); empty for a scan. */
export function pdfTextLayer(pdf) {
  const r = spawnSync("pdftotext", ["-", "-"], { input: pdf, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`pdftotext failed: ${r.stderr || r.error}`);
  return r.stdout;
}
