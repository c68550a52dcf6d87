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
}
interface ImportMeta {
  readonly env: ImportMetaEnv;
}
