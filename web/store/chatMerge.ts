// Merging a remote snapshot of the chat store into the local one during
// synchronisation. The composition root hands it to the foundation with
// setAppStateMerger(StoreName.Chat, mergeChatState).

import { makeEmptySession } from "./records";

type Rec = Record<string, unknown>;
interface SessionLike extends Rec {
  id: string;
  messages?: Array<Rec & { id?: string; date?: string | number }>;
  lastUpdate?: number;
  deletedMessageIds?: string[];
}

/** Ids a local session already holds or removed on purpose: a remote copy never adds them. */
function knownMessageIds(session: SessionLike): Set<unknown> {
  return new Set([...(session.messages ?? []).map((m) => m.id), ...idList(session.deletedMessageIds)]);
}

function idList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

/** Adds to `holder[key]` the ids it lacks, keeping its own order first; the list is rewritten only when one is new. */
function addIds(holder: Rec, key: string, more: string[]): Set<string> {
  const own = idList(holder[key]);
  const known = new Set(own);
  const added = more.filter((id) => !known.has(id) && (known.add(id), true));
  if (added.length > 0) holder[key] = [...own, ...added];
  return known;
}

/**
 * Removes the sessions another device deleted, moving the selection the way a
 * local delete moves it, and keeps their ids among the local deleted ids so
 * they are never pushed or taken from a remote again.
 */
function applyRemoteDeletions(local: Rec, remoteDeleted: string[]): void {
  if (remoteDeleted.length === 0) return;
  addIds(local, "deletedSessionIds", remoteDeleted);

  const gone = new Set(remoteDeleted);
  const sessions = (local.sessions as SessionLike[] | undefined) ?? [];
  if (!sessions.some((s) => gone.has(s.id))) return;
  let current = typeof local.currentSessionIndex === "number" ? local.currentSessionIndex : 0;
  const kept = sessions.filter((s) => !gone.has(s.id));
  // Indices of removed sessions in the original list, largest first, so each
  // removal sees the positions the previous ones left.
  const removed = sessions.map((s, i) => (gone.has(s.id) ? i : -1)).filter((i) => i >= 0).reverse();
  let length = sessions.length;
  for (const index of removed) {
    length -= 1;
    current = Math.min(current - (index < current ? 1 : 0), length - 1);
  }
  if (kept.length === 0) {
    kept.push(makeEmptySession() as unknown as SessionLike);
    current = 0;
  }
  local.sessions = kept;
  local.currentSessionIndex = Math.max(0, current);
}

/**
 * Takes in the messages another device removed from a session: they leave the
 * local copy, and their ids join the session's own deleted ids (union).
 */
function applyRemoteMessageDeletions(session: SessionLike, remoteDeleted: string[]): void {
  if (remoteDeleted.length === 0) return;
  const gone = addIds(session, "deletedMessageIds", remoteDeleted);
  if (session.messages?.some((m) => gone.has(m.id as string))) {
    session.messages = session.messages.filter((m) => !gone.has(m.id as string));
  }
}

/**
 * Merges in place: sessions the remote lists as deleted leave the local list;
 * messages the remote copy of a session lists as deleted leave the local copy;
 * a local session receives the remote messages it lacks (by id, then ordered by
 * date), except those removed on purpose; remote sessions with messages that are neither local nor deleted are
 * added; the list ends newest first.
 */
export function mergeChatState(local: Rec, remote: Rec): void {
  applyRemoteDeletions(local, idList(remote.deletedSessionIds));
  const deleted = new Set<string>(idList(local.deletedSessionIds));
  const localSessions = (local.sessions as SessionLike[] | undefined) ?? [];
  const remoteSessions = (remote.sessions as SessionLike[] | undefined) ?? [];
  const localIds = new Set(localSessions.map((s) => s.id));
  const remoteById = new Map(remoteSessions.map((r) => [r.id, r]));
  for (const session of localSessions) {
    if (deleted.has(session.id)) continue;
    const remoteSession = remoteById.get(session.id);
    if (!remoteSession) continue;
    applyRemoteMessageDeletions(session, idList(remoteSession.deletedMessageIds));
    if (!remoteSession.messages?.length) continue;
    session.messages ??= [];
    const have = knownMessageIds(session);
    let added = 0;
    for (const m of remoteSession.messages) {
      if (!have.has(m.id)) {
        session.messages.push(m);
        have.add(m.id);
        added++;
      }
    }
    if (added > 0) {
      session.messages.sort((a, b) => new Date(a.date ?? 0).getTime() - new Date(b.date ?? 0).getTime());
    }
  }
  for (const r of remoteSessions) {
    if (!r.messages?.length || deleted.has(r.id) || localIds.has(r.id)) continue;
    localSessions.push(r);
    localIds.add(r.id);
  }
  // The conversation on screen stays on screen when the order changes under it.
  const index = typeof local.currentSessionIndex === "number" ? local.currentSessionIndex : undefined;
  const selected = index === undefined ? undefined : localSessions[index];
  localSessions.sort((a, b) => (b.lastUpdate ?? 0) - (a.lastUpdate ?? 0));
  local.sessions = localSessions;
  if (selected) local.currentSessionIndex = localSessions.indexOf(selected);
}

/**
 * True when merging `remote` would change `local`: a deletion (of a session, or
 * of a message of a session held here) not yet applied, or a session or message
 * (with messages, not deleted here) that `local` lacks.
 * Lets a synchronisation run leave the stores alone when a pull brings nothing new.
 */
export function chatMergeBringsNews(local: Rec, remote: Rec): boolean {
  const localDeleted = new Set(idList(local.deletedSessionIds));
  const localSessions = (local.sessions as SessionLike[] | undefined) ?? [];
  const byId = new Map(localSessions.map((s) => [s.id, s]));
  for (const id of idList(remote.deletedSessionIds)) {
    if (!localDeleted.has(id) || byId.has(id)) return true;
  }
  for (const r of (remote.sessions as SessionLike[] | undefined) ?? []) {
    if (localDeleted.has(r.id)) continue;
    const mine = byId.get(r.id);
    if (!mine) {
      if (r.messages?.length) return true;
      continue;
    }
    const mineDeleted = new Set(idList(mine.deletedMessageIds));
    if (idList(r.deletedMessageIds).some((id) => !mineDeleted.has(id))) return true;
    const have = knownMessageIds(mine);
    if ((r.messages ?? []).some((m) => !have.has(m.id))) return true;
  }
  return false;
}
