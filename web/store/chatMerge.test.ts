import { StoreName } from "../foundation/constants";
import { mergeAppState, setAppStateMerger, type AppState } from "../foundation/persist";
import { mergeChatState } from "./chatMerge";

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
