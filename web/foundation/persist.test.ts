import { clear as idbClear, get as idbGet, keys as idbKeys, set as idbSet } from "idb-keyval";
import { ACTIVE_NAMESPACE_KEY, StoreName } from "./constants";
import {
  deepMerge,
  flushPersistWrites,
  getActiveNamespace,
  getLocalAppState,
  keyValueStorage,
  makeDirectStore,
  makePersistedStore,
  mergeAppState,
  mergeWithUpdate,
  reloadActiveNamespace,
  setAppStateMerger,
  setLocalAppState,
  switchAccountNamespace,
  WRITE_AFTER_PAINT_CHARS,
  WRITE_PACE_CHARS_PER_MS,
  writeStoresWhenPageHides,
  type AppState,
} from "./persist";

type Hydratable = { getState(): { _hasHydrated?: boolean } };
const hydrated = (store: Hydratable) => vi.waitFor(() => expect(store.getState()._hasHydrated).toBe(true));

async function dump(): Promise<Record<string, string>> {
  await flushPersistWrites();
  const out: Record<string, string> = {};
  for (const k of await idbKeys()) out[String(k)] = (await idbGet(k)) as string;
  return out;
}

beforeAll(async () => {
  await idbClear();
  localStorage.clear();
  reloadActiveNamespace();
});

const notes = makePersistedStore(
  { items: [] as string[], title: "" },
  (set, get) => ({
    add(item: string) {
      set({ items: [...get().items, item] });
    },
  }),
  { name: "test-notes", version: 2 },
);

const board = makeDirectStore<{ cards: string[]; filter: string; add(c: string): void }>(
  (set, get) => ({
    cards: [],
    filter: "all",
    add: (c) => set({ cards: [...get().cards, c] }),
  }),
  { name: "test-board", partialize: (s) => ({ cards: s.cards }) },
);

