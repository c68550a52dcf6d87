// Stands in for the synchronisation manager in tests of the account layer:
// it records the hooks the session sequences call and keeps only a running
// flag, so no synchronisation request reaches the test's backend.
import { create } from "zustand";
import { useUserStore } from "../user";

export type SyncStatus = "idle" | "syncing" | "success" | "error";
export const useSyncStatus = create<{ status: SyncStatus }>(() => ({ status: "idle" }));

/** The hooks called so far, in order. */
export const syncCalls: string[] = [];
let running = false;

export function startAutoSync(): void {
  syncCalls.push("startAutoSync");
  running = useUserStore.getState().isLoggedIn();
}
export function stopAutoSync(): void {
  syncCalls.push("stopAutoSync");
  running = false;
}
export function isAutoSyncRunning(): boolean {
  return running;
}
export function triggerSync(): void {
  syncCalls.push("triggerSync");
}
export function onUserLogin(): void {
  syncCalls.push("onUserLogin");
  running = true;
}
export function onUserLogout(): void {
  syncCalls.push("onUserLogout");
  running = false;
  useSyncStatus.setState({ status: "idle" });
}
