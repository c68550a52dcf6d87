import { useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from "react";
import { nanoid } from "nanoid";

/**
 * Sandbox of every preview frame. Without "allow-same-origin" the document
 * runs in an opaque origin: it cannot reach the app's window, storage,
 * cookies or host bridge, and it cannot navigate the app.
 */
export const PREVIEW_SANDBOX = "allow-forms allow-modals allow-scripts";

/** Default and maximum height of a preview. */
export const PREVIEW_HEIGHT = 600;

const DOCTYPE = /<!DOCTYPE html>/i;

/** The script that reports the body's height (and the title) to the parent window. */
export function measureScript(frameId: string): string {
  return (
    "<script>(function(){var id=" +
    JSON.stringify(frameId) +
    ";function post(){try{parent.postMessage({id:id,height:document.body?document.body.clientHeight:0,title:document.title},'*')}catch(e){}}" +
    "document.addEventListener('DOMContentLoaded',function(){post();if(window.ResizeObserver&&document.body){new ResizeObserver(post).observe(document.body)}});})();</script>"
  );
}

/** The document with the measuring script: right after the doctype, or before the document. */
export function withMeasureScript(code: string, frameId: string): string {
  const script = measureScript(frameId);
  const match = DOCTYPE.exec(code);
  if (!match) return script + code;
  const end = match.index + match[0].length;
  return code.slice(0, end) + script + code.slice(end);
}

/** Height of the frame: fixed, or measured up to a limit. */
export function previewHeight(options: { height?: number | string; autoHeight?: boolean; measured: number }): number | string {
  if (!options.autoHeight) return options.height ?? PREVIEW_HEIGHT;
  if (typeof options.height === "string") return options.height;
  return Math.min(options.measured + 40, options.height ?? PREVIEW_HEIGHT);
}

export interface HTMLPreviewHandle {
  /** Recreates the frame, running the document again. */
  reload(): void;
}

export interface HTMLPreviewProps {
  code: string;
  height?: number | string;
  autoHeight?: boolean;
  /** Called when the frame has loaded, with the document's title when it reported one. */
  onLoad?: (title?: string) => void;
  ref?: Ref<HTMLPreviewHandle>;
}

/** An HTML document in a sandboxed frame. */
export function HTMLPreview(props: HTMLPreviewProps) {
  const frameRef = useRef<HTMLIFrameElement>(null);
  const [frameId, setFrameId] = useState(() => nanoid());
  const [measured, setMeasured] = useState(0);
  const title = useRef<string | undefined>(undefined);

  const reload = useCallback(() => setFrameId(nanoid()), []);
  useImperativeHandle(props.ref, () => ({ reload }), [reload]);

  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      // Only this frame may report, and only plain values are read.
      if (!frameRef.current || e.source !== frameRef.current.contentWindow) return;
      const data = e.data as { id?: unknown; height?: unknown; title?: unknown } | null;
      if (!data || typeof data !== "object") return;
      if (typeof data.title === "string") title.current = data.title.slice(0, 200);
      if (data.id === frameId && typeof data.height === "number" && Number.isFinite(data.height) && data.height >= 0) {
        setMeasured(data.height);
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [frameId]);

  const srcDoc = useMemo(() => withMeasureScript(props.code, frameId), [props.code, frameId]);
  const height = previewHeight({ height: props.height, autoHeight: props.autoHeight, measured });

  return (
    <iframe
      ref={frameRef}
      key={frameId}
      id={frameId}
      title="HTML"
      sandbox={PREVIEW_SANDBOX}
      referrerPolicy="no-referrer"
      srcDoc={srcDoc}
      onLoad={() => props.onLoad?.(title.current)}
      style={{ width: "100%", height, border: "none", display: "block", background: "#fff" }}
    />
  );
}
