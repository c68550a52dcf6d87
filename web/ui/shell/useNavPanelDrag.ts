import { useCallback, useEffect, type PointerEvent as ReactPointerEvent } from "react";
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
  shouldNarrow: boolean;
} {
  const width = useAppConfig((s) => s.sidebarWidth);
  const narrowScreen = useMobileScreen();

  const onDragStart = useCallback((e: ReactPointerEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = useAppConfig.getState().sidebarWidth;
    const pressedAt = Date.now();
    let lastMove = pressedAt;

    const onMove = (ev: PointerEvent) => {
      const now = Date.now();
      if (now - lastMove < MOVE_INTERVAL_MS) return;
      lastMove = now;
      storeWidth(dragWidth(startWidth, startX, ev.clientX));
    };
    const onUp = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      if (Date.now() - pressedAt < CLICK_MS) {
        const current = useAppConfig.getState().sidebarWidth;
        storeWidth(current < MIN_SIDEBAR_WIDTH ? DEFAULT_SIDEBAR_WIDTH : NARROW_SIDEBAR_WIDTH);
      }
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  }, []);

  useEffect(() => {
    // The theme rules declare it on the body as well, so it goes on both.
    const value = sidebarWidthVar(width, narrowScreen);
    document.documentElement.style.setProperty("--sidebar-width", value);
    document.body.style.setProperty("--sidebar-width", value);
  }, [width, narrowScreen]);

  return { onDragStart, shouldNarrow: !narrowScreen && width < MIN_SIDEBAR_WIDTH };
}
