// Call sites of the synchronisation manager. Signing in and out, the session
// expiry and the conversation store already call these; the synchronisation
// runs themselves are not built yet, so for now they only keep the status.

import { create } from "zustand";
import { useUserStore } from "./user";

export type SyncStatus = "idle" | "syncing" | "success" | "error";

export const useSyncStatus = create<{ status: SyncStatus }>(() => ({ status: "idle" }));

let autoSync = false;

/** Starts automatic synchronisation for the signed-in account; nothing for a guest. */
export function startAutoSync(): void {
  autoSync = useUserStore.getState().isLoggedIn();
}

/** Stops automatic synchronisation. */
export function stopAutoSync(): void {
  autoSync = false;
}

/** True while automatic synchronisation is on. */
export function isAutoSyncRunning(): boolean {
  return autoSync;
}

/** A change worth synchronising happened (a finished reply, a deleted conversation). */
export function triggerSync(): void {
  /* no synchronisation runs yet */
}

/** After a sign-in: first synchronisation and automatic synchronisation. */
export function onUserLogin(): void {
  startAutoSync();
}

/** Before the namespace changes at sign-out or session expiry: stops synchronising. */
export function onUserLogout(): void {
  stopAutoSync();
  useSyncStatus.setState({ status: "idle" });
}
