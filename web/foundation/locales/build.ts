// Whether this page belongs to the desktop build. The build writes its
// information as JSON into the head's meta element named "config"; a missing
// or unreadable element means an ordinary web build.
export function isDesktopBuild(): boolean {
  try {
    if (typeof document === "undefined") return false;
    const meta = document.querySelector('meta[name="config"]');
    const info = JSON.parse(meta?.getAttribute("content") || "{}") as { isApp?: unknown };
    return !!info?.isApp;
  } catch {
    return false;
  }
}
