import { useEffect, useRef, useState } from "react";
import type { Mermaid as MermaidApi } from "mermaid";
import { openImageViewer } from "../kit";
import styles from "./markdown.module.css";

let loading: Promise<MermaidApi> | null = null;

/** Loads the diagram kit on first use. */
function loadMermaid(): Promise<MermaidApi> {
  loading ??= import("mermaid").then(({ default: mermaid }) => {
    mermaid.initialize({
      startOnLoad: false,
      // Diagrams come from model output: no scripts, no click handlers, sanitised labels.
      securityLevel: "strict",
      theme: "default",
      suppressErrorRendering: true,
    });
    return mermaid;
  });
  loading.catch(() => {
    loading = null;
  });
  return loading;
}

let sequence = 0;

/** Renders a diagram to SVG text; rejects with the kit's message on a syntax error. */
export async function renderMermaid(code: string): Promise<string> {
  const mermaid = await loadMermaid();
  await mermaid.parse(code);
  const { svg } = await mermaid.render(`veyra-mermaid-${++sequence}`, code);
  return svg;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}

/** One diagram; a diagram that fails shows the kit's error under its code block. */
export function Mermaid(props: { code: string }) {
  const [state, setState] = useState<{ svg?: string; error?: string }>({});
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let alive = true;
    renderMermaid(props.code).then(
      (svg) => alive && setState({ svg }),
      (error) => {
        const message = messageOf(error);
        console.error("[Mermaid] " + message);
        if (alive) setState({ error: message });
      },
    );
    return () => {
      alive = false;
    };
  }, [props.code]);

  if (state.error !== undefined) {
    return (
      <div className={styles.mermaidError} role="alert">
        <div className={styles.mermaidErrorTitle}>Mermaid 图表有误，无法显示</div>
        <pre>{state.error}</pre>
      </div>
    );
  }
  if (state.svg === undefined) return null;

  const view = () => {
    const svg = box.current?.querySelector("svg");
    if (!svg) return;
    const text = new XMLSerializer().serializeToString(svg);
    openImageViewer(URL.createObjectURL(new Blob([text], { type: "image/svg+xml" })));
  };

  return (
    <div
      ref={box}
      className={`${styles.mermaid} no-dark`}
      role="button"
      tabIndex={0}
      aria-label="查看大图"
      onClick={view}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          view();
        }
      }}
      dangerouslySetInnerHTML={{ __html: state.svg }}
    />
  );
}
