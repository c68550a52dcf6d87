import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { Markdown, MarkdownBlock, SLICE_CHARS } from "./Markdown";
import { convertTexDelimiters, splitBlocks, wrapBareHtml } from "./prepare";
import { MarkdownSettingsProvider, renderSwitches } from "./settings";
import { makeArtifactUploader } from "./artifacts";
import { previewHeight, withMeasureScript } from "./HTMLPreview";
import { strings } from "../../foundation/i18n";

const MORE = strings.NewChat.More;
const COPY = strings.Chat.Actions.Copy;

const F = "```";

afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

function show(content: string, settings?: Parameters<typeof MarkdownSettingsProvider>[0]["value"]) {
  return render(
    <MarkdownSettingsProvider value={settings ?? {}}>
      <Markdown content={content} />
    </MarkdownSettingsProvider>,
  );
}

describe("TeX", () => {
  test.each([
    ["\\[x^2\\]", "display"],
    ["before\n\\[\\frac{a}{b}\\]\nafter", "display"],
    ["let \\(x\\) be", "inline"],
    ["$$\ny\n$$", "display"],
    ["cost $a+b$ yuan", "inline"],
    ["`\\(x\\)` and `\\[y\\]`", "literal"],
    [`${F}\n\\[x\\]\n${F}`, "literal"],
  ])("%s renders as %s", (content, kind) => {
    const { container } = show(content);
    const display = container.querySelector(".katex-display");
    const any = container.querySelector(".katex");
    if (kind === "display") expect(display).not.toBeNull();
    if (kind === "inline") {
      expect(any).not.toBeNull();
      expect(display).toBeNull();
    }
    if (kind === "literal") {
      expect(any).toBeNull();
      expect(container.querySelector("code")!.textContent).toContain("\\");
    }
  });

  test("the same formula inline and displayed, twice over, keeps each form", () => {
    const content = "inline $a^2$ and again $a^2$\n\n$$\na^2\n$$\n\n$$\na^2\n$$";
    for (let round = 0; round < 2; round++) {
      const { container, unmount } = show(content);
      expect(container.querySelectorAll(".katex-display")).toHaveLength(2);
      expect(container.querySelectorAll(".katex")).toHaveLength(4);
      expect(container.querySelectorAll("p .katex")).toHaveLength(2);
      unmount();
    }
  });

  test("a TeX error shows in place and the rest still renders", () => {
    const { container } = show("bad \\(\\frac{\\) end **bold**");
    expect(container.querySelector(".katex-error")).not.toBeNull();
    expect(screen.getByText("bold").tagName).toBe("STRONG");
  });
});

describe("model-written HTML never becomes live", () => {
  const hostile = [
    'Look <img src=x onerror="window.__pwned=1"> here',
    "<script>window.__pwned=2</script>",
    "[click me](javascript:window.__pwned=3)",
    "<javascript:window.__pwned=4>",
    '<a href="javascript:window.__pwned=5" onclick="window.__pwned=6">raw link</a>',
    "![pic](javascript:window.__pwned=7)",
    '<iframe src="https://evil.test"></iframe>',
    '<svg onload="window.__pwned=8"><circle/></svg>',
  ].join("\n\n");

  test("no element, handler, script or navigable link comes out of it", async () => {
    const { container } = show(hostile);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
    expect(container.querySelector("img, script, iframe, svg")).toBeNull();
    for (const el of container.querySelectorAll("*")) {
      for (const attr of el.getAttributeNames()) expect(attr.startsWith("on")).toBe(false);
      expect(el.getAttribute("href") ?? "").not.toMatch(/^\s*javascript:/i);
      expect(el.getAttribute("src") ?? "").not.toMatch(/^\s*javascript:/i);
    }
    expect(screen.queryByRole("link", { name: "click me" })).toBeNull();
    expect(screen.getByText("click me")).toBeInTheDocument();
    // The raw HTML is shown as the text it is.
    expect(container.textContent).toContain('<img src=x onerror="window.__pwned=1">');
    expect(container.textContent).toContain("<script>window.__pwned=2</script>");
  });
});

