import { render } from "@testing-library/react";
import hljs from "highlight.js/lib/core";
import { common } from "lowlight";
import { MarkdownBlock } from "./Markdown";
import { EMBEDDED_LANGUAGES } from "./highlight";

const F = "```";

/** The other common grammars a grammar hands parts of its text to, read from its definition. */
function embeddedIn(name: string): string[] {
  const found = new Set<string>();
  const seen = new Set<object>();
  const walk = (mode: unknown) => {
    if (!mode || typeof mode !== "object" || seen.has(mode)) return;
    seen.add(mode);
    const m = mode as Record<string, unknown>;
    for (const sub of [m.subLanguage ?? []].flat()) found.add(String(sub));
    for (const key of ["contains", "variants", "starts"]) [m[key]].flat().forEach(walk);
  };
  walk(common[name](hljs));
  return [...found].filter((sub) => sub !== name && Object.hasOwn(common, sub)).sort();
}

test("each common grammar's embedded languages are set up with it", () => {
  for (const name of Object.keys(common)) {
    expect([name, [...(EMBEDDED_LANGUAGES[name] ?? [])].sort()]).toEqual([name, embeddedIn(name)]);
  }
});

// In this order: grammars named by their own names are set up one by one before
// an alias sets up the whole common set.
test.each([
  ["xml", '<p>x</p>\n<script>var a = 1;</script>\n<style>p { color: red }</style>', [".hljs-tag", ".javascript .hljs-keyword", ".css .hljs-attribute"]],
  ["javascript", 'const a = <div className="x" />;', [".hljs-keyword", ".hljs-tag"]],
  ["python", "def f(): pass", [".hljs-keyword"]],
  ["html", "<p>x</p>", [".hljs-tag"]],
  ["py", "def f(): pass", [".hljs-keyword"]],
])("a %s block is highlighted", (language, code, selectors) => {
  const { container } = render(<MarkdownBlock source={`${F}${language}\n${code}\n${F}`} />);
  const block = container.querySelector("pre code")!;
  expect(block.classList.contains("hljs")).toBe(true);
  for (const selector of selectors) expect([selector, block.querySelector(selector)]).toEqual([selector, expect.anything()]);
  expect(block.textContent).toBe(`${code}\n`);
});
