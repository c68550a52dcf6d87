import { useEffect } from "react";
import { useAppConfig } from "../../foundation/config";
import { readStyleVar } from "../../foundation/utils";

function themeColorMeta(scheme: "dark" | "light"): HTMLMetaElement {
  const selector = `meta[name="theme-color"][media*="${scheme}"]`;
  let meta = document.head.querySelector<HTMLMetaElement>(selector);
  if (!meta) {
    meta = document.createElement("meta");
    meta.setAttribute("name", "theme-color");
    meta.setAttribute("media", `(prefers-color-scheme: ${scheme})`);
    document.head.appendChild(meta);
  }
  return meta;
}

/** Puts the configured theme on the page body and the browser's theme colours. */
export function useSwitchTheme(): void {
  const theme = useAppConfig((s) => s.theme);
  useEffect(() => {
    document.body.classList.remove("light", "dark");
    if (theme === "dark") document.body.classList.add("dark");
    else if (theme === "light") document.body.classList.add("light");

    const dark = themeColorMeta("dark");
    const light = themeColorMeta("light");
    if (theme === "auto") {
      dark.setAttribute("content", "#151515");
      light.setAttribute("content", "#fafafa");
    } else {
      const color = readStyleVar("--theme-color");
      dark.setAttribute("content", color);
      light.setAttribute("content", color);
    }
  }, [theme]);
}
