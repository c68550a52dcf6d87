import { StoreName } from "../foundation/constants";
import { mergeAppState, setAppStateMerger, type AppState } from "../foundation/persist";
import { chatMergeBringsNews, mergeChatState } from "./chatMerge";
import { removeMessages, type Conversation } from "./records";

type Snapshot = { sessions: { id: string; messages: { id: string }[] }[] };

describe("chat merge", () => {
  afterEach(() => setAppStateMerger(StoreName.Chat, undefined));

  test("remote messages join their local session in date order; new remote sessions join unless deleted or empty", () => {
    setAppStateMerger(StoreName.Chat, mergeChatState);
    const local: AppState = {
      "chat-orvane-store": {
        deletedSessionIds: ["gone"],
        sessions: [{ id: "s1", lastUpdate: 1, messages: [{ id: "m1", date: "2024-01-01T00:00:02Z" }] }],
      },
    };
    const remote: AppState = {
      "chat-orvane-store": {
        sessions: [
          { id: "s1", lastUpdate: 1, messages: [{ id: "m0", date: "2024-01-01T00:00:01Z" }, { id: "m1" }] },
          { id: "s2", lastUpdate: 9, messages: [{ id: "x" }] },
          { id: "gone", lastUpdate: 9, messages: [{ id: "y" }] },
          { id: "empty", lastUpdate: 9, messages: [] },
        ],
      },
    };
    mergeAppState(local, remote);
    const chat = local["chat-orvane-store"] as Snapshot;
    expect(chat.sessions.map((s) => s.id)).toEqual(["s2", "s1"]);
    expect(chat.sessions[1].messages.map((m) => m.id)).toEqual(["m0", "m1"]);
  });

  test("a session deleted on this device keeps its local messages untouched by the remote copy", () => {
    const local = {
      deletedSessionIds: ["s1"],
      sessions: [{ id: "s1", lastUpdate: 1, messages: [{ id: "a" }] }],
    };
    mergeChatState(local, { sessions: [{ id: "s1", lastUpdate: 2, messages: [{ id: "b" }] }] });
    expect((local as Snapshot).sessions[0].messages.map((m) => m.id)).toEqual(["a"]);
  });
});

describe("chat merge: conversations deleted on another device", () => {
  const session = (id: string, lastUpdate: number) => ({ id, lastUpdate, messages: [{ id: `${id}-m` }] });
  type Case = {
    name: string;
    ids: string[];
    current: number;
    remoteDeleted: string[];
    expectIds: string[];
    expectCurrent: string;
  };
  // The local list is newest first, as the store keeps it.
  test.each<Case>([
    { name: "the current one, in the middle", ids: ["a", "b", "c"], current: 1, remoteDeleted: ["b"], expectIds: ["a", "c"], expectCurrent: "c" },
    { name: "the current one, last in the list", ids: ["a", "b", "c"], current: 2, remoteDeleted: ["c"], expectIds: ["a", "b"], expectCurrent: "b" },
    { name: "one above the current one", ids: ["a", "b", "c"], current: 2, remoteDeleted: ["a"], expectIds: ["b", "c"], expectCurrent: "c" },
    { name: "one below the current one", ids: ["a", "b", "c"], current: 0, remoteDeleted: ["c"], expectIds: ["a", "b"], expectCurrent: "a" },
    { name: "several around the current one", ids: ["a", "b", "c", "d"], current: 2, remoteDeleted: ["a", "c", "d"], expectIds: ["b"], expectCurrent: "b" },
    { name: "one not held here", ids: ["a", "b"], current: 1, remoteDeleted: ["zz"], expectIds: ["a", "b"], expectCurrent: "b" },
  ])("removes $name and keeps the selection valid", ({ ids, current, remoteDeleted, expectIds, expectCurrent }) => {
    const local: Record<string, unknown> = {
      sessions: ids.map((id, i) => session(id, 100 - i)),
      currentSessionIndex: current,
      deletedSessionIds: ["old"],
    };
    mergeChatState(local, { sessions: [], deletedSessionIds: remoteDeleted });
    const sessions = local.sessions as { id: string }[];
    expect(sessions.map((s) => s.id)).toEqual(expectIds);
    expect(sessions[local.currentSessionIndex as number].id).toBe(expectCurrent);
    expect(local.deletedSessionIds).toEqual(["old", ...remoteDeleted]);
  });

  test("removing the last session leaves one empty conversation, selected", () => {
    const local: Record<string, unknown> = { sessions: [session("a", 1)], currentSessionIndex: 0, deletedSessionIds: [] };
    mergeChatState(local, { deletedSessionIds: ["a"] });
    const sessions = local.sessions as { id: string; messages: unknown[] }[];
    expect(sessions).toHaveLength(1);
    expect(sessions[0].id).not.toBe("a");
    expect(sessions[0].messages).toEqual([]);
    expect(local.currentSessionIndex).toBe(0);
  });

  test("a removed session never comes back from a later remote copy that still holds it", () => {
    const local: Record<string, unknown> = { sessions: [session("a", 2), session("b", 1)], currentSessionIndex: 0 };
    mergeChatState(local, { sessions: [session("b", 1)], deletedSessionIds: ["a"] });
    // An older backup, taken before the deletion, still lists it with new messages.
    mergeChatState(local, { sessions: [{ id: "a", lastUpdate: 9, messages: [{ id: "late" }] }, session("b", 1)] });
    expect((local.sessions as { id: string }[]).map((s) => s.id)).toEqual(["b"]);
    expect(local.deletedSessionIds).toEqual(["a"]);
  });
});

