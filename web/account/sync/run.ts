// One backend synchronisation run: pull, merge, push, stamp, with a check of
// the signed-in account after every awaited step, so that a run begun under
// one account never merges into, pushes from or stamps another account's
// stores. Runs never overlap: a run asked for while one is going runs once
// after it (two overlapping runs could push with a stale stamp).

import { StoreName } from "../../foundation/constants";
import {
  getActiveNamespace,
  getLocalAppState,
  mergeAppState,
  namespaceForUser,
  setLocalAppState,
  type AppState,
} from "../../foundation/persist";
import { notify } from "../../foundation/utils";
import { chatMergeBringsNews } from "../../store/chatMerge";
import { useUserStore } from "../user";
import { pullToRemoteState, type PullResult } from "./payload";
import type { SyncClient, SyncProvider } from "./providers";
import { setStatusFor, setSyncStatus } from "./status";

export const SUCCESS_RESET_MS = 3000;
export const ERROR_RESET_MS = 5000;
export const SYNC_FAILED_TEXT = "同步失败";

/** What a run reads and writes of the sync settings. */
export interface RunSettings {
  provider(): SyncProvider;
  lastSyncTime(): number;
  markSyncTime(t?: number): void;
  /** The backend provider's client. */
  backendClient(): SyncClient;
  /** Where the run reads and writes the local app state; this page's stores by default. */
  local?: LocalState;
  /** Deleted conversation ids that may still be undone: left out of this run's push. */
  undoableDeletions?(): ReadonlySet<string>;
  /** Deletions a pull brought: the server has them, nothing here can undo them. */
  pulledDeletions?(ids: readonly string[]): void;
}

export interface LocalState {
  read(): AppState;
  write(state: AppState): void;
}

export const pageStores: LocalState = { read: getLocalAppState, write: setLocalAppState };

// Raised by every sign-out and namespace change; a run that sees it move stops.
let accountEpoch = 0;

/** Marks an account change: runs under way stop at their next check. */
export function noteAccountChange(): void {
  accountEpoch += 1;
}

function currentUserId(): string | undefined {
  const s = useUserStore.getState();
  const id = s.user?.id;
  if (!s.isLoggedIn() || id === undefined || id === null || id === "") return undefined;
  return String(id);
}

interface Guard {
  still(): boolean;
}

function guardFor(userId: string): Guard {
  const epoch = accountEpoch;
  return {
    still: () =>
      epoch === accountEpoch && currentUserId() === userId && getActiveNamespace() === namespaceForUser(userId),
  };
}

class AccountChanged extends Error {}

function errorText(e: unknown): string {
  const message = e instanceof Error ? e.message : typeof e === "string" ? e : "";
  return message || SYNC_FAILED_TEXT;
}

async function runOnce(settings: RunSettings, silent: boolean): Promise<boolean> {
  const userId = currentUserId();
  if (!userId) return false;
  if (settings.provider() !== "backend") return false;
  const guard = guardFor(userId);
  const checkpoint = (message: string) => {
    if (!guard.still()) {
      console.warn(message);
      throw new AccountChanged(message);
    }
  };
  const stores = settings.local ?? pageStores;
  const snapshot = stores.read();
  setSyncStatus("syncing");
  const client = settings.backendClient();
  try {
    const pulled = await client.get("");
    checkpoint("[SyncManager] Skip merge because account changed during pull");

    let pullTime: number | undefined;
    if (pulled) {
      try {
        const pull = JSON.parse(pulled) as PullResult;
        if (typeof pull.syncTime === "number") pullTime = pull.syncTime;
        const remote = pullToRemoteState(pull);
        // A pull that brings nothing new (often this device's own last push) leaves the stores
        // alone: rewriting them would cost a full write of every store.
        const localChat = snapshot[StoreName.Chat];
        if (!localChat || chatMergeBringsNews(localChat, remote[StoreName.Chat]!)) {
          const local = stores.read();
          checkpoint("[SyncManager] Skip local merge because account changed");
          mergeAppState(local, remote);
          stores.write(local);
          settings.pulledDeletions?.(pull.deletedConversationIds?.filter((id): id is string => typeof id === "string") ?? []);
        }
      } catch (e) {
        if (e instanceof AccountChanged) throw e;
        console.error("[SyncManager] merge of pulled data failed", e);
      }
    }

    checkpoint("[SyncManager] Skip push because account changed");
    withholdUndoable(snapshot, settings.undoableDeletions?.());
    if (client.setState) await client.setState(snapshot);
    else await client.set("", JSON.stringify(snapshot));

    checkpoint("[SyncManager] Skip marking sync because account changed");
    const pushed = settings.lastSyncTime();
    settings.markSyncTime(pushed > 0 ? pushed : (pullTime ?? Date.now()));

    setStatusFor("success", SUCCESS_RESET_MS, "");
    return true;
  } catch (e) {
    if (e instanceof AccountChanged) {
      setSyncStatus("idle");
      return false;
    }
    const text = errorText(e);
    setStatusFor("error", ERROR_RESET_MS, text);
    if (!silent) notify(`${SYNC_FAILED_TEXT}: ${text}`);
    return false;
  }
}

// A deletion reaches the server for good (it keeps the tombstone), so one that
// the user can still undo waits for a later run.
function withholdUndoable(snapshot: AppState, undoable: ReadonlySet<string> | undefined): void {
  const chat = snapshot[StoreName.Chat];
  if (!chat || !undoable?.size || !Array.isArray(chat.deletedSessionIds)) return;
  chat.deletedSessionIds = (chat.deletedSessionIds as unknown[]).filter((id) => !undoable.has(id as string));
}

let running: Promise<boolean> | undefined;
let queued: { silent: boolean; result: Promise<boolean> } | undefined;

/**
 * One backend run (see runOnce). While a run is going, further requests share
 * one run that starts when it ends; it is silent only if every request was.
 */
export function runBackendSync(settings: RunSettings, silent = true): Promise<boolean> {
  if (!running) {
    running = runOnce(settings, silent).finally(() => {
      running = undefined;
    });
    return running;
  }
  if (queued) {
    queued.silent &&= silent;
    return queued.result;
  }
  const entry = { silent, result: Promise.resolve(false) };
  entry.result = running.then(
    () => {
      queued = undefined;
      return runBackendSync(settings, entry.silent);
    },
    () => {
      queued = undefined;
      return runBackendSync(settings, entry.silent);
    },
  );
  queued = entry;
  return entry.result;
}

/** True while a backend run is going. */
export function isBackendRunActive(): boolean {
  return running !== undefined;
}
