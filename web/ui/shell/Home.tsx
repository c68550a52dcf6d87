import { useEffect, useState, type ReactNode } from "react";
import { useAccessStore } from "../../foundation/access";
import { getBuildInfo } from "../../foundation/build";
import { languageTag } from "../../foundation/i18n";
import { startAccountSession } from "../../account/session";
import { startAutoSync, stopAutoSync } from "../../account/sync";
import { useUserStore } from "../../account/user";
import { Loading } from "./Loading";
import { getMcpInitializer, getStartupUpdateChecks, type StartupCheck } from "./registry";
import { ScreenErrorGuard } from "./ScreenErrorGuard";
import { useLoadData } from "./useLoadData";
import { useSwitchTheme } from "./useSwitchTheme";

export const UPDATE_CHECK_DELAY_MS = 3000;

/** "--full-height" follows the visual viewport (the window where there is none). */
function useFullHeight(): void {
  useEffect(() => {
    const viewport = window.visualViewport;
    const apply = () => {
      const height = viewport ? viewport.height : window.innerHeight;
      // The theme rules declare it on the body as well, so it goes on both.
      document.documentElement.style.setProperty("--full-height", `${height}px`);
      document.body.style.setProperty("--full-height", `${height}px`);
    };
    apply();
    const target: EventTarget = viewport ?? window;
    target.addEventListener("resize", apply);
    return () => target.removeEventListener("resize", apply);
  }, []);
}

function runCheck(name: string, check: StartupCheck | undefined) {
  if (!check) return;
  Promise.resolve()
    .then(check)
    .catch((e) => console.error(`[Updater] ${name} check failed:`, e));
}

let sessionStarted = false;

/** The start-up work of a page load: configuration, account session, MCP; sync stops when the root goes. */
function useStartup(): void {
  useEffect(() => {
    if (!sessionStarted) {
      sessionStarted = true;
      console.log("[Config] got config from build time", getBuildInfo());
      useAccessStore.getState().fetch();
      Promise.resolve()
        .then(() => startAccountSession())
        .catch((e) => console.error("[Session] start-up failed", e));
      const mcp = getMcpInitializer();
      if (mcp) {
        console.log("[MCP] initializing...");
        mcp()
          .then(() => console.log("[MCP] initialized"))
          .catch((e) => console.error("[MCP] failed to initialize:", e));
      }
    } else if (useUserStore.getState().isLoggedIn()) {
      // Mounted again in the same page (development double mount): only the sync that unmounting stopped.
      startAutoSync();
    }
    return () => stopAutoSync();
  }, []);

  useEffect(() => {
    const checks = getStartupUpdateChecks();
    const timers = [
      setTimeout(() => runCheck("portable", checks.portable), UPDATE_CHECK_DELAY_MS),
      setTimeout(() => runCheck("installed", checks.installed), UPDATE_CHECK_DELAY_MS),
      setTimeout(() => runCheck("android", checks.android), UPDATE_CHECK_DELAY_MS),
    ];
    return () => timers.forEach(clearTimeout);
  }, []);
}

/** The root: theme, language, viewport height and start-up work, then the routed screens under the error guard. */
export function Home(props: { children?: ReactNode }) {
  useSwitchTheme();
  useLoadData();
  useFullHeight();
  useStartup();
  useEffect(() => {
    document.documentElement.lang = languageTag();
  }, []);

  const [rendered, setRendered] = useState(false);
  useEffect(() => setRendered(true), []);
  if (!rendered) {
    return (
      <div style={{ height: "var(--full-height, 100vh)" }}>
        <Loading />
      </div>
    );
  }
  return <ScreenErrorGuard>{props.children}</ScreenErrorGuard>;
}
