// The Markdown engine: one processor for the page (parser, GFM, TeX, line
// breaks, HTML tree, typesetting, highlighting) that every block reuses, and
// the step from the HTML tree to React elements. Setting a processor up costs
// more than parsing a short block, so it is built once, not per block.
import type { ReactNode } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { unified } from "unified";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkBreaks from "remark-breaks";
import { VFile } from "vfile";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import { defaultUrlTransform } from "react-markdown";
import { highlightCode } from "./highlight";
import { makeCachedMath, type Node } from "./mathCache";

type Transform = (tree: Node, file: VFile) => void;

// Typeset formulas are reused while an answer streams.
const typesetMath = makeCachedMath({ strict: false, errorColor: "var(--danger)" }) as unknown as Transform;

const processor = unified()
  .use(remarkParse)
  .use([remarkMath, remarkGfm, remarkBreaks])
  .use(remarkRehype, { allowDangerousHtml: true })
  .use(() => typesetMath as never)
  .use(() => highlightCode as never)
  .freeze();

/**
 * Raw HTML in the text is shown as text, and every address attribute passes the
 * protocol check (a refused address arrives empty).
 */
function makeSafe(node: Node) {
  const children = node.children;
  if (!children) return;
  for (let i = 0; i < children.length; i++) {
    const child = children[i];
    if (child.type === "raw") {
      children[i] = { type: "text", value: child.value };
      continue;
    }
    if (child.type === "element" && child.properties) {
      for (const key in urlAttributes) {
        if (!Object.hasOwn(urlAttributes, key) || !Object.hasOwn(child.properties, key)) continue;
        const tags = urlAttributes[key];
        if (tags === null || tags.includes(child.tagName!)) {
          child.properties[key] = defaultUrlTransform(String(child.properties[key] || ""));
        }
      }
    }
    makeSafe(child);
  }
}

/** Markdown text as React elements, drawn with the given components. */
export function renderMarkdown(source: string, components: Components): ReactNode {
  const file = new VFile(source);
  const tree = processor.runSync(processor.parse(file), file) as unknown as Node;
  makeSafe(tree);
  return toJsxRuntime(tree as never, {
    Fragment,
    components,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  });
}
