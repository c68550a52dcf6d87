// Code highlighting by the fence's language. A grammar is set up the first time
// a block in its language is shown (setting up all of them costs tens of
// milliseconds, most of it in grammars nobody asked for); a language named by an
// alias sets up the whole common set, as the grammars alone know their aliases.
import { common, createLowlight } from "lowlight";
import { toText } from "hast-util-to-text";
import type { Node } from "./mathCache";

/** Languages that highlight parts of their text with another common grammar (markup in script, script in markup…). */
export const EMBEDDED_LANGUAGES: Readonly<Record<string, readonly string[]>> = {
  javascript: ["xml", "css", "graphql"],
  markdown: ["xml"],
  "php-template": ["xml", "php"],
  "python-repl": ["python"],
  shell: ["bash"],
  typescript: ["xml", "css", "graphql"],
  xml: ["css", "javascript"],
  yaml: ["ruby"],
};

const lowlight = createLowlight();
let allRegistered = false;

/** Makes the language's grammar ready; false when no common grammar has that name or alias. */
function prepareLanguage(name: string): boolean {
  if (lowlight.registered(name)) return true;
  if (allRegistered) return false;
  if (!Object.hasOwn(common, name)) {
    lowlight.register(common);
    allRegistered = true;
    return lowlight.registered(name);
  }
  lowlight.register(name, common[name]);
  for (const embedded of EMBEDDED_LANGUAGES[name] ?? []) prepareLanguage(embedded);
  return true;
}

/** The block's language from its class list: undefined without one, false when marked "no-highlight". */
function blockLanguage(node: Node): string | false | undefined {
  const classes = node.properties?.className;
  if (!Array.isArray(classes)) return undefined;
  let name: string | undefined;
  for (const value of classes.map(String)) {
    if (value === "no-highlight" || value === "nohighlight") return false;
    if (!name && value.startsWith("lang-")) name = value.slice(5);
    if (!name && value.startsWith("language-")) name = value.slice(9);
  }
  return name;
}

function highlightBlock(code: Node) {
  const language = blockLanguage(code);
  if (!language) return;
  const classes = code.properties!.className as unknown[];
  if (!classes.includes("hljs")) classes.unshift("hljs");
  if (!prepareLanguage(language)) return;
  const result = lowlight.highlight(language, toText(code as never, { whitespace: "pre" }));
  if (result.children.length > 0) code.children = result.children as Node[];
}

/** Highlights every fenced block (pre > code) whose fence names a language; other blocks stay plain. */
export function highlightCode(tree: Node) {
  for (const child of tree.children ?? []) {
    if (child.type === "element" && child.tagName === "code" && tree.type === "element" && tree.tagName === "pre") {
      highlightBlock(child);
    } else {
      highlightCode(child);
    }
  }
}