describe("persisted stores", () => {
  test("a factory store written before hydration leaves the stored envelope unchanged", async () => {
    const stored = JSON.stringify({ state: { items: ["kept"], title: "t", _hasHydrated: true }, version: 2 });
    await idbSet("test-early::__guest__", stored);
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const early = makePersistedStore({ items: [] as string[] }, (set) => ({ wipe: () => set({ items: [] }) }), {
      name: "test-early",
      version: 2,
    });
    early.getState().wipe(); // before the stored state was read back
    expect(log).toHaveBeenCalledWith("skip setItem", "test-early::__guest__");
    await flushPersistWrites();
    expect(await idbGet("test-early::__guest__")).toBe(stored);
    await hydrated(early);
    expect(early.getState().items).toEqual(["kept"]);
    log.mockRestore();
  });

  test("update() stamps lastUpdateTime and writes the envelope with the store's version", async () => {
    await hydrated(notes);
    notes.getState().update((s) => {
      s.title = "hello";
    });
    expect(notes.getState().lastUpdateTime).toBeGreaterThan(0);
    const all = await dump();
    const env = JSON.parse(all["test-notes::__guest__"]);
    expect(env.version).toBe(2);
    expect(env.state).toMatchObject({ title: "hello", _hasHydrated: true });
    expect(env.state.add).toBeUndefined();
  });

  test("a direct store is written after hydration with its field selection and read back", async () => {
    await vi.waitFor(() => expect(board.isHydrated()).toBe(true));
    board.getState().add("c1");
    const env = JSON.parse((await dump())["test-board::__guest__"]);
    expect(env).toEqual({ state: { cards: ["c1"] }, version: 0 });
  });

  test("accounts keep their data apart; switching back and forth rewrites nothing; the guest's data returns", async () => {
    notes.getState().add("guest note");
    await switchAccountNamespace("1");
    expect(getActiveNamespace()).toBe("user:1");
    expect(localStorage.getItem(ACTIVE_NAMESPACE_KEY)).toBe("user:1");
    expect(notes.getState().items).toEqual([]); // fresh initial state for a new account
    notes.getState().add("note of 1");
    board.getState().add("card of 1");
    await switchAccountNamespace("2");
    notes.getState().add("note of 2");
    const before = await dump();

    await switchAccountNamespace("1");
    expect(notes.getState().items).toEqual(["note of 1"]);
    expect(board.getState().cards).toEqual(["card of 1"]);
    await switchAccountNamespace("2");
    expect(notes.getState().items).toEqual(["note of 2"]);
    expect(await dump()).toEqual(before);

    await switchAccountNamespace(null);
    expect(getActiveNamespace()).toBe("__guest__");
    expect(notes.getState().items).toEqual(["guest note"]);
    expect(board.getState().cards).toEqual(["c1"]);
  });

  test("a switch while a store still reads the previous account's state never carries that state over", async () => {
    localStorage.setItem(ACTIVE_NAMESPACE_KEY, "user:7");
    reloadActiveNamespace();
    await idbSet("test-slow::user:7", JSON.stringify({ state: { items: ["of 7"] }, version: 1 }));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const slow = makePersistedStore({ items: [] as string[] }, () => ({}), {
      name: "test-slow",
      version: 2,
      migrate: async (state) => {
        await gate;
        return state as never;
      },
    });
    // The first hydration (of user:7) finishes right after the switch has reset the store.
    const unsubscribe = slow.subscribe(() => release());
    await switchAccountNamespace(null);
    unsubscribe();
    expect(slow.getState()).toMatchObject({ items: [], _hasHydrated: true });
    const all = await dump();
    expect(JSON.parse(all["test-slow::__guest__"]).state.items).toEqual([]);
    expect(JSON.parse(all["test-slow::user:7"]).state.items).toEqual(["of 7"]);
  });

  test("a value only in local storage is read, and the next write puts it into IndexedDB", async () => {
    const key = "test-legacy::__guest__";
    localStorage.setItem(key, JSON.stringify({ state: { items: ["old"] }, version: 1 }));
    const legacy = makePersistedStore({ items: [] as string[] }, (set, get) => ({
      add: (i: string) => set({ items: [...get().items, i] }),
    }), { name: "test-legacy", version: 1 });
    await hydrated(legacy);
    expect(legacy.getState().items).toEqual(["old"]);
    legacy.getState().add("new");
    const env = JSON.parse((await dump())[key]);
    expect(env.state.items).toEqual(["old", "new"]);
    expect(localStorage.getItem(key)).toBeNull();
  });

  test.each([
    ["another version without migrate is ignored and logged", 1, 0, true],
    ["no numeric version is used as it is", "1", 5, false],
    ["the store's own version is used as it is", 2, 5, false],
  ])("a stored envelope: %s", async (_, version, expected, logged) => {
    const name = `test-version-${String(version)}-${typeof version}`;
    await idbSet(`${name}::__guest__`, JSON.stringify({ state: { n: 5 }, version }));
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const s = makePersistedStore({ n: 0 }, () => ({}), { name, version: 2 });
    await hydrated(s);
    expect(s.getState().n).toBe(expected);
    const message = "State loaded from storage couldn't be migrated since no migrate function was provided";
    expect(err.mock.calls.some((c) => c[0] === message)).toBe(logged);
    err.mockRestore();
  });

  test("a stored text that is not JSON is kept aside, not overwritten by the fresh state", async () => {
    await idbSet("test-corrupt::__guest__", "{not json");
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const s = makePersistedStore({ n: 1 }, () => ({}), { name: "test-corrupt", version: 1 });
    await hydrated(s);
    const all = await dump();
    const backups = Object.entries(all).filter(([k]) => k.startsWith("test-corrupt::__guest__::unreadable-"));
    expect(backups.map(([, v]) => v)).toEqual(["{not json"]);
    expect(JSON.parse(all["test-corrupt::__guest__"]).state.n).toBe(1);
    err.mockRestore();
  });

  test("a failing migration keeps the stored state aside before the store writes again", async () => {
    const stored = JSON.stringify({ state: { n: 7 }, version: 1 });
    await idbSet("test-badmigrate::__guest__", stored);
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const s = makePersistedStore({ n: 1 }, () => ({}), {
      name: "test-badmigrate",
      version: 2,
      migrate: () => {
        throw new Error("bad");
      },
    });
    await hydrated(s);
    const all = await dump();
    expect(Object.entries(all).filter(([k]) => k.startsWith("test-badmigrate::__guest__::unreadable-")).map(([, v]) => v)).toEqual([stored]);
    err.mockRestore();
  });

  test("IndexedDB failures fall back to local storage", async () => {
    const setSpy = vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(() => {
      throw new Error("quota");
    });
    await keyValueStorage.setItem("test-fallback", "v");
    expect(localStorage.getItem("test-fallback")).toBe("v");
    expect(await keyValueStorage.getItem("test-fallback")).toBe("v");
    setSpy.mockRestore();
  });
});

