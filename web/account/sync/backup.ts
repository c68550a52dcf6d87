// The backup file: this device's synchronised stores as JSON, saved and merged back.

import { strings } from "../../foundation/i18n";
import { flushPersistWrites, getLocalAppState, mergeAppState, setLocalAppState, type AppState } from "../../foundation/persist";
import { downloadTextFile, getHostBridge, notify, readJsonFile } from "../../foundation/utils";

/** The stamp in a backup file's name. */
export function backupStamp(now = new Date(), insideHost = !!getHostBridge()): string {
  if (!insideHost) return now.toLocaleString();
  return `${now.toLocaleDateString().replace(/\//g, "_")} ${now.toLocaleTimeString().replace(/:/g, "_")}`;
}

export function backupFileName(now = new Date(), insideHost = !!getHostBridge()): string {
  return `Backup-${backupStamp(now, insideHost)}.json`;
}

export async function exportBackup(): Promise<void> {
  await downloadTextFile(JSON.stringify(getLocalAppState()), backupFileName());
}

let reloadPage: () => void = () => location.reload();

/** Replaces what happens after an import (tests). */
export function setAfterImport(fn: (() => void) | undefined): void {
  reloadPage = fn ?? (() => location.reload());
}

/** Merges backup text into this device's stores; throws on text that is not a backup. */
export function applyBackup(text: string): void {
  const remote = JSON.parse(text) as AppState;
  if (!remote || typeof remote !== "object" || Array.isArray(remote)) throw new Error("not a backup file");
  const local = getLocalAppState();
  mergeAppState(local, remote);
  setLocalAppState(local);
}

/** The user picks a backup file; it is merged in and the application reloads. False when it failed. */
export async function importBackup(pick: () => Promise<string> = readJsonFile): Promise<boolean> {
  try {
    applyBackup(await pick());
  } catch (e) {
    console.error("[Import]", e);
    notify(strings.Settings.Sync.ImportFailed);
    return false;
  }
  // The merged stores reach storage before the page goes.
  await flushPersistWrites();
  reloadPage();
  return true;
}
