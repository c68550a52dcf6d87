import { convertTexDelimiters, groupBlocks, inspectCode, linkKind, splitBlocks, wrapBareHtml } from "./prepare";

const F = "```";

describe("convertTexDelimiters", () => {
  test.each([
    ["display on its own line", "a\n\\[x^2\\]\nb", "a\n$$\nx^2\n$$\nb"],
    ["display across lines", "\\[\na+b\n\\]", "$$\na+b\n$$"],
    ["display inside a sentence", "so \\[x\\] holds", "so $$x$$ holds"],
    ["inline", "let \\(x\\) be", "let $x$ be"],
    ["two inline on a line", "\\(a\\) and \\(b\\)", "$a$ and $b$"],
    ["inline never spans lines", "\\(a\nb\\)", "\\(a\nb\\)"],
    ["inline code span untouched", "`\\(x\\)` and `\\[y\\]`", "`\\(x\\)` and `\\[y\\]`"],
    ["fenced block untouched", `${F}tex\n\\[x\\]\n\\(y\\)\n${F}\n\\(z\\)`, `${F}tex\n\\[x\\]\n\\(y\\)\n${F}\n$z$`],
    ["display content may not end with a backslash", "\\[a\\\\]", "\\[a\\\\]"],
    ["indented display keeps its indentation", "- item\n  \\[x\\]", "- item\n  $$\n  x\n  $$"],
  ])("%s", (_name, input, expected) => {
    expect(convertTexDelimiters(input)).toBe(expected);
  });
});

describe("wrapBareHtml", () => {
  const doc = "<!DOCTYPE html>\n<html><body><p>hi</p></body></html>";
  test.each([
    ["a bare document", doc, `\n${F}html\n<!DOCTYPE html>\n<html><body><p>hi</p></body></html>\n${F}\n`],
    ["a language word on the line before is dropped", "html\n" + doc, `\n${F}html\n` + doc.slice(0) + `\n${F}\n`],
    ["a word ending a sentence is kept", "Here it is\n" + doc, `Here it is\n${F}html\n` + doc + `\n${F}\n`],
    ["lower-case doctype", "<!doctype html><html><body></body></html>", `\n${F}html\n<!doctype html><html><body></body></html>\n${F}\n`],
    ["white space between </body> and </html> kept", "<!DOCTYPE html><body></body>\n  </html>\n\nafter", `\n${F}html\n<!DOCTYPE html><body></body>\n  </html>\n${F}\nafter`],
    ["text with a fenced block is left alone", `${F}js\n1\n${F}\n` + doc, `${F}js\n1\n${F}\n` + doc],
    ["no doctype, nothing to do", "plain <b>text</b>", "plain <b>text</b>"],
  ])("%s", (_name, input, expected) => {
    expect(wrapBareHtml(input)).toBe(expected);
  });
});

test.each([
  ["https://x.test/a.mp3", "audio"],
  ["https://x.test/a.WAV", "audio"],
  ["https://x.test/clip.mp4", "video"],
  ["/media/a.webm", "video"],
  ["/#/settings", "in-app"],
  ["/#/Chat", "in-app"],
  ["https://x.test/page", "external"],
  ["https://x.test/a.mp4?x=1", "external"],
])("linkKind(%s) is %s", (href, kind) => {
  expect(linkKind(href)).toBe(kind);
});

test.each([
  ["mermaid", "graph TD; A-->B", { mermaid: "graph TD; A-->B" }],
  ["html", "<p>x</p>", { html: "<p>x</p>" }],
  ["", "<!DOCTYPE html><p>x</p>", { html: "<!DOCTYPE html><p>x</p>" }],
  ["xml", "<?xml version='1.0'?><svg/>", { html: "<?xml version='1.0'?><svg/>" }],
  ["", "<svg viewBox='0 0 1 1'/>", { html: "<svg viewBox='0 0 1 1'/>" }],
  ["js", "const a = '<!DOCTYPE html>'", {}],
])("inspectCode(%s, %s)", (language, text, expected) => {
  expect(inspectCode(language, text)).toEqual(expected);
});

describe("splitBlocks", () => {
  test.each([
    ["paragraphs", "a\n\nb\n\nc", ["a\n\n", "b\n\n", "c"]],
    ["fenced block with blank lines stays whole", `x\n\n${F}\n1\n\n2\n${F}\n\ny`, ["x\n\n", `${F}\n1\n\n2\n${F}\n\n`, "y"]],
    ["unclosed fence keeps the rest", `x\n\n${F}py\na\n\nb`, ["x\n\n", `${F}py\na\n\nb`]],
    ["display math with blank lines stays whole", "$$\na\n\nb\n$$\n\nz", ["$$\na\n\nb\n$$\n\n", "z"]],
    ["loose list stays whole", "1. a\n\n2. b\n\n   more\n\nend", ["1. a\n\n2. b\n\n   more\n\n", "end"]],
    ["quotation continued after a blank line", "> a\n\n> b", ["> a\n\n> b"]],
    ["reference definitions keep one block", "see [x]\n\n[x]: https://x.test", ["see [x]\n\n[x]: https://x.test"]],
    ["html comment across blank lines", "<!--\n\nhidden\n-->\n\nafter", ["<!--\n\nhidden\n-->\n\n", "after"]],
  ])("%s", (_name, input, expected) => {
    const blocks = splitBlocks(input);
    expect(blocks).toEqual(expected);
    expect(blocks.join("")).toBe(input);
  });
});

test.each([
  [["ab", "cd", "ef", "g"], 4, ["abcd", "efg"]],
  [["abcde", "f"], 4, ["abcde", "f"]],
  [["a", "b"], 4, ["ab"]],
  [[""], 4, [""]],
])("groupBlocks(%j, %i) gives %j", (blocks, min, expected) => {
  expect(groupBlocks(blocks, min)).toEqual(expected);
});

test("pieces already cut stay the same while the answer grows", () => {
  const text = Array.from({ length: 200 }, (_, i) => `Paragraph ${i} ` + "字".repeat(i % 40)).join("\n\n");
  let previous: string[] = [];
  for (let end = 100; end <= text.length; end += 97) {
    const pieces = groupBlocks(splitBlocks(text.slice(0, end)), 300);
    expect(pieces.join("")).toBe(text.slice(0, end));
    expect(pieces.slice(0, previous.length - 1)).toEqual(previous.slice(0, -1));
    previous = pieces;
  }
});
