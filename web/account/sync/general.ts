// The general synchronisation of a backup provider (WebDAV, Redis REST): read
// the remote state once, merge it into the local one, write the result back.

import { mergeAppState, type AppState } from "../../foundation/persist";
import type { SyncClient } from "./providers";
import type { LocalState } from "./run";

/** False when the remote was empty and the local state was written as it is (no stamp then). */
export async function generalSync(client: SyncClient, key: string, stores: LocalState, markSyncTime: () => void): Promise<boolean> {
  const local = stores.read();
  let remote: AppState | undefined;
  try {
    const text = await client.get(key);
    if (text) remote = JSON.parse(text) as AppState;
  } catch (e) {
    console.error("[Sync] failed to get remote state", e);
    throw e;
  }
  if (!remote) {
    await client.set(key, JSON.stringify(local));
    console.log("[Sync] Remote state is empty, using local state instead.");
    return false;
  }
  mergeAppState(local, remote);
  stores.write(local);
  await client.set(key, JSON.stringify(local));
  markSyncTime();
  return true;
}
