// The bound on what one attached document puts into a prompt.

/** Extracted Word and PowerPoint text is cut to this many characters. */
export const MAX_DOCUMENT_CHARS = 30000;
export const TRUNCATION_NOTE = `[文档过长，已截取前 ${MAX_DOCUMENT_CHARS} 字]`;

/** Keeps the first MAX_DOCUMENT_CHARS characters and says so. */
export function capDocumentText(text: string): string {
  if (text.length <= MAX_DOCUMENT_CHARS) return text;
  return text.slice(0, MAX_DOCUMENT_CHARS) + "\n\n" + TRUNCATION_NOTE;
}
