// The avatar control of the mask editor: a button that opens the emoji picker
// in a popover beside it (above every dialog); Escape or a click outside closes it.
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import styles from "./Mask.module.css";

const EmojiAvatarPicker = lazy(() => import("./EmojiAvatarPicker"));

const PICKER_WIDTH = 352;
const PICKER_HEIGHT = 400;

export function AvatarPickerButton(props: {
  label: string;
  disabled?: boolean;
  children: ReactNode;
  onPick: (code: string) => void;
}) {
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);

  const open = () => {
    const r = button.current!.getBoundingClientRect();
    const width = Math.min(PICKER_WIDTH, window.innerWidth - 16);
    const left = Math.max(8, Math.min(r.right - width, window.innerWidth - width - 8));
    const below = r.bottom + 6;
    const top = below + PICKER_HEIGHT <= window.innerHeight - 8 ? below : Math.max(8, r.top - 6 - PICKER_HEIGHT);
    setPlace({ left, top });
  };
  const close = () => {
    setPlace(null);
    button.current?.focus();
  };

  useEffect(() => {
    if (!place) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // The picker closes; the dialog under it stays.
      e.stopImmediatePropagation();
      close();
    };
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!panel.current?.contains(t) && !button.current?.contains(t)) setPlace(null);
    };
    // The popover is placed once: when the page under it scrolls or resizes, it closes.
    const onMove = (e: Event) => {
      if (!(e.target instanceof Node && panel.current?.contains(e.target))) setPlace(null);
    };
    window.addEventListener("keydown", onKey, true);
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("scroll", onMove, true);
    window.addEventListener("resize", onMove);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("scroll", onMove, true);
      window.removeEventListener("resize", onMove);
    };
  }, [place]);

  return (
    <>
      <button
        ref={button}
        type="button"
        className={styles.avatarButton}
        aria-label={props.label}
        aria-haspopup="dialog"
        aria-expanded={!!place}
        disabled={props.disabled}
        onClick={() => (place ? setPlace(null) : open())}
      >
        {props.children}
      </button>
      {place &&
        createPortal(
        <div ref={panel} className={styles.pickerPanel} style={place} role="dialog" aria-label={props.label}>
          <Suspense fallback={<div className={styles.pickerLoading}>正在加载表情…</div>}>
            <EmojiAvatarPicker
              onEmojiClick={(code) => {
                props.onPick(code);
                close();
              }}
            />
          </Suspense>
        </div>,
        // On the page body: focus inside the picker must not scroll the dialog under it.
        document.body,
      )}
    </>
  );
}
