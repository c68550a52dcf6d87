// The synchronisation manager: automatic backend synchronisation for the
// signed-in account (a first run, then one every 60 seconds), runs triggered
// by changes (3 seconds after the last of a burst), the repair run, the first
// upload of a device's data, and the status the sidebar shows. One instance
// per page; the sign-in and sign-out sequences call onUserLogin/onUserLogout.

import { notify } from "../foundation/utils";
import { useChatStore } from "../store/chat";
import { useUserStore } from "./user";
import { noteAccountChange, runBackendSync as runWith } from "./sync/run";
import { syncStoreRunSettings, useSyncSettings } from "./sync/settings";
import { setSyncStatus } from "./sync/status";

export {
  getLastSyncError,
  getSyncStatus,
  subscribeSyncStatus,
  useSyncStatus,
  type SyncStatus,
} from "./sync/status";
export {
  SYNC_PROVIDERS,
  SYNC_SECRET_FIELDS,
  SYNC_SETTINGS_VERSION,
  makeDefaultSyncState,
  migrateSyncSettings,
  useSyncSettings,
  type SyncSettingsState,
  type SyncSettingsStore,
} from "./sync/settings";
export type { SyncClient, SyncProvider } from "./sync/providers";
export { exportBackup, importBackup } from "./sync/backup";

export const STORE_WAIT_MS = 10_000;
export const AUTO_SYNC_INTERVAL_MS = 60_000;
export const TRIGGER_DELAY_MS = 3000;

const signedIn = () => useUserStore.getState().isLoggedIn();
const signedInId = () => {
  const id = useUserStore.getState().user?.id;
  return signedIn() && id !== undefined && id !== null && id !== "" ? String(id) : undefined;
};

/** How long the conversation store offers to undo a delete. */
export const DELETE_UNDO_MS = 5000;

// When each conversation id in the chat store's deleted list was put there.
const deletionSeenAt = new Map<string, number>();
let watchingDeletions = false;

/**
 * Follows the chat store's deleted list: an id that joins it is stamped now
 * (again after an undo and a new delete), an id that leaves it is forgotten.
 * Started by the first sync call of a page, never on import; ids already listed
 * then count from `unseenAt`.
 */
function watchDeletions(unseenAt: number): void {
  const stampUnseen = (ids: readonly string[], now: number) => {
    for (const id of ids) if (!deletionSeenAt.has(id)) deletionSeenAt.set(id, now);
  };
  if (!watchingDeletions) {
    watchingDeletions = true;
    useChatStore.subscribe((state, prev) => {
      if (state.deletedSessionIds === prev.deletedSessionIds) return;
      const listed = new Set(state.deletedSessionIds ?? []);
      for (const id of [...deletionSeenAt.keys()]) if (!listed.has(id)) deletionSeenAt.delete(id);
      stampUnseen(state.deletedSessionIds ?? [], Date.now());
    });
  }
  stampUnseen(useChatStore.getState().deletedSessionIds ?? [], unseenAt);
}

function undoableDeletions(now = Date.now()): ReadonlySet<string> {
  const out = new Set<string>();
  for (const [id, at] of deletionSeenAt) if (now - at < DELETE_UNDO_MS) out.add(id);
  return out;
}

/** One backend run for the signed-in account; false when it did not complete. */
export function runBackendSync(silent = true): Promise<boolean> {
  return runWith(
    {
      ...syncStoreRunSettings,
      undoableDeletions: () => undoableDeletions(),
      pulledDeletions: (ids) => ids.forEach((id) => deletionSeenAt.set(id, 0)),
    },
    silent,
  );
}

/** Polls every 100 ms until the user, sync and chat stores have loaded; false after `timeoutMs`. */
export async function waitForStoresHydrated(timeoutMs = STORE_WAIT_MS): Promise<boolean> {
  const loaded = () =>
    useUserStore.getState()._hasHydrated &&
    useSyncSettings.getState()._hasHydrated &&
    useChatStore.getState()._hasHydrated;
  const deadline = Date.now() + timeoutMs;
  while (!loaded()) {
    if (Date.now() >= deadline) return false;
    await new Promise((r) => setTimeout(r, 100));
  }
  return true;
}

