/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Base URL of the vendor backend's REST API. */
  readonly VITE_BACKEND_URL?: string;
  /** Origin of the self-update endpoint. */
  readonly VITE_UPDATE_ORIGIN?: string;
  /** "standalone" | "export" */
  readonly VITE_BUILD_MODE?: string;
  /** "1" when built for the desktop host. */
  readonly VITE_BUILD_APP?: string;
  /** Vendor model gateway behind the DeepSeek provider (default: backend origin + "/api"). */
  readonly VITE_MODEL_GATEWAY_URL?: string;
  /** ChatGLM entry point (default: backend origin + "/v1"). */
  readonly VITE_CHATGLM_URL?: string;
  /** The deployment's API key for the ChatGLM entry point (default: none). */
  readonly VITE_CHATGLM_API_KEY?: string;
  /** Download server of the installers (default: the update origin). */
  readonly VITE_DOWNLOAD_ORIGIN?: string;
  /** Product website with the download page (default: the update origin). */
  readonly VITE_WEBSITE_ORIGIN?: string;
  /** Filing notice shown in the settings: number, company and link. */
  readonly VITE_FILING_NUMBER?: string;
  readonly VITE_FILING_COMPANY?: string;
  readonly VITE_FILING_URL?: string;
}
interface ImportMeta {
  readonly env: ImportMetaEnv;
}