describe("links", () => {
  test.each([
    ["[clip](https://x.test/clip.mp4)", "video"],
    ["[song](https://x.test/song.mp3)", "audio"],
    ["[设置](/#/settings)", "same window"],
    ["[site](https://x.test/page)", "new window"],
    ["https://x.test/auto", "new window"],
  ])("%s opens as %s", (content, kind) => {
    const { container } = show(content);
    if (kind === "video") {
      const video = container.querySelector("video")!;
      expect(video).toHaveAttribute("src", "https://x.test/clip.mp4");
      expect(video).toHaveAttribute("controls");
      expect(video).toHaveAttribute("width", "99.9%");
    } else if (kind === "audio") {
      const audio = container.querySelector("figure audio")!;
      expect(audio).toHaveAttribute("src", "https://x.test/song.mp3");
      expect(audio).toHaveAttribute("controls");
    } else {
      const link = screen.getByRole("link");
      if (kind === "same window") {
        expect(link).toHaveAttribute("href", "/#/settings");
        expect(link).not.toHaveAttribute("target");
      } else {
        expect(link).toHaveAttribute("target", "_blank");
        expect(link).toHaveAttribute("rel", "noopener noreferrer");
      }
    }
  });
});

describe("code blocks", () => {
  // jsdom lays nothing out: a code element is as tall as its text is long.
  function stubHeights() {
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.tagName === "CODE" ? (this.textContent ?? "").length : 0;
    });
  }
  const block = (chars: number) => `${F}python\n${"x".repeat(chars - 1)}\n${F}`;

  test.each([
    [401, {}, true],
    [400, {}, false],
    [401, renderSwitches({ enableArtifacts: true, enableCodeFold: true }, { enableCodeFold: false }), false],
    [401, renderSwitches({ enableArtifacts: true, enableCodeFold: false }, {}), false],
  ])("a %i-pixel block with %o starts folded: %s", (height, settings, folded) => {
    stubHeights();
    const { container } = show(block(height), { enableCodeFold: true, ...settings });
    const code = container.querySelector("pre code")!;
    const more = screen.queryByRole("button", { name: MORE });
    if (!folded) {
      expect(more).toBeNull();
      expect(code.className).not.toMatch(/folded/);
      return;
    }
    expect(code.className).toMatch(/folded/);
    fireEvent.click(more!);
    expect(screen.queryByRole("button", { name: MORE })).toBeNull();
    expect(code.className).not.toMatch(/folded/);
  });

  test("an expanded block stays expanded while the answer keeps streaming", () => {
    stubHeights();
    const first = block(500) + "\n\nmore";
    const { container, rerender } = show(first, { enableCodeFold: true });
    fireEvent.click(screen.getByRole("button", { name: MORE }));
    const code = container.querySelector("pre code");
    rerender(
      <MarkdownSettingsProvider value={{ enableCodeFold: true }}>
        <Markdown content={first + " text\n\nand a new paragraph"} />
      </MarkdownSettingsProvider>,
    );
    expect(container.querySelector("pre code")).toBe(code);
    expect(screen.queryByRole("button", { name: MORE })).toBeNull();
  });

  test.each([
    ["", true],
    ["text", true],
    ["latex", true],
    ["python", false],
  ])("language %j wraps: %s", (language, wraps) => {
    const { container } = show(`${F}${language}\nsome code\n${F}`);
    expect(container.querySelector("pre code")!.className.includes("wrap")).toBe(wraps);
  });

  test("highlighting follows the fence's language only, and an unknown language stays plain", () => {
    const { container } = show(`${F}python\ndef f(): pass\n${F}\n\n${F}\ndef g(): pass\n${F}\n\n${F}nosuchlang\nx = 1\n${F}`);
    const codes = container.querySelectorAll("pre code");
    expect(codes[0].querySelector(".hljs-keyword")).not.toBeNull();
    expect(codes[1].querySelector("span")).toBeNull();
    expect(codes[2].textContent).toBe("x = 1\n");
  });

  test("the copy button copies the code's text", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    show(`${F}js\nconst a = 1;\n${F}`);
    fireEvent.click(screen.getByRole("button", { name: COPY }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("const a = 1;\n"));
    expect(document.querySelector(".copy-code-button")).not.toBeNull();
  });
});

describe("diagrams", () => {
  test("a Mermaid block with a syntax error keeps its code and shows the error", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const source = "graph TD\n  A[start] --> (((";
    const { container } = show(`${F}mermaid\n${source}\n${F}\n\nafter`);
    const alert = await screen.findByRole("alert", {}, { timeout: 15000 });
    expect(alert).toHaveTextContent("Mermaid 图表有误");
    expect(container.querySelector("pre code")!.textContent).toBe(source + "\n");
    expect(screen.getByText("after")).toBeInTheDocument();
    expect(log.mock.calls.some(([line]) => String(line).startsWith("[Mermaid] "))).toBe(true);
  }, 20000);
});