describe("merging", () => {
  test("deepMerge never touches a prototype", () => {
    const target: Record<string, unknown> = { a: { b: 1 } };
    const source = JSON.parse('{"__proto__": {"polluted": true}, "constructor": {"prototype": {"x": 1}}, "a": {"c": 2}, "l": [1, 2]}');
    deepMerge(target, source);
    expect(target).toEqual({ a: { b: 1, c: 2 }, l: [1, 2] });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(target)).toBe(Object.prototype);
  });

  test.each([
    ["older local state stays as it was", 1, 2, { x: "local", y: "local-only" }],
    ["newer local state receives every remote field", 3, 2, { x: "remote", y: "local-only", z: "remote-only" }],
  ])("mergeWithUpdate: %s", (_, localTime, remoteTime, expected) => {
    const local = { lastUpdateTime: localTime, x: "local", y: "local-only" };
    const remote = { lastUpdateTime: remoteTime, x: "remote", z: "remote-only" };
    mergeWithUpdate<Record<string, unknown>>(local, remote);
    expect(local).toMatchObject(expected);
  });

  test("a snapshot is a copy; setting it back writes the store and keeps its hydration", async () => {
    const config = makePersistedStore({ modelConfig: { model: "a", temperature: 0.5 } }, () => ({}), {
      name: StoreName.Config,
      version: 1,
    });
    await hydrated(config);
    const local = getLocalAppState();
    mergeAppState(local, {
      [StoreName.Config]: { modelConfig: { model: "b" }, lastUpdateTime: 0, _hasHydrated: false },
    });
    expect(config.getState().modelConfig.model).toBe("a"); // untouched until set back
    setLocalAppState(local);
    expect(config.getState()).toMatchObject({ modelConfig: { model: "b", temperature: 0.5 }, _hasHydrated: true });
    const env = JSON.parse((await dump())["app-config::__guest__"]);
    expect(env.state.modelConfig.model).toBe("b");
  });

  test("mergeAppState merges masks, prompts and form-fill profiles; a store without a merger keeps its snapshot", () => {
    const chat = { sessions: [{ id: "s1", messages: [{ id: "m1" }] }] };
    const local: AppState = {
      "chat-orvane-store": JSON.parse(JSON.stringify(chat)),
      "mask-store": { masks: { a: { v: "local" } } },
      "prompt-store": { prompts: { p: { v: "local" } } },
      "form-fill-store": {
        profiles: [{ id: "1", updatedAt: 5, v: "local" }, { id: "2", updatedAt: 5, v: "local" }],
        templates: [],
      },
    };
    const remote: AppState = {
      "chat-orvane-store": { sessions: [{ id: "s2", lastUpdate: 9, messages: [{ id: "x" }] }] },
      "mask-store": { masks: { a: { v: "remote" }, b: { v: "remote" } } },
      "prompt-store": null as unknown as Record<string, unknown>,
      "form-fill-store": {
        profiles: [{ id: "1", updatedAt: 9, v: "remote" }, { id: "2", updatedAt: 1, v: "remote" }, { id: "3" }],
        templates: [{ id: "t" }],
      },
    };
    mergeAppState(local, remote);
    expect(local["chat-orvane-store"]).toEqual(chat);
    expect(local["mask-store"]).toEqual({ masks: { a: { v: "local" }, b: { v: "remote" } } });
    expect(local["prompt-store"]).toEqual({ prompts: { p: { v: "local" } } });
    expect((local["form-fill-store"] as { profiles: { v?: string; id: string }[] }).profiles).toEqual([
      { id: "1", updatedAt: 9, v: "remote" },
      { id: "2", updatedAt: 5, v: "local" },
      { id: "3" },
    ]);
  });

  test("setAppStateMerger hands a store's rules in and takes them out again", () => {
    const seen: unknown[] = [];
    setAppStateMerger(StoreName.Chat, (l, r) => {
      seen.push(r);
      l.merged = true;
    });
    const local: AppState = { "chat-orvane-store": { sessions: [] } };
    mergeAppState(local, { "chat-orvane-store": { sessions: [{ id: "r" }] } });
    expect(local["chat-orvane-store"]).toEqual({ sessions: [], merged: true });
    expect(seen).toEqual([{ sessions: [{ id: "r" }] }]);
    setAppStateMerger(StoreName.Chat, undefined);
    const again: AppState = { "chat-orvane-store": { sessions: [] } };
    mergeAppState(again, { "chat-orvane-store": { sessions: [{ id: "r" }] } });
    expect(again["chat-orvane-store"]).toEqual({ sessions: [] });
  });
});

