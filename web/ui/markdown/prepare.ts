// Text preparation before Markdown parsing, and the small pure rules the
// renderer applies (languages, links, block splitting for streaming).

const FENCE3 = "```";

/**
 * Rewrites TeX written with backslash delimiters into the dollar syntax the
 * math extension reads. One left-to-right pass; fenced blocks and inline code
 * spans are copied unchanged. "\[…\]" becomes display math ("$$" on lines of
 * their own when the formula stands on its own lines, so it is typeset as a
 * display; inline "$$…$$" otherwise), "\(…\)" on one line becomes "$…$".
 */
export function convertTexDelimiters(text: string): string {
  const pattern = /(```[\s\S]*?```|`[^`\n]*`)|\\\[([\s\S]*?[^\\])\\\]|\\\((.*?)\\\)/g;
  return text.replace(pattern, (match, code: string | undefined, display: string | undefined, inline: string | undefined, offset: number) => {
    if (code !== undefined) return code;
    if (display !== undefined) {
      const lineStart = text.lastIndexOf("\n", offset - 1) + 1;
      const before = text.slice(lineStart, offset);
      const afterEnd = text.indexOf("\n", offset + match.length);
      const after = text.slice(offset + match.length, afterEnd < 0 ? text.length : afterEnd);
      if (/^[ \t]*$/.test(before) && /^[ \t]*$/.test(after)) {
        return `$$\n${before}${display.trim()}\n${before}$$`;
      }
      return `$$${display}$$`;
    }
    return `$${inline}$`;
  });
}

/**
 * Wraps a bare HTML document in a fenced "html" block so it shows as code
 * with a live preview. Text that already holds a fenced block is left alone.
 * A word standing alone on the line before the doctype (a language label such
 * as "html") is dropped; a word that ends a sentence on the same line is kept.
 */
export function wrapBareHtml(text: string): string {
  if (text.includes(FENCE3)) return text;
  const opened = text.replace(/([\w\r\n]*)(<!DOCTYPE html>)/gi, (_m, prefix: string, doctype: string, offset: number) => {
    const standsAlone = offset === 0 || text[offset - 1] === "\n" || text[offset - 1] === "\r";
    const word = /^\w*/.exec(prefix)![0];
    const kept = standsAlone ? "" : word;
    return `${kept}\n${FENCE3}html\n${doctype}`;
  });
  return opened.replace(/<\/body>(\s*)<\/html>[\r\n]*(?![\r\n`])/gi, (_m, space: string) => `</body>${space}</html>\n${FENCE3}\n`);
}

/** Code languages shown wrapped instead of scrolled. */
export const PLAIN_TEXT_LANGUAGES: readonly string[] = ["", "md", "markdown", "text", "txt", "plaintext", "tex", "latex"];

export function isPlainTextLanguage(language: string | undefined): boolean {
  return PLAIN_TEXT_LANGUAGES.includes((language ?? "").toLowerCase());
}

/** The language of a code element from its class list ("language-xxx"). */
export function languageOf(className: unknown): string {
  const names = Array.isArray(className) ? className.map(String) : String(className ?? "").split(/\s+/);
  for (const name of names) {
    if (name.startsWith("language-")) return name.slice("language-".length);
  }
  return "";
}

/** What a code block offers below itself: a diagram source or an HTML document to preview. */
export function inspectCode(language: string, text: string): { mermaid?: string; html?: string } {
  const lang = language.toLowerCase();
  if (lang === "mermaid") return { mermaid: text };
  if (lang === "html") return { html: text };
  const head = text.trimStart().slice(0, 16).toLowerCase();
  if (head.startsWith("<!doctype") || head.startsWith("<svg") || head.startsWith("<?xml")) return { html: text };
  return {};
}

export type LinkKind = "audio" | "video" | "in-app" | "external";

/** How a link is shown: an audio or video player, an in-app route, or a link to a new window. */
export function linkKind(href: string): LinkKind {
  if (/\.(aac|mp3|opus|wav)$/i.test(href)) return "audio";
  if (/\.(3gp|3g2|webm|ogv|mpeg|mp4|avi)$/i.test(href)) return "video";
  if (/^\/#/i.test(href)) return "in-app";
  return "external";
}

// ---------------------------------------------------------------------------
// Block splitting: a streamed answer grows at its end, so the renderer parses
// and highlights each top-level block on its own and keeps the unchanged ones.

const RAW_HTML_BLOCKS: [RegExp, RegExp][] = [
  [/^ {0,3}<(script|pre|style|textarea)(\s|>|$)/i, /<\/(script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

/**
 * Splits Markdown into chunks that parse the same one by one as together.
 * A chunk ends before a line that starts at the left margin after a blank
 * line, outside fenced code, display math and raw HTML blocks, unless that
 * line continues a list or a quotation. Text with reference definitions or
 * footnotes (which refer across blocks) stays in one chunk. The chunks joined
 * give back the text.
 */
export function splitBlocks(text: string): string[] {
  if (/^ {0,3}\[[^\]\n]+\]:/m.test(text)) return [text];
  const lines = text.split("\n");
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: { char: string; length: number } | null = null;
  let math = false;
  let rawEnd: RegExp | null = null;
  let previousBlank = false;

  for (const line of lines) {
    const blank = /^[ \t]*$/.test(line);
    if (!fence && !math && !rawEnd && previousBlank && !blank && current.length > 0) {
      const startsAtMargin = /^[^\s]/.test(line);
      const continues = /^([*+-]|\d{1,9}[.)])([ \t]|$)/.test(line) || line.startsWith(">");
      if (startsAtMargin && !continues) {
        blocks.push(current.join("\n") + "\n");
        current = [];
      }
    }
    current.push(line);
    previousBlank = blank;

    if (fence) {
      const close = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
      if (close && close[1][0] === fence.char && close[1].length >= fence.length) fence = null;
      continue;
    }
    if (math) {
      if (line.trimEnd().endsWith("$$")) math = false;
      continue;
    }
    if (rawEnd) {
      if (rawEnd.test(line)) rawEnd = null;
      continue;
    }
    const open = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (open) {
      fence = { char: open[1][0], length: open[1].length };
      continue;
    }
    const trimmed = line.trim();
    if (trimmed.startsWith("$$") && !trimmed.slice(2).includes("$$")) {
      math = true;
      continue;
    }
    for (const [start, end] of RAW_HTML_BLOCKS) {
      if (start.test(line)) {
        const rest = line.replace(start, "");
        if (!end.test(rest)) rawEnd = end;
        break;
      }
    }
  }
  blocks.push(current.join("\n"));
  return blocks;
}

/**
 * Joins consecutive blocks into pieces of at least `minChars` characters: each
 * piece is parsed on its own, and a parse has a fixed cost, so a long answer
 * is cut into a few dozen pieces rather than thousands. Only the last piece
 * changes while the answer grows.
 */
export function groupBlocks(blocks: string[], minChars = 1500): string[] {
  const pieces: string[] = [];
  let current = "";
  for (const block of blocks) {
    current += block;
    if (current.length >= minChars) {
      pieces.push(current);
      current = "";
    }
  }
  if (current || pieces.length === 0) pieces.push(current);
  return pieces;
}
