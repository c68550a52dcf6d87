// The synchronisation settings of an account ("sync", one per account
// namespace): provider, relay, the WebDAV and Redis REST credentials (stored
// sealed), and the stamp of the last synchronisation.

import { StoreName } from "../../foundation/constants";
import { makePersistedStore } from "../../foundation/persist";
import { exportBackup, importBackup } from "./backup";
import { createSyncClient, type SyncClient, type SyncProvider } from "./providers";
import { generalSync } from "./general";
import { pageStores, runBackendSync, type RunSettings } from "./run";

export const SYNC_SETTINGS_VERSION = 1.2;

/** The providers as the settings screen lists them. */
export const SYNC_PROVIDERS: ReadonlyArray<{ value: SyncProvider; label: string }> = [
  { value: "webdav", label: "WebDAV" },
  { value: "upstash", label: "UpStash" },
  { value: "backend", label: "Backend" },
];

/** Credentials stored sealed, like the model-service keys. */
export const SYNC_SECRET_FIELDS = ["webdav.password", "upstash.apiKey", "backend.password"] as const;

export function makeDefaultSyncState() {
  return {
    provider: "webdav" as SyncProvider,
    useProxy: true,
    proxyUrl: "",
    webdav: { endpoint: "", username: "", password: "" },
    upstash: { endpoint: "", username: "ondrel-ai", apiKey: "" },
    backend: { endpoint: "", username: "", password: "" },
    lastSyncTime: 0,
    lastProvider: "",
  };
}

export type SyncSettingsState = ReturnType<typeof makeDefaultSyncState>;

/** Stored settings of an older version brought up to date. */
export function migrateSyncSettings(persisted: unknown, version: number): SyncSettingsState {
  const defaults = makeDefaultSyncState();
  const state = { ...defaults, ...((persisted as Partial<SyncSettingsState>) ?? {}) };
  state.webdav = { ...defaults.webdav, ...state.webdav };
  state.upstash = { ...defaults.upstash, ...state.upstash };
  state.backend = { ...defaults.backend, ...state.backend };
  if (version < 1.1) state.upstash.username = "ondrel-ai";
  if (version < 1.2 && state.proxyUrl === "/api/cors/") state.proxyUrl = "";
  return state;
}

const providerRecord = (s: SyncSettingsState): Record<string, string> =>
  s.provider === "backend" ? s.backend : s.provider === "upstash" ? s.upstash : s.webdav;

export const useSyncSettings = makePersistedStore(
  makeDefaultSyncState(),
  (set, get) => {
    const markSyncTime = (t?: number) => set({ lastSyncTime: t ?? Date.now(), lastProvider: get().provider });
    const getClient = (): SyncClient => {
      const s = get();
      return createSyncClient(s.provider, s, { lastSyncTime: () => get().lastSyncTime || 0, markSyncTime });
    };
    return {
      /** True for the backend; for the others, when every field of the provider's record is filled in. */
      cloudSync(): boolean {
        const s = get();
        if (s.provider === "backend") return true;
        return Object.values(providerRecord(s)).every((v) => typeof v === "string" && v !== "");
      },

      /** Stamps a completed synchronisation (now, when no time is given) by the current provider. */
      markSyncTime,

      /** The client of the current provider, built from the current values. */
      getClient,

      check(): Promise<boolean> {
        return getClient().check();
      },

      /**
       * Merges the remote state into this device's stores and writes the result
       * back. With the backend this is a full backend run (pull, merge, push,
       * stamp); it rejects when the run fails.
       */
      async sync(): Promise<void> {
        const s = get();
        if (s.provider === "backend") {
          if (!(await runBackendSync(syncStoreRunSettings, false))) throw new Error("同步失败");
          return;
        }
        await generalSync(getClient(), providerRecord(s).username, pageStores, () => markSyncTime());
      },

      /** Saves this device's stores as a backup file. */
      export(): Promise<void> {
        return exportBackup();
      },

      /** Merges a backup file the user picks into this device's stores, then reloads the application. */
      import(): Promise<boolean> {
        return importBackup();
      },
    };
  },
  {
    name: StoreName.Sync,
    version: SYNC_SETTINGS_VERSION,
    migrate: migrateSyncSettings as never,
    secretFields: SYNC_SECRET_FIELDS,
  },
);

export type SyncSettingsStore = ReturnType<typeof useSyncSettings.getState>;

/** The run settings of the current account's sync store. */
export const syncStoreRunSettings: RunSettings = {
  provider: () => useSyncSettings.getState().provider,
  lastSyncTime: () => useSyncSettings.getState().lastSyncTime || 0,
  markSyncTime: (t) => useSyncSettings.getState().markSyncTime(t),
  backendClient: () => useSyncSettings.getState().getClient(),
};