describe("chat merge: messages deleted on another device", () => {
  type Case = [string, { local: string[]; localDeleted?: string[]; remote: string[]; remoteDeleted?: string[] }, string[], string[]];
  test.each<Case>([
    ["a held message leaves", { local: ["q", "a"], remote: ["q"], remoteDeleted: ["a"] }, ["q"], ["a"]],
    ["the last messages leave even when the remote copy has none left", { local: ["q", "a"], remote: [], remoteDeleted: ["q", "a"] }, [], ["q", "a"]],
    ["the local list becomes the union, local ids first", { local: ["q"], localDeleted: ["x"], remote: ["q"], remoteDeleted: ["y", "x"] }, ["q"], ["x", "y"]],
    ["new remote messages still join while deleted ones leave", { local: ["q", "a"], remote: ["q", "b"], remoteDeleted: ["a"] }, ["q", "b"], ["a"]],
    ["a remote copy that still holds a message it lists as deleted does not add it", { local: ["q"], remote: ["q", "a"], remoteDeleted: ["a"] }, ["q"], ["a"]],
    ["a remote copy without deletions leaves the local ones alone", { local: ["q"], localDeleted: ["a"], remote: ["q", "a"] }, ["q"], ["a"]],
  ])("%s", (_, { local, localDeleted, remote, remoteDeleted }, expectMessages, expectDeleted) => {
    const at = (i: number) => `2024-01-01T00:00:0${i}Z`;
    const mine: Record<string, unknown> = {
      sessions: [{ id: "s", lastUpdate: 1, messages: local.map((id, i) => ({ id, date: at(i) })), deletedMessageIds: localDeleted }],
    };
    mergeChatState(mine, {
      sessions: [{ id: "s", lastUpdate: 1, messages: remote.map((id, i) => ({ id, date: at(i) })), deletedMessageIds: remoteDeleted }],
    });
    const [session] = mine.sessions as Array<{ messages: { id: string }[]; deletedMessageIds?: string[] }>;
    expect(session.messages.map((m) => m.id)).toEqual(expectMessages);
    expect(session.deletedMessageIds ?? []).toEqual(expectDeleted);
  });

  test("a session deleted here is left as it is", () => {
    const local = { deletedSessionIds: ["s"], sessions: [{ id: "s", lastUpdate: 1, messages: [{ id: "a" }] }] };
    mergeChatState(local, { sessions: [{ id: "s", lastUpdate: 1, messages: [], deletedMessageIds: ["a"] }] });
    expect(local.sessions[0]).toEqual({ id: "s", lastUpdate: 1, messages: [{ id: "a" }] });
  });
});

