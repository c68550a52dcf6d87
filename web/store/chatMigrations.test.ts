import { clear as idbClear, get as idbGet, set as idbSet } from "idb-keyval";

const KEY = "chat-orvane-store::__guest__";

// Each case loads the store afresh so that it hydrates from what the case stored.
async function loadChat(stored: { state: unknown; version: number }) {
  vi.resetModules();
  await idbClear();
  localStorage.clear();
  await idbSet(KEY, JSON.stringify(stored));
  const chat = await import("./chat");
  const config = await import("../foundation/config");
  await vi.waitFor(() => expect(chat.useChatStore.getState()._hasHydrated).toBe(true));
  return { store: chat.useChatStore, configModel: config.useAppConfig.getState().modelConfig };
}

const message = (id: string, streaming = false) => ({ id, date: "", role: "user", content: id, streaming });
const stored = (modelConfig: Record<string, unknown>) => ({
  sessions: [
    {
      id: "s1",
      topic: "旧话题",
      memoryPrompt: "",
      lastUpdate: 5,
      lastSummarizeIndex: 0,
      stat: { tokenCount: 0, wordCount: 0, charCount: 0 },
      messages: [message("m1"), message("m2", true)],
      mask: { id: "k", name: "n", context: [], modelConfig },
    },
  ],
  currentSessionIndex: 0,
  lastInput: "",
  deletedSessionIds: [],
});

describe("chat store migrations", () => {
  test.each<[string, number, Record<string, unknown>, boolean, Record<string, unknown>]>([
    [
      "below 2 rebuilds sessions with memory defaults",
      1,
      { model: "old", sendMemory: false, historyMessageCount: 32 },
      true,
      { sendMemory: true, historyMessageCount: 4, compressMessageLengthThreshold: 1000, compressModel: "" },
    ],
    [
      "below 3 renews ids and takes the injection switch from the configuration",
      2,
      { model: "gpt-4", compressModel: "c", compressProviderName: "p" },
      true,
      { model: "gpt-4", enableInjectSystemPrompts: "CONFIG", compressModel: "", compressProviderName: "" },
    ],
    [
      "below 3.1 keeps a stored injection switch",
      3,
      { model: "gpt-4", enableInjectSystemPrompts: false },
      false,
      { enableInjectSystemPrompts: false, compressModel: "" },
    ],
    ["below 3.3 empties the compress model", 3.2, { model: "m", compressModel: "c", compressProviderName: "p" }, false, { compressModel: "", compressProviderName: "" }],
    ["3.3 keeps the compress model", 3.3, { model: "m", compressModel: "c", compressProviderName: "p" }, false, { compressModel: "c", compressProviderName: "p" }],
  ])("%s", async (_, version, modelConfig, newIds, expected) => {
    const { store, configModel } = await loadChat({ state: stored(modelConfig), version });
    const [session] = store.getState().sessions;
    expect(store.getState().sessions).toHaveLength(1);
    expect(session.topic).toBe("旧话题");
    expect(session.messages.map((m) => m.content)).toEqual(["m1", "m2"]);
    expect(session.messages.map((m) => m.streaming)).toEqual([false, false]); // unmarked below 3.4
    const ids = [session.id, ...session.messages.map((m) => m.id)];
    if (newIds) {
      expect(ids.some((id) => ["s1", "m1", "m2"].includes(id))).toBe(false);
      ids.forEach((id) => expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/));
    } else {
      expect(ids).toEqual(["s1", "m1", "m2"]);
    }
    const want = { ...expected };
    if (want.enableInjectSystemPrompts === "CONFIG") want.enableInjectSystemPrompts = configModel.enableInjectSystemPrompts;
    expect(session.mask.modelConfig).toMatchObject(want);
    await vi.waitFor(async () => expect(JSON.parse((await idbGet(KEY)) as string).version).toBe(3.4));
  });

  test("the current version is read as stored", async () => {
    const { store } = await loadChat({ state: stored({ model: "m", compressModel: "c" }), version: 3.4 });
    const [session] = store.getState().sessions;
    expect(session.id).toBe("s1");
    expect(session.messages.map((m) => m.streaming)).toEqual([false, true]);
    expect(session.mask.modelConfig.compressModel).toBe("c");
  });
});