describe("envelope text", () => {
  const conversation = () => ({
    sessions: [
      { id: "a", topic: "t", mask: { modelConfig: { model: "m1" } }, messages: [{ id: "1", content: "one" }, { id: "2", content: "two" }] },
      { id: "b", topic: "u", mask: { modelConfig: { model: "m2" } }, messages: [{ id: "3", content: "three" }, { id: "5", content: [{ type: "text", text: "five" }] as unknown as string }] },
    ],
    currentSessionIndex: 0,
  });
  type Conv = ReturnType<typeof conversation> & Record<string, unknown>;
  const inPlace = makePersistedStore(conversation() as Conv, () => ({}), { name: "test-in-place", namespaced: false });
  const storedState = async () => JSON.parse((await dump())["test-in-place"]).state as Conv;

  test.each<[string, (c: Conv) => void]>([
    ["a message's text changed in place", (c) => void (c.sessions[0].messages[1].content = "two, longer")],
    ["a nested setting changed in place", (c) => void (c.sessions[1].mask.modelConfig.model = "m3")],
    ["a field added to a message", (c) => void Object.assign(c.sessions[0].messages[0], { streaming: true })],
    ["a field removed", (c) => void delete (c.sessions[0] as Partial<Conv["sessions"][0]>).topic],
    ["keys reordered", (c) => {
      const m = c.sessions[1].messages[0] as Record<string, unknown>;
      const { id, content } = m;
      delete m.id;
      delete m.content;
      Object.assign(m, { content, id });
    }],
    ["a message pushed", (c) => void c.sessions[1].messages.push({ id: "4", content: "four" })],
    ["the list shortened", (c) => void c.sessions[0].messages.pop()],
    ["a message's parts turned into text", (c) => void (c.sessions[1].messages[1].content = "parts no more")],
    ["a part changed in place", (c) => void ((c.sessions[1].messages[1].content as unknown as { text: string }[])[0].text = "5")],
  ])("after a write, %s (then announced with set) is in the next text", async (_, change) => {
    await hydrated(inPlace);
    inPlace.setState(conversation());
    expect((await storedState()).sessions).toEqual(conversation().sessions);
    const state = inPlace.getState();
    change(state);
    inPlace.setState({ sessions: state.sessions.slice() });
    const stored = await storedState();
    expect(JSON.stringify(stored.sessions)).toBe(JSON.stringify(inPlace.getState().sessions));
    expect(JSON.stringify(stored.sessions)).not.toBe(JSON.stringify(conversation().sessions));
  });

  test("a store streaming into a message stores each newest state, changes in place included", async () => {
    type Msg = { id: string; content: string };
    const chat = makePersistedStore(
      { messages: [] as Msg[] },
      (set, get) => ({
        append(text: string) {
          const messages = get().messages.slice();
          const last = messages[messages.length - 1];
          messages[messages.length - 1] = { ...last, content: last.content + text };
          set({ messages });
        },
      }),
      { name: "test-streaming", namespaced: false },
    );
    await hydrated(chat);
    chat.setState({ messages: Array.from({ length: 50 }, (_, i) => ({ id: String(i), content: `message ${i}` })) });
    const stored = async () => JSON.parse((await dump())["test-streaming"]).state.messages as Msg[];
    expect(await stored()).toHaveLength(50);
    for (const piece of ["a", "b", "c"]) chat.getState().append(piece);
    expect((await stored())[49].content).toBe("message 49abc");
    // A change made in place, then announced with set, is in the stored text.
    chat.getState().messages[3].content = "edited in place";
    chat.setState({ messages: chat.getState().messages.slice() });
    const after = await stored();
    expect(after[3].content).toBe("edited in place");
    expect(after).toEqual(chat.getState().messages);
  });
});