let timer: ReturnType<typeof setInterval> | undefined;
let triggerTimer: ReturnType<typeof setTimeout> | undefined;
// Each start or stop supersedes the starts before it, including one still waiting for the stores.
let autoSyncGeneration = 0;
let autoSyncOn = false;

/** Starts automatic synchronisation for the signed-in account (not awaited by the caller). */
export function startAutoSync(): void {
  stopAutoSync();
  autoSyncOn = signedIn();
  const generation = autoSyncGeneration;
  void (async () => {
    const loaded = await waitForStoresHydrated();
    if (generation !== autoSyncGeneration) return;
    if (!loaded) {
      console.warn("[SyncManager] Stores not hydrated, delaying auto sync");
      autoSyncOn = false;
      return;
    }
    if (!signedIn()) {
      autoSyncOn = false;
      return;
    }
    watchDeletions(0);
    if (useSyncSettings.getState().provider !== "backend") useSyncSettings.setState({ provider: "backend" });
    void runBackendSync(true);
    timer = setInterval(() => {
      if (!signedIn()) {
        stopAutoSync();
        return;
      }
      void runBackendSync(true);
    }, AUTO_SYNC_INTERVAL_MS);
  })();
}

/** Stops the 60-second timer (and an automatic start still waiting for the stores). */
export function stopAutoSync(): void {
  autoSyncGeneration += 1;
  autoSyncOn = false;
  if (timer !== undefined) clearInterval(timer);
  timer = undefined;
}

/**
 * True from the start of automatic synchronisation for the signed-in account
 * (while it still waits for the stores, too) until it stops.
 */
export function isAutoSyncRunning(): boolean {
  return autoSyncOn;
}

/**
 * A change worth synchronising (a finished reply, a deleted conversation): one
 * run 3 seconds after the last. After a delete the run waits until its undo
 * offer has passed, so that the deletion goes with it.
 */
export function triggerSync(): void {
  // A delete calls this at once: a deletion the watch has not seen yet is this one.
  watchDeletions(Date.now());
  if (!signedIn()) return;
  const undoable = undoableDeletions().size > 0;
  if (triggerTimer !== undefined) clearTimeout(triggerTimer);
  triggerTimer = setTimeout(
    () => {
      triggerTimer = undefined;
      void runBackendSync(true);
    },
    undoable ? DELETE_UNDO_MS + TRIGGER_DELAY_MS / 6 : TRIGGER_DELAY_MS,
  );
}

function cancelTrigger() {
  if (triggerTimer !== undefined) clearTimeout(triggerTimer);
  triggerTimer = undefined;
}

/** Full re-synchronisation: everything pulled again and every local conversation pushed. */
export async function repairBackendSync(): Promise<boolean> {
  useSyncSettings.setState({ provider: "backend", lastSyncTime: 0 });
  return runBackendSync(false);
}

/** First upload of this device's conversations to a newly signed-in account. */
export async function migrateLocalData(): Promise<void> {
  if (!signedIn()) return;
  const count = useChatStore.getState().sessions.length;
  if (count === 0) {
    console.log("[SyncManager] No local data to migrate");
    return;
  }
  useSyncSettings.setState({ provider: "backend" });
  if (await runBackendSync(true)) {
    notify(`已将 ${count} 个会话同步到云端`);
  } else {
    notify("数据迁移失败，稍后将自动重试");
  }
}

/** After every sign-in: the first upload on a device that never synchronised this account, then automatic sync. */
export function onUserLogin(): void {
  autoSyncOn = signedIn();
  const generation = autoSyncGeneration;
  const current = () => generation === autoSyncGeneration;
  void (async () => {
    await waitForStoresHydrated();
    const id = signedInId();
    if (!id || !current()) return;
    // Each account has its own sync store: a stamp of 0 means this account never synchronised here.
    const firstTime = (useSyncSettings.getState().lastSyncTime || 0) === 0;
    if (firstTime) await migrateLocalData();
    if (signedInId() !== id || !current()) return;
    startAutoSync();
  })();
}

/** Before every namespace change and at sign-out: stops synchronising; a run under way stops at its next check. */
export function onUserLogout(): void {
  noteAccountChange();
  stopAutoSync();
  cancelTrigger();
  setSyncStatus("idle");
}
