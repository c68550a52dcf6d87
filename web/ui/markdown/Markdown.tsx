import {
  createContext,
  memo,
  startTransition,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ComponentProps,
  type MouseEventHandler,
  type ReactNode,
  type RefObject,
} from "react";
import type { Components, ExtraProps } from "react-markdown";
import "katex/dist/katex.min.css";
import { strings } from "../../foundation/i18n";
import { copyText, FullScreenBox, Icons, ToolButton, useViewportSize } from "../kit";
import { ArtifactsShareButton } from "./ArtifactsShareButton";
import { HTMLPreview, PREVIEW_HEIGHT, type HTMLPreviewHandle } from "./HTMLPreview";
import { renderMarkdown } from "./engine";
import { Mermaid } from "./Mermaid";
import {
  convertTexDelimiters,
  groupBlocks,
  inspectCode,
  isPlainTextLanguage,
  languageOf,
  linkKind,
  splitBlocks,
  wrapBareHtml,
} from "./prepare";
import { useMarkdownSettings } from "./settings";
import styles from "./markdown.module.css";

/** Height above which a code block starts folded. */
export const FOLD_HEIGHT = 400;

/** Delay between a code block's last change and looking for a diagram or a document in it. */
export const INSPECT_DELAY_MS = 600;

type HastNode = { type: string; value?: string; tagName?: string; properties?: Record<string, unknown>; children?: HastNode[] };

function hastText(node: HastNode): string {
  if (node.type === "text") return node.value ?? "";
  return (node.children ?? []).map(hastText).join("");
}

function cx(...names: (string | false | null | undefined)[]) {
  return names.filter(Boolean).join(" ");
}

// ---------------------------------------------------------------------------
// Code blocks

const PreContext = createContext<{ text: string; language: string } | null>(null);