describe("paced writes", () => {
  // The pace timer is held (fake setTimeout): only the page being hidden or a flush lets a waiting write go.
  const turn = () => new Promise((r) => setImmediate(r));
  async function storedN(key: string) {
    const text = (await idbGet(key)) as string | undefined;
    return text === undefined ? undefined : (JSON.parse(text).state.n as number);
  }
  // Up to two seconds of real time: a large store's write also waits for a painted frame.
  async function until(check: () => Promise<boolean>) {
    for (const start = Date.now(); Date.now() - start < 2000 && !(await check()); ) await turn();
    expect(await check()).toBe(true);
  }

  test("a change waiting behind a large write of the account being left is what that account reads back", async () => {
    await switchAccountNamespace("9");
    const store = makePersistedStore({ text: "", n: 0 }, () => ({}), { name: "test-paced-switch" });
    await hydrated(store);
    store.setState({ text: "x".repeat(WRITE_PACE_CHARS_PER_MS * 50), n: 1 });
    await flushPersistWrites();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      store.setState({ n: 2 });
      await turn();
      store.setState({ n: 3 }); // waits for its pace behind the write of n = 2
      await switchAccountNamespace("10");
      await switchAccountNamespace("9");
      expect(store.getState().n).toBe(3);
      expect(await storedN("test-paced-switch::user:9")).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });

  test("a large store is serialised once the frame showing its change is painted; a small one and a flush never wait", async () => {
    const frames: Array<() => void> = [];
    vi.stubGlobal("requestAnimationFrame", (cb: () => void) => frames.push(cb));
    try {
      const small = makePersistedStore({ n: 0 }, () => ({}), { name: "test-paint-small", namespaced: false });
      const large = makePersistedStore({ text: "", n: 0 }, () => ({}), { name: "test-paint-large", namespaced: false });
      await Promise.all([hydrated(small), hydrated(large)]);
      small.setState({ n: 1 });
      large.setState({ text: "x".repeat(WRITE_AFTER_PAINT_CHARS), n: 1 }); // its size is not known yet
      await until(async () => (await storedN("test-paint-small")) === 1 && (await storedN("test-paint-large")) === 1);
      expect(frames).toHaveLength(0);

      large.setState({ n: 2 });
      for (let i = 0; i < 50; i++) await turn();
      expect(await storedN("test-paint-large")).toBe(1);
      expect(frames).toHaveLength(1);
      frames.shift()!();
      await until(async () => (await storedN("test-paint-large")) === 2);

      large.setState({ n: 3 });
      await flushPersistWrites();
      expect(await storedN("test-paint-large")).toBe(3);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  const hidePage = () => void window.dispatchEvent(new Event("pagehide"));
  const turnHidden = () => {
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    try {
      document.dispatchEvent(new Event("visibilitychange"));
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  };
  // As the composition root does; taken off again in the last case.
  let unhook = writeStoresWhenPageHides();
  afterAll(() => unhook());

  test.each([
    ["the page is hidden", hidePage],
    ["the page turns hidden", turnHidden],
    ["the writes are flushed", () => void flushPersistWrites()],
    ["the page is hidden after the page hooks are taken off", () => {
      unhook();
      unhook = () => undefined;
      hidePage();
    }],
  ])("a change that waits behind a large write: %s", async (how, release) => {
    const name = `test-paced-${how.replace(/ /g, "-")}`;
    const lets = !how.includes("taken off");
    const store = makePersistedStore({ text: "", n: 0 }, () => ({}), { name, namespaced: false });
    await hydrated(store);
    store.setState({ text: "x".repeat(WRITE_PACE_CHARS_PER_MS * 50), n: 1 }); // a pace of 50 ms
    await flushPersistWrites();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let hold!: () => void;
    const held = new Promise<void>((r) => (hold = r));
    const setItem = keyValueStorage.setItem;
    const spy = vi.spyOn(keyValueStorage, "setItem").mockImplementation(async (k, v) => {
      if (k === name && JSON.parse(v).state.n === 2) await held;
      return setItem(k, v);
    });
    try {
      store.setState({ n: 2 });
      await until(async () => spy.mock.calls.length === 1);
      store.setState({ n: 3 }); // arrives while the write of n = 2 runs
      hold();
      await until(async () => (await storedN(name)) === 2);
      for (let i = 0; i < 50; i++) await turn();
      expect(await storedN(name)).toBe(2); // waiting for its pace
      release();
      if (lets) {
        await until(async () => (await storedN(name)) === 3);
      } else {
        for (let i = 0; i < 50; i++) await turn();
        expect(await storedN(name)).toBe(2); // still waiting for its pace
        void flushPersistWrites();
        await until(async () => (await storedN(name)) === 3);
      }
    } finally {
      spy.mockRestore();
      vi.useRealTimers();
    }
  });
});
