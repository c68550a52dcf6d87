// Build information carried by the page, and the deployment addresses set at build time.

export interface BuildInfo {
  /** "v" followed by the package version. */
  version?: string;
  /** Last commit time in ms since the epoch, as digits, or "unknown". */
  commitDate?: string;
  /** Last commit hash, or "unknown". */
  commitHash?: string;
  /** "standalone" (default) or "export". */
  buildMode?: string;
  /** True in builds made for the desktop host. */
  isApp?: boolean;
  /** Default input template of new model configurations. */
  template?: string;
}

export const BUILD_META_NAME = "config";

/**
 * Reads the build information from the head's meta element "config".
 * Without the element every field is absent.
 */
export function readBuildInfo(): BuildInfo {
  if (typeof document !== "undefined") {
    const meta = document.head?.querySelector(`meta[name='${BUILD_META_NAME}']`);
    const text = meta?.getAttribute("content") ?? "{}";
    try {
      const parsed = JSON.parse(text || "{}");
      return parsed && typeof parsed === "object" ? (parsed as BuildInfo) : {};
    } catch {
      console.error("[Build] unreadable build information");
      return {};
    }
  }
  const proc = (globalThis as { process?: { versions?: { node?: string }; env?: Record<string, string | undefined> } })
    .process;
  if (proc?.versions?.node) {
    return buildInfoFromEnv(proc.env ?? {}, undefined);
  }
  throw new Error("[Server Config] you are importing a nodejs-only module outside of nodejs");
}

/** The record the build writes, from the build variables and the commit facts. */
export function buildInfoFromEnv(
  env: Record<string, string | undefined>,
  facts?: { packageVersion?: string; commitDate?: string; commitHash?: string },
): BuildInfo {
  const buildMode = env.BUILD_MODE || env.VITE_BUILD_MODE || "standalone";
  const app = env.BUILD_APP ?? env.VITE_BUILD_APP;
  return {
    version: "v" + (facts?.packageVersion ?? env.npm_package_version ?? "0.0.0"),
    commitDate: facts?.commitDate ?? "unknown",
    commitHash: facts?.commitHash ?? "unknown",
    buildMode,
    isApp: !!app,
    template: env.DEFAULT_INPUT_TEMPLATE || "{{input}}",
  };
}

let cached: BuildInfo | undefined;
/** The build information of this page, read once. */
export function getBuildInfo(): BuildInfo {
  if (!cached) cached = readBuildInfo();
  return cached;
}
/** Forgets the cached build information (tests). */
export function resetBuildInfoCache(): void {
  cached = undefined;
}

export const isExportBuild = () => getBuildInfo().buildMode === "export";
export const isAppBuild = () => !!getBuildInfo().isApp;

// ---------------------------------------------------------------------------
// Deployment addresses

const env: Partial<ImportMetaEnv> =
  (typeof import.meta !== "undefined" && (import.meta as ImportMeta).env) || {};

export const DEFAULT_BACKEND_URL = "http://127.0.0.1:8787/api/v1";

function stripSlash(u: string): string {
  return u.replace(/\/+$/, "");
}

/** Base URL of the vendor backend's REST API (origin + "/api/v1"). */
export const BACKEND_BASE_URL: string = stripSlash(env.VITE_BACKEND_URL || DEFAULT_BACKEND_URL);

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return "";
  }
}

/** Origin of the vendor backend. */
export const BACKEND_ORIGIN: string = originOf(BACKEND_BASE_URL);

/** The vendor model gateway behind the DeepSeek provider. */
export const MODEL_GATEWAY_URL: string = stripSlash(env.VITE_MODEL_GATEWAY_URL || BACKEND_ORIGIN + "/api");

/** The ChatGLM entry point on the vendor backend. */
export const CHATGLM_ENTRY_URL: string = stripSlash(env.VITE_CHATGLM_URL || BACKEND_ORIGIN + "/v1");

/** The deployment's key for the ChatGLM entry point (empty when the build has none). */
export const DEPLOYMENT_CHATGLM_API_KEY: string = env.VITE_CHATGLM_API_KEY || "";

/** Origin of the self-update endpoint. */
export const UPDATE_ORIGIN: string = stripSlash(env.VITE_UPDATE_ORIGIN || BACKEND_ORIGIN);