describe("HTML previews", () => {
  const page = "<!DOCTYPE html>\n<html><head><title>T</title></head><body><h1>Hi</h1></body></html>";

  test("a bare HTML reply becomes an html block with a sandboxed preview", async () => {
    const { container } = show(page, { enableArtifacts: true });
    expect(container.querySelector("pre code.language-html")).not.toBeNull();
    const frame = await waitFor(() => {
      const f = container.querySelector("iframe");
      expect(f).not.toBeNull();
      return f!;
    });
    expect(frame.getAttribute("sandbox")).toBe("allow-forms allow-modals allow-scripts");
    expect(frame.getAttribute("sandbox")).not.toMatch(/same-origin|top-navigation|popups/);
    expect(frame.getAttribute("srcdoc")!.startsWith("<!DOCTYPE html>")).toBe(true);
    expect(screen.getByRole("button", { name: "分享页面" })).toBeInTheDocument();
  });

  test("a reply that already holds a fenced block is not rewritten", async () => {
    const { container } = show(`${F}js\n1\n${F}\n\n${page}`, { enableArtifacts: true });
    expect(container.querySelectorAll("pre")).toHaveLength(1);
    expect(container.textContent).toContain("<!DOCTYPE html>");
  });

  test("with artifacts off for the mask there is no preview", async () => {
    const { container } = show(page, renderSwitches({ enableArtifacts: true, enableCodeFold: true }, { enableArtifacts: false }));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 700));
    });
    expect(container.querySelector("pre code.language-html")).not.toBeNull();
    expect(container.querySelector("iframe")).toBeNull();
  });

  test.each([
    ["<!DOCTYPE html><p>x</p>", /^<!DOCTYPE html><script>/],
    ["<!doctype html>\n<p>x</p>", /^<!doctype html><script>/],
    ["<p>no doctype</p>", /^<script>[\s\S]*<\/script><p>no doctype<\/p>$/],
  ])("the measuring script goes into %j at the right place", (code, expected) => {
    expect(withMeasureScript(code, "abc")).toMatch(expected);
  });

  test.each([
    [{ measured: 100 }, 600],
    [{ measured: 100, height: 300 }, 300],
    [{ measured: 100, autoHeight: true }, 140],
    [{ measured: 900, autoHeight: true }, 600],
    [{ measured: 900, autoHeight: true, height: 700 }, 700],
    [{ measured: 10, autoHeight: true, height: "100%" }, "100%"],
  ])("height for %o is %s", (options, expected) => {
    expect(previewHeight(options)).toBe(expected);
  });
});

describe("sharing an artifact", () => {
  let server: Server;
  let url: string;
  const stored = new Map<string, string>();

  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        if (req.method === "POST") {
          if (req.headers.authorization !== "Bearer good") {
            res.writeHead(401).end();
            return;
          }
          const id = "art" + (stored.size + 1);
          stored.set(id, body);
          res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ id }));
          return;
        }
        res.writeHead(404).end();
      });
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api/artifacts`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  const page = "<!DOCTYPE html><html><body>shared</body></html>";

  test.each([
    ["a signed-in user", "good", true],
    ["a visitor", undefined, false],
  ])("%s shares: dialog shown %s", async (_who, token, ok) => {
    const upload = makeArtifactUploader({ url, getToken: () => token });
    show(page, { enableArtifacts: true, uploadArtifact: upload });
    const share = await screen.findByRole("button", { name: "分享页面" }, { timeout: 3000 });
    fireEvent.click(share);
    if (ok) {
      const dialog = await screen.findByRole("dialog");
      expect(dialog).toHaveTextContent("分享页面");
      const [id, html] = [...stored.entries()].at(-1)!;
      expect(html).toContain("shared");
      expect(screen.getByRole("link", { name: `${location.origin}#/artifacts/${id}` })).toHaveAttribute("target", "_blank");
      expect(screen.getByRole("button", { name: "下载文件" })).toBeInTheDocument();
      fireEvent.click(screen.getByRole("button", { name: "复制" }));
      expect(screen.queryByRole("dialog")).toBeNull();
    } else {
      vi.spyOn(console, "error").mockImplementation(() => {});
      expect(await screen.findByText("分享失败")).toBeInTheDocument();
      expect(screen.queryByRole("dialog")).toBeNull();
    }
  });
});

