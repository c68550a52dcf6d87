// Merging a remote snapshot of the chat store into the local one during
// synchronisation. The composition root hands it to the foundation with
// setAppStateMerger(StoreName.Chat, mergeChatState).

type Rec = Record<string, unknown>;
interface SessionLike extends Rec {
  id: string;
  messages?: Array<Rec & { id?: string; date?: string | number }>;
  lastUpdate?: number;
}

/**
 * Merges in place: a local session receives the remote messages it lacks (by id,
 * then ordered by date); remote sessions with messages that are neither local
 * nor deleted on this device are added; the list ends newest first.
 */
export function mergeChatState(local: Rec, remote: Rec): void {
  const deleted = new Set<string>((local.deletedSessionIds as string[] | undefined) ?? []);
  const localSessions = (local.sessions as SessionLike[] | undefined) ?? [];
  const remoteSessions = (remote.sessions as SessionLike[] | undefined) ?? [];
  const localIds = new Set(localSessions.map((s) => s.id));
  const remoteById = new Map(remoteSessions.map((r) => [r.id, r]));
  for (const session of localSessions) {
    if (deleted.has(session.id)) continue;
    const remoteSession = remoteById.get(session.id);
    if (!remoteSession?.messages?.length) continue;
    session.messages ??= [];
    const have = new Set(session.messages.map((m) => m.id));
    let added = 0;
    for (const m of remoteSession.messages) {
      if (!have.has(m.id)) {
        session.messages.push(m);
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
  }
  localSessions.sort((a, b) => (b.lastUpdate ?? 0) - (a.lastUpdate ?? 0));
  local.sessions = localSessions;
}
