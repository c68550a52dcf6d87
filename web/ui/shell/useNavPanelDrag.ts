import { useCallback, useEffect, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import {
  DEFAULT_SIDEBAR_WIDTH,
  MAX_SIDEBAR_WIDTH,
  MIN_SIDEBAR_WIDTH,
  NARROW_SIDEBAR_WIDTH,
} from "../../foundation/constants";
import { useAppConfig } from "../../foundation/config";
import { useMobileScreen } from "../kit";

/** Moves closer together than this are dropped. */
const MOVE_INTERVAL_MS = 20;
/** A press released sooner than this is a click. */
const CLICK_MS = 300;

function storeWidth(width: number) {
  useAppConfig.getState().update((c) => {
    c.sidebarWidth = width;
  });
}

/** Arrow keys move the edge by this much. */
const KEY_STEP = 20;

function toggleWidth() {
  const current = useAppConfig.getState().sidebarWidth;
  storeWidth(current < MIN_SIDEBAR_WIDTH ? DEFAULT_SIDEBAR_WIDTH : NARROW_SIDEBAR_WIDTH);
}

/** The width a drag ends on: capped at the maximum, narrow below the minimum. */
export function dragWidth(startWidth: number, startX: number, x: number): number {
  const width = Math.min(MAX_SIDEBAR_WIDTH, startWidth + x - startX);
  return width < MIN_SIDEBAR_WIDTH ? NARROW_SIDEBAR_WIDTH : width;
}

/** The sidebar width as the style variable "--sidebar-width" shows it. */
export function sidebarWidthVar(width: number, narrowScreen: boolean): string {
  if (narrowScreen) return "100vw";
  if (width < MIN_SIDEBAR_WIDTH) return `${NARROW_SIDEBAR_WIDTH}px`;
  return `${Math.min(MAX_SIDEBAR_WIDTH, width)}px`;
}

/**
 * Dragging the sidebar's edge changes its width; a short press toggles between
 * narrow and the default width. Publishes the width as "--sidebar-width".
 */
export function useNavPanelDrag(): {
  onDragStart: (e: ReactPointerEvent) => void;
  onDragKey: (e: ReactKeyboardEvent) => void;
  shouldNarrow: boolean;
} {
  const width = useAppConfig((s) => s.sidebarWidth);
  const narrowScreen = useMobileScreen();

  const onDragStart = useCallback((e: ReactPointerEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = useAppConfig.getState().sidebarWidth;
    // Right to left, the edge is on the sidebar's left and widens towards the left.
    const rtl = getComputedStyle(e.currentTarget).direction === "rtl";
    const pressedAt = Date.now();
    let lastMove = pressedAt;

    const onMove = (ev: PointerEvent) => {
      const now = Date.now();
      if (now - lastMove < MOVE_INTERVAL_MS) return;
      lastMove = now;
      storeWidth(dragWidth(startWidth, startX, rtl ? 2 * startX - ev.clientX : ev.clientX));
    };
    const onUp = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      if (Date.now() - pressedAt < CLICK_MS) toggleWidth();
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  }, []);

  // The same edge for the keyboard: Enter or Space toggles, the arrows move it.
  const onDragKey = useCallback((e: ReactKeyboardEvent) => {
    const width = useAppConfig.getState().sidebarWidth;
    const shown = width < MIN_SIDEBAR_WIDTH ? NARROW_SIDEBAR_WIDTH : Math.min(MAX_SIDEBAR_WIDTH, width);
    const rtl = getComputedStyle(e.currentTarget).direction === "rtl";
    const wider = rtl ? "ArrowLeft" : "ArrowRight";
    const narrower = rtl ? "ArrowRight" : "ArrowLeft";
    if (e.key === "Enter" || e.key === " ") toggleWidth();
    else if (e.key === narrower) storeWidth(dragWidth(shown, 0, -KEY_STEP));
    else if (e.key === wider) storeWidth(dragWidth(shown < MIN_SIDEBAR_WIDTH ? MIN_SIDEBAR_WIDTH - KEY_STEP : shown, 0, KEY_STEP));
    else return;
    e.preventDefault();
  }, []);

  useEffect(() => {
    // The theme rules declare it on the body as well, so it goes on both.
    const value = sidebarWidthVar(width, narrowScreen);
    document.documentElement.style.setProperty("--sidebar-width", value);
    document.body.style.setProperty("--sidebar-width", value);
  }, [width, narrowScreen]);

  return { onDragStart, onDragKey, shouldNarrow: !narrowScreen && width < MIN_SIDEBAR_WIDTH };
}