/** Live preview of an HTML code block, with share, reload and full screen. */
function ArtifactPreview(props: { code: string }) {
  const preview = useRef<HTMLPreviewHandle>(null);
  const box = useRef<HTMLDivElement>(null);
  const [full, setFull] = useState(false);
  const { height: windowHeight } = useViewportSize();

  useEffect(() => {
    const onChange = () => setFull(!!box.current && !!document.fullscreenElement?.contains(box.current));
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, []);

  return (
    <div className={styles.artifact}>
      <FullScreenBox right={70}>
        <div ref={box}>
          <ArtifactsShareButton getCode={() => props.code} style={{ position: "absolute", right: 20, top: 10 }} />
          <div className={styles.floatingButton} style={{ right: 120, top: 10 }}>
            <ToolButton bordered title="刷新" icon={<Icons.ReloadIcon />} onClick={() => preview.current?.reload()} />
          </div>
          <HTMLPreview
            ref={preview}
            code={props.code}
            autoHeight={!full}
            height={full ? windowHeight : PREVIEW_HEIGHT}
          />
        </div>
      </FullScreenBox>
    </div>
  );
}

/** Every fenced block: a header with the language and a copy button, the code, and what it offers below. */
export function PreCode(props: ComponentProps<"pre"> & ExtraProps) {
  const pre = useRef<HTMLPreElement>(null);
  const settings = useMarkdownSettings();
  const code = props.node?.children.find((c) => c.type === "element" && c.tagName === "code") as HastNode | undefined;
  const language = code ? languageOf(code.properties?.className) : "";
  const text = code ? hastText(code) : "";
  const context = useMemo(() => ({ text, language }), [text, language]);
  const [found, setFound] = useState<{ mermaid?: string; html?: string }>({});
  const [copied, setCopied] = useState(false);

  // A block that is still growing is looked at once it has been still for a moment.
  useEffect(() => {
    const timer = setTimeout(() => setFound(inspectCode(language, text)), INSPECT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [language, text]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    void copyText(pre.current?.querySelector("code")?.textContent ?? "");
    setCopied(true);
  };

  return (
    <>
      <pre ref={pre} className={styles.codeBlock}>
        <div className={styles.codeHeader}>
          <span className={styles.codeLanguage}>{language}</span>
          <button type="button" className={cx("copy-code-button", styles.copyButton)} onClick={copy}>
            {copied ? <Icons.CheckIcon /> : <Icons.CopyIcon />}
            <span>{strings.Chat.Actions.Copy}</span>
          </button>
        </div>
        <PreContext.Provider value={context}>{props.children}</PreContext.Provider>
      </pre>
      {found.mermaid !== undefined && <Mermaid code={found.mermaid} />}
      {found.html !== undefined && settings.enableArtifacts && <ArtifactPreview code={found.html} />}
    </>
  );
}

/** The code element of a block, folded when long; inline code spans stay plain. */
function CodeElement(props: ComponentProps<"code"> & ExtraProps) {
  const block = useContext(PreContext);
  if (!block) return <code className={props.className}>{props.children}</code>;
  return (
    <FoldingCode className={props.className} text={block.text} language={block.language}>
      {props.children}
    </FoldingCode>
  );
}

function FoldingCode(props: { className?: string; text: string; language: string; children?: ReactNode }) {
  const { enableCodeFold } = useMarkdownSettings();
  const ref = useRef<HTMLElement>(null);
  const [tall, setTall] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const folded = enableCodeFold && tall && !expanded;

  // The height is read where the browser has laid the block out already (a resize
  // observation comes after layout and before paint), never during the render's
  // commit, where reading it would force a layout of the whole page. A folded block
  // keeps its size while its text grows: its text is measured again after paint.
  useEffect(() => {
    const code = ref.current!;
    const measure = () => setTall(code.scrollHeight > FOLD_HEIGHT);
    if (typeof ResizeObserver === "undefined") {
      measure();
      return;
    }
    const observer = new ResizeObserver(measure);
    observer.observe(code);
    return () => observer.disconnect();
  }, []);
  const measuredText = useRef(props.text);
  useEffect(() => {
    if (measuredText.current === props.text) return;
    measuredText.current = props.text;
    if (ref.current) setTall(ref.current.scrollHeight > FOLD_HEIGHT);
  }, [props.text]);

  // While folded the newest lines stay in sight.
  useEffect(() => {
    if (folded && ref.current) ref.current.scrollTop = ref.current.scrollHeight;
  }, [folded, props.text]);

  return (
    <>
      <code
        ref={ref}
        className={cx(props.className, styles.code, isPlainTextLanguage(props.language) && styles.wrap, folded && styles.folded)}
      >
        {props.children}
      </code>
      {folded && (
        <div className={styles.foldBar}>
          <button type="button" className={styles.foldButton} onClick={() => setExpanded(true)}>
            {strings.NewChat.More}
          </button>
        </div>
      )}
    </>
  );
}

// ---------------------------------------------------------------------------
// Links and the rest

function scrollToAnchor(href: string) {
  const target = document.getElementById(decodeURIComponent(href.slice(1)));
  target?.scrollIntoView({ behavior: "smooth", block: "center" });
}

function Link(props: ComponentProps<"a"> & ExtraProps) {
  const { node: _node, href, children, ...rest } = props;
  // Addresses with a refused protocol arrive emptied: shown as text, never followed.
  if (!href) return <span className={styles.inertLink}>{children}</span>;
  switch (linkKind(href)) {
    case "audio":
      return (
        <figure className={styles.media}>
          <audio controls src={href} preload="metadata" />
        </figure>
      );
    case "video":
      return <video controls src={href} width="99.9%" preload="metadata" className={styles.media} />;
    case "in-app":
      return (
        <a {...rest} href={href}>
          {children}
        </a>
      );
    default:
      if (href.startsWith("#") && !href.startsWith("#/")) {
        // Footnote and heading anchors scroll within the message; the hash belongs to the router.
        return (
          <a
            {...rest}
            href={href}
            onClick={(e) => {
              e.preventDefault();
              scrollToAnchor(href);
            }}
          >
            {children}
          </a>
        );
      }
      return (
        <a {...rest} href={href} target={rest.target ?? "_blank"} rel="noopener noreferrer">
          {children}
        </a>
      );
  }
}

const components: Components = {
  pre: PreCode,
  code: CodeElement,
  a: Link,
  p: ({ node: _node, ...rest }) => <p dir="auto" {...rest} />,
  table: ({ node: _node, ...rest }) => (
    <div className={styles.tableWrap}>
      <table {...rest} />
    </div>
  ),
  img: ({ node: _node, alt, src, ...rest }) =>
    // A picture whose address was refused shows its description instead.
    src ? <img alt={alt ?? ""} loading="lazy" src={src} {...rest} /> : <span className={styles.inertLink}>{alt}</span>,
};

/** One top-level block; re-parsed only when its own text changes. */
export const MarkdownBlock = memo(function MarkdownBlock(props: { source: string }) {
  return renderMarkdown(props.source, components);
});

/** The prepared text of a message, split into the blocks that are rendered one by one. */
export function prepareBlocks(content: string): string[] {
  return groupBlocks(splitBlocks(wrapBareHtml(convertTexDelimiters(content))));
}

/**
 * Characters of blocks rendered with a message's first frame. A longer text follows
 * in slices as long as what is shown already, up to MAX_SLICE_CHARS (each page update
 * lays out the whole text again, so the slices grow to keep their number small, and
 * stop growing where one update would hold the page too long).
 */
export const SLICE_CHARS = 4_000;
export const MAX_SLICE_CHARS = 8 * SLICE_CHARS;

/** The end of the slice of blocks that starts at `start` (at least one block); Infinity at the last. */
function sliceEnd(blocks: readonly string[], start: number): number {
  let shownChars = 0;
  for (let i = 0; i < start; i++) shownChars += blocks[i].length;
  const budget = Math.min(MAX_SLICE_CHARS, Math.max(SLICE_CHARS, shownChars));
  let end = start;
  let chars = 0;
  while (end < blocks.length && (end === start || chars + blocks[end].length <= budget)) chars += blocks[end++].length;
  return end >= blocks.length ? Infinity : end;
}

// Texts lately shown whole, one per view (a streaming view replaces its own).
// A view made again for such a text — or for the same text grown, as when a
// finished reply's view is replaced — shows it whole at once, as it was.
const shownWhole = new Set<string>();
const SHOWN_WHOLE_LIMIT = 64;

function rememberShownWhole(text: string) {
  if (text.length <= SLICE_CHARS) return;
  shownWhole.delete(text);
  shownWhole.add(text);
  if (shownWhole.size > SHOWN_WHOLE_LIMIT) shownWhole.delete(shownWhole.values().next().value!);
}

function forgetShownWhole(text: string | undefined) {
  if (text !== undefined) shownWhole.delete(text);
}

function wasShownWhole(text: string): boolean {
  if (shownWhole.has(text)) return true;
  for (const earlier of shownWhole) if (text.startsWith(earlier)) return true;
  return false;
}

/**
 * The rendered Markdown of a text; re-renders only when the text changes, and then only the changed blocks.
 * A long text opens with its first slice of blocks; the next slices are added as
 * interruptible updates, so the page answers input while a long answer is laid out.
 * Once every block is shown, a growing text (a streamed answer) shows all of it at once.
 */
export const MarkdownContent = memo(function MarkdownContent(props: { content: string }) {
  const blocks = useMemo(() => prepareBlocks(props.content), [props.content]);
  const [shown, setShown] = useState(() => (wasShownWhole(props.content) ? Infinity : sliceEnd(blocks, 0)));
  const pending = shown < blocks.length;
  useEffect(() => {
    if (!pending) return;
    startTransition(() => setShown((n) => (n < blocks.length ? sliceEnd(blocks, n) : n)));
  }, [pending, shown, blocks]);
  const remembered = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (pending || remembered.current === props.content) return;
    forgetShownWhole(remembered.current);
    rememberShownWhole(props.content);
    remembered.current = props.content;
  }, [pending, props.content]);
  return (
    <>
      {(pending ? blocks.slice(0, shown) : blocks).map((source, i) => (
        <MarkdownBlock key={i} source={source} />
      ))}
      {pending && <div className={styles.pendingBlocks} aria-busy="true" />}
    </>
  );
});

export function LoadingDots() {
  return (
    <span className={styles.loading} role="status" aria-label="加载中">
      <i />
      <i />
      <i />
    </span>
  );
}

export interface MarkdownProps {
  content: string;
  loading?: boolean;
  fontSize?: number;
  fontFamily?: string;
  onContextMenu?: MouseEventHandler<HTMLDivElement>;
  onDoubleClickCapture?: MouseEventHandler<HTMLDivElement>;
  /** Accepted for callers that pass their scroll container; not needed here. */
  parentRef?: RefObject<HTMLElement | null>;
  /** Accepted for callers that ask to show everything at once; rendering is always whole. */
  defaultShow?: boolean;
}

/** A message's text as Markdown, with code, TeX, diagrams and HTML previews. */
export function Markdown(props: MarkdownProps) {
  return (
    <div
      className={cx("markdown-body", styles.markdownBody)}
      style={{ fontSize: `${props.fontSize ?? 14}px`, fontFamily: props.fontFamily || "inherit" }}
      dir="auto"
      onContextMenu={props.onContextMenu}
      onDoubleClickCapture={props.onDoubleClickCapture}
    >
      {props.loading ? (
        <LoadingDots />
      ) : (
        <MarkdownContent content={props.content} />
      )}
    </div>
  );
}
