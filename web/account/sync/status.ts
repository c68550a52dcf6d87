// The synchronisation status: "idle", "syncing", "success" or "error", with the
// text of the last error. The sidebar shows it; the settings screen reads it.

import { create } from "zustand";

export type SyncStatus = "idle" | "syncing" | "success" | "error";

export const useSyncStatus = create<{ status: SyncStatus; lastError: string }>(() => ({
  status: "idle",
  lastError: "",
}));

export function getSyncStatus(): SyncStatus {
  return useSyncStatus.getState().status;
}

export function getLastSyncError(): string {
  return useSyncStatus.getState().lastError;
}

export function setSyncStatus(status: SyncStatus, lastError?: string): void {
  useSyncStatus.setState(lastError === undefined ? { status } : { status, lastError });
}

/** Calls `listener` with each new status; returns the function that stops it. */
export function subscribeSyncStatus(listener: (status: SyncStatus) => void): () => void {
  return useSyncStatus.subscribe((s, prev) => {
    if (s.status !== prev.status) listener(s.status);
  });
}

const resetTimers = new Map<SyncStatus, ReturnType<typeof setTimeout>>();

/** Sets `status` and, `ms` later, "idle" if the status is still `status`. */
export function setStatusFor(status: "success" | "error", ms: number, lastError?: string): void {
  setSyncStatus(status, lastError);
  clearTimeout(resetTimers.get(status));
  resetTimers.set(
    status,
    setTimeout(() => {
      resetTimers.delete(status);
      if (getSyncStatus() === status) setSyncStatus("idle");
    }, ms),
  );
}