describe("block-wise rendering", () => {
  const docs = [
    "# Title\n\nPara one\nline two\n\n- a\n- b\n\n  continued\n\n1. x\n\n2. y\n\nEnd",
    `Text\n\n${F}ts\nconst a = 1;\n\nconst b = 2;\n${F}\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quote\n\n> more`,
    "Math\n\n$$\na\n\nb\n$$\n\nafter \\(x\\)\n\n## Heading\n\n\\[\ny\n\\]\n\ntext",
    "<!--\n\nhidden\n-->\n\n***\n\nSetext\n===\n\n    indented code\n\nlast",
  ];

  const normalise = (html: string) => html.replace(/\s+</g, "<").trim();

  test.each(docs.map((d, i) => [i, d]))("document %i renders the same as one piece", (_i, doc) => {
    const prepared = splitBlocks(wrapBareHtml(convertTexDelimiters(doc as string)));
    expect(prepared.length).toBeGreaterThan(2);
    const whole = render(<MarkdownBlock source={prepared.join("")} />).container.innerHTML;
    document.body.innerHTML = "";
    const split = render(
      <>
        {prepared.map((b, i) => (
          <MarkdownBlock key={i} source={b} />
        ))}
      </>,
    ).container.innerHTML;
    expect(normalise(split)).toBe(normalise(whole));
  });
});

describe("long texts", () => {
  // Sections of a hundred-odd characters: heading, paragraph, list.
  const section = (i: number) => `## Part ${i}\n\nParagraph ${i} with **bold** text.\n\n- item ${i}a\n- item ${i}b`;
  const longText = (chars: number, from = 0) => {
    const parts: string[] = [];
    for (let i = from, n = 0; n < chars; i++) n += parts[parts.push(section(i)) - 1].length + 2;
    return parts.join("\n\n");
  };
  const headings = (c: Element) => [...c.querySelectorAll("h2")].map((h) => h.textContent);
  const busy = (c: Element) => c.querySelector('[aria-busy="true"]');

  // Rendered outside act(), which would finish every pending update before returning.
  const roots: Root[] = [];
  beforeEach(() => void ((globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false));
  afterEach(() => {
    roots.splice(0).forEach((r) => r.unmount());
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  });
  function mount() {
    const div = document.body.appendChild(document.createElement("div"));
    const root = createRoot(div);
    roots.push(root);
    return { div, show: (content: string) => flushSync(() => root.render(<Markdown content={content} />)) };
  }

  test("a text of several slices opens with its first slice, then shows every block in order, as one piece would", async () => {
    const text = longText(SLICE_CHARS * 2.2);
    const { div, show: showNow } = mount();
    showNow(text);
    const first = headings(div);
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThan(text.split("## ").length - 1);
    expect(busy(div)).not.toBeNull();
    await waitFor(() => expect(busy(div)).toBeNull(), { timeout: 30_000 });
    const whole = document.createElement("div");
    flushSync(() => createRoot(whole).render(<MarkdownBlock source={text} />));
    expect(headings(div)).toEqual(headings(whole));
    expect(div.querySelectorAll("li").length).toBe(whole.querySelectorAll("li").length);
  }, 60_000);

  test("a text shown whole is shown whole at once by a new view of it, also when it has grown", async () => {
    const text = "Finished reply\n\n" + longText(SLICE_CHARS * 1.5, 500);
    const first = mount();
    first.show(text);
    await waitFor(() => expect(busy(first.div)).toBeNull(), { timeout: 30_000 });
    for (const again of [text, text + "\n\nand a last line"]) {
      const div = document.body.appendChild(document.createElement("div"));
      const other = createRoot(div);
      flushSync(() => other.render(<Markdown content={again} />));
      expect(busy(div)).toBeNull();
      expect(headings(div)).toEqual(headings(first.div));
      other.unmount();
    }
    const unrelated = mount();
    unrelated.show("Another reply\n\n" + longText(SLICE_CHARS * 1.5, 500));
    expect(busy(unrelated.div)).not.toBeNull();
  }, 60_000);

  test("once shown whole, a streamed answer that grows past a slice shows the new piece at once", () => {
    const { div, show: showNow } = mount();
    const start = "Start of the answer";
    showNow(start);
    const grown = start + "\n\n" + longText(SLICE_CHARS * 1.5);
    showNow(grown);
    expect(busy(div)).toBeNull();
    expect(headings(div).at(-1)).toBe(grown.slice(grown.lastIndexOf("## ") + 3).split("\n")[0]);
  });
});