describe("whether a remote copy brings anything new", () => {
  const local = {
    sessions: [{ id: "a", messages: [{ id: "a1" }, { id: "a2" }], deletedMessageIds: ["a0"] }],
    deletedSessionIds: ["gone"],
  };
  test.each([
    ["nothing", {}, false],
    ["the same session and messages", { sessions: [{ id: "a", messages: [{ id: "a1" }] }] }, false],
    ["a deletion already applied", { deletedSessionIds: ["gone"] }, false],
    ["a session deleted here", { sessions: [{ id: "gone", messages: [{ id: "g" }] }] }, false],
    ["an empty new session", { sessions: [{ id: "b", messages: [] }] }, false],
    ["a new message", { sessions: [{ id: "a", messages: [{ id: "a3" }] }] }, true],
    ["a new session", { sessions: [{ id: "b", messages: [{ id: "b1" }] }] }, true],
    ["a deletion of a held session", { deletedSessionIds: ["a"] }, true],
    ["a new deletion of a session not held", { deletedSessionIds: ["other"] }, true],
    ["a message deletion already applied", { sessions: [{ id: "a", messages: [], deletedMessageIds: ["a0"] }] }, false],
    ["a message deletion in a session deleted here", { sessions: [{ id: "gone", messages: [], deletedMessageIds: ["g"] }] }, false],
    ["a deletion of a held message", { sessions: [{ id: "a", messages: [{ id: "a1" }], deletedMessageIds: ["a2"] }] }, true],
    ["a new deletion of a message not held", { sessions: [{ id: "a", messages: [], deletedMessageIds: ["a9"] }] }, true],
  ])("%s: %s", (_, remote, expected) => {
    expect(chatMergeBringsNews(local, remote)).toBe(expected);
    // It agrees with the merge itself.
    const copy = JSON.parse(JSON.stringify(local));
    mergeChatState(copy, JSON.parse(JSON.stringify(remote)));
    const view = (s: { id: string; messages: unknown[]; deletedMessageIds?: unknown }) => [s.id, s.messages, s.deletedMessageIds];
    const changed = JSON.stringify(copy.sessions.map(view)) !== JSON.stringify(local.sessions.map(view)) ||
      JSON.stringify(copy.deletedSessionIds) !== JSON.stringify(local.deletedSessionIds);
    expect(changed).toBe(expected);
  });
});

describe("messages removed on this device", () => {
  test("a retried or deleted message stays gone when the server's copy still holds it", () => {
    const session = {
      id: "s1",
      lastUpdate: 1,
      messages: [
        { id: "q", date: "2024-01-01T00:00:01Z" },
        { id: "stopped", date: "2024-01-01T00:00:02Z" },
        { id: "old-q", date: "2024-01-01T00:00:03Z" },
      ],
    } as unknown as Conversation;
    removeMessages(session, ["stopped", "old-q", undefined]);
    session.messages.push({ id: "new-q", date: "2024-01-01T00:00:04Z" } as never);
    const server = { sessions: [{ id: "s1", lastUpdate: 1, messages: [{ id: "q" }, { id: "stopped" }, { id: "old-q" }, { id: "elsewhere", date: "2024-01-01T00:00:05Z" }] }] };
    const local = { sessions: [session] };

    expect(chatMergeBringsNews(local, { sessions: [{ id: "s1", messages: [{ id: "stopped" }] }] })).toBe(false);
    mergeChatState(local, server);
    expect(session.messages.map((m) => m.id)).toEqual(["q", "new-q", "elsewhere"]);
    expect(session.deletedMessageIds).toEqual(["stopped", "old-q"]);
    removeMessages(session, ["stopped"]);
    expect(session.deletedMessageIds).toEqual(["stopped", "old-q"]);
  });
});

test("the selected conversation stays selected when a pull reorders the list", () => {
  const local = {
    currentSessionIndex: 1,
    sessions: [
      { id: "a", lastUpdate: 3, messages: [{ id: "a1" }] },
      { id: "open", lastUpdate: 2, messages: [{ id: "o1" }] },
    ],
  };
  mergeChatState(local, { sessions: [{ id: "new", lastUpdate: 9, messages: [{ id: "n1" }] }, { id: "a", lastUpdate: 1, messages: [{ id: "a2" }] }] });
  expect(local.sessions.map((s) => s.id)).toEqual(["new", "a", "open"]);
  expect(local.sessions[local.currentSessionIndex].id).toBe("open");
});
