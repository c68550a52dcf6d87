import { useEffect, useState } from "react";
import { isMobileScreen } from "../../foundation/utils";

/** Window width and height, updated on resize. */
export function useViewportSize(): { width: number; height: number } {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return size;
}

/** True while the window is 600 px wide or less. */
export function useMobileScreen(): boolean {
  const { width } = useViewportSize();
  return isMobileScreen(width);
}
