import { useEffect, useRef, useState, type ReactNode } from "react";
import { ExitFullScreenIcon, FullScreenIcon } from "./icons";

/** A box with a full-screen toggle at its top-right corner. */
export function FullScreenBox(props: { children?: ReactNode; right?: number; top?: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const [full, setFull] = useState(false);

  useEffect(() => {
    const onChange = () => setFull(document.fullscreenElement === ref.current);
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, []);

  const toggle = () => {
    if (document.fullscreenElement) {
      void document.exitFullscreen?.();
    } else {
      void ref.current?.requestFullscreen?.();
    }
  };

  return (
    <div ref={ref} style={{ position: "relative", background: "var(--surface)" }}>
      <button
        type="button"
        aria-label={full ? "exit full screen" : "full screen"}
        onClick={toggle}
        style={{
          position: "absolute",
          right: props.right ?? 10,
          top: props.top ?? 10,
          zIndex: 1,
          display: "flex",
          padding: 6,
          border: "var(--border-in-light)",
          borderRadius: 8,
          background: "var(--surface)",
          color: "var(--text)",
          cursor: "pointer",
        }}
      >
        {full ? <ExitFullScreenIcon /> : <FullScreenIcon />}
      </button>
      {props.children}
    </div>
  );
}
