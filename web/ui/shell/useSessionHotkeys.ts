import { useEffect } from "react";
import { useChatStore } from "../../store/chat";

/** Alt or Ctrl with the up or down arrow selects the previous or next conversation, wrapping around. */
export function useSessionHotkeys(): void {
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (!(e.altKey || e.ctrlKey)) return;
      const delta = e.key === "ArrowUp" ? -1 : e.key === "ArrowDown" ? 1 : 0;
      if (!delta) return;
      e.preventDefault();
      useChatStore.getState().nextSession(delta);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
