// Registration of the service worker that keeps the "/api/cache" file cache.

const LOCAL_HOSTS = ["localhost", "127.0.0.1", "0.0.0.0"];
export const SERVICE_WORKER_URL = "/serviceWorker.js";

/** The worker runs only on ordinary hosts on the default ports. */
export function serviceWorkerAllowed(location: Pick<Location, "hostname" | "port">): boolean {
  if (LOCAL_HOSTS.includes(location.hostname)) return false;
  return location.port === "" || location.port === "80" || location.port === "443";
}

async function unregisterAll(): Promise<void> {
  try {
    const regs = await navigator.serviceWorker.getRegistrations();
    await Promise.all(regs.map((r) => r.unregister()));
  } catch (e) {
    console.error("[ServiceWorker] failed to remove registrations", e);
  }
}

async function register(): Promise<void> {
  try {
    const registration = await navigator.serviceWorker.register(SERVICE_WORKER_URL, { scope: "/" });
    window._SW_ENABLED = true;
    console.log("ServiceWorker registration successful with scope: ", registration.scope);
    registration.addEventListener("updatefound", () => {
      const installing = registration.installing;
      installing?.addEventListener("statechange", () => {
        if (installing.state === "installed") window.location.reload();
      });
    });
  } catch (error) {
    window._SW_ENABLED = false;
    console.error("ServiceWorker registration failed: ", error);
  }
}

/** Registers the worker once the page has loaded (or removes it where it must not run). */
export function registerServiceWorker(): void {
  if (typeof window === "undefined" || typeof navigator === "undefined") return;
  if (!("serviceWorker" in navigator)) {
    window._SW_ENABLED = false;
    return;
  }
  if (!serviceWorkerAllowed(window.location)) {
    window._SW_ENABLED = false;
    void unregisterAll();
    console.log("ServiceWorker disabled in local development.");
    return;
  }
  navigator.serviceWorker.addEventListener("controllerchange", () => window.location.reload());
  if (document.readyState === "complete") void register();
  else window.addEventListener("load", () => void register(), { once: true });
}
