// TeX typesetting with a cache: a streamed answer re-parses its last piece on
// every chunk, and its formulas are the same as a moment ago, so each formula
// is typeset once and its result reused.
import rehypeKatex from "rehype-katex";

/** A node of the HTML tree as the transforms here see it. */
export type Node = {
  type: string;
  value?: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: Node[];
};

const CACHE_LIMIT = 2000;

function classesOf(node: Node): string[] {
  const value = node.properties?.className;
  return Array.isArray(value) ? value.map(String) : [];
}

function textOf(node: Node): string {
  if (node.type === "text") return node.value ?? "";
  return (node.children ?? []).map(textOf).join("");
}

function isMath(node: Node): boolean {
  if (node.type !== "element" || node.tagName !== "code") return false;
  const classes = classesOf(node);
  return classes.includes("language-math") || classes.includes("math-display") || classes.includes("math-inline");
}

/** A rehype transform that typesets math like rehype-katex with the given options, reusing earlier results. */
export function makeCachedMath(options: Parameters<typeof rehypeKatex>[0]) {
  const typeset = rehypeKatex(options);
  const cache = new Map<string, Node[]>();

  const render = (scope: Node, file: Parameters<typeof typeset>[1]): Node[] => {
    const code = isMath(scope) ? scope : scope.children!.find(isMath)!;
    const key = `${scope.tagName}\u0000${classesOf(code).join(" ")}\u0000${textOf(scope)}`;
    let result = cache.get(key);
    if (!result) {
      const root = { type: "root", children: [structuredClone(scope)] };
      typeset(root as never, file);
      result = root.children as Node[];
      if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value!);
      cache.set(key, result);
    }
    return structuredClone(result);
  };

  const walk = (parent: Node, file: Parameters<typeof typeset>[1]) => {
    const children = parent.children;
    if (!children) return;
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type !== "element") continue;
      const mathChild = child.tagName === "pre" ? child.children?.find((c) => isMath(c)) : undefined;
      if (isMath(child) || mathChild) {
        const replacement = render(child, file);
        children.splice(i, 1, ...replacement);
        i += replacement.length - 1;
        continue;
      }
      walk(child, file);
    }
  };

  return (tree: Node, file: Parameters<typeof typeset>[1]) => {
    walk(tree, file);
  };
}


