// The mask store and the built-in mask registry with the real masks file served through fetch.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { clear as idbClear, get as idbGet, set as idbSet } from "idb-keyval";
import type { Mask } from "./records";

const MASKS_FILE = readFileSync(resolve(__dirname, "../public/masks.json"), "utf8");

async function loadMasks(opts: { stored?: { state: unknown; version: number }; fileOk?: boolean } = {}) {
  await (await import("../foundation/persist")).flushPersistWrites();
  vi.resetModules();
  await idbClear();
  localStorage.clear();
  localStorage.setItem("lang", "cn");
  const requested: string[] = [];
  vi.stubGlobal("fetch", async (url: string) => {
    requested.push(String(url));
    return opts.fileOk === false ? new Response("missing", { status: 500 }) : new Response(MASKS_FILE);
  });
  if (opts.stored) await idbSet("mask-store::__guest__", JSON.stringify(opts.stored));
  const mod = await import("./mask");
  const { useAppConfig } = await import("../foundation/config");
  await vi.waitFor(() => expect(mod.useMaskLibrary.getState()._hasHydrated).toBe(true));
  await vi.waitFor(() => expect(useAppConfig.getState()._hasHydrated).toBe(true));
  await mod.loadBuiltinMasks();
  return { ...mod, useAppConfig, requested, store: () => mod.useMaskLibrary.getState() };
}

afterEach(() => vi.unstubAllGlobals());

describe("built-in masks", () => {
  test("numbered from 100000 in the order cn, tw, en, fetched once", async () => {
    const { builtinMaskRegistry, requested, loadBuiltinMasks } = await loadMasks();
    await loadBuiltinMasks();
    expect(requested).toEqual(["/masks.json"]);
    const list = builtinMaskRegistry.list();
    expect(list).toHaveLength(32);
    expect(list[0]).toMatchObject({ id: 100000, name: "AI文生图", builtin: true });
    expect(list[14]).toMatchObject({ id: 100014, name: "AI文生圖", lang: "tw" });
    expect(list[31]).toMatchObject({ id: 100031, name: "Expert", lang: "en" });
    expect(builtinMaskRegistry.get("100001")?.name).toBe("文案写手");
    expect(builtinMaskRegistry.get(99999)).toBeUndefined();
  });

  test("a failed file leaves no built-in masks and is logged", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { builtinMaskRegistry, store } = await loadMasks({ fileOk: false });
    expect(builtinMaskRegistry.list()).toEqual([]);
    expect(error).toHaveBeenCalledWith("[Fetch] failed to fetch masks", expect.anything());
    expect(store().getAll()).toEqual([]);
    error.mockRestore();
  });
});

describe("own masks", () => {
  test("create overlays an empty mask with the fields and a fresh id", async () => {
    const { store } = await loadMasks();
    const m = store().create({ name: "合同审查助手", id: "ignored", builtin: true, avatar: "1f4dd" });
    expect(m.id).not.toBe("ignored");
    expect(m).toMatchObject({ name: "合同审查助手", builtin: false, avatar: "1f4dd", syncGlobalConfig: true, plugin: [] });
    expect(store().get(m.id)).toEqual(m);
    const empty = store().create();
    expect(empty).toMatchObject({ name: "新的聊天", avatar: "gpt-bot" });
  });

  test("updateMask changes a copy; an unknown id does nothing; delete removes", async () => {
    const { store } = await loadMasks();
    const m = store().create({ name: "甲" });
    const before = store().masks;
    store().updateMask("nope", (x) => (x.name = "乙"));
    expect(store().masks).toBe(before);
    store().updateMask(m.id, (x) => (x.name = "乙"));
    expect(m.name).toBe("甲");
    expect(store().get(m.id)?.name).toBe("乙");
    store().delete(m.id);
    expect(store().get(m.id)).toBeUndefined();
    expect(store().get(undefined)).toBeUndefined();
  });

  test("getAll: own newest first, then built-ins over the global model configuration", async () => {
    const { store, useAppConfig } = await loadMasks();
    const older = store().create({ name: "旧", createdAt: 1 });
    const newer = store().create({ name: "新", createdAt: 2 });
    useAppConfig.setState({ modelConfig: { ...useAppConfig.getState().modelConfig, top_p: 0.7 } });
    const all = store().getAll();
    expect(all.slice(0, 2).map((m) => m.id)).toEqual([newer.id, older.id]);
    expect(all).toHaveLength(34);
    const writer = all.find((m) => m.name === "文案写手")!;
    expect(writer.modelConfig).toMatchObject({ model: "gpt-3.5-turbo", temperature: 1, max_tokens: 2000, top_p: 0.7 });
    expect(writer.modelConfig.providerName).toBe(useAppConfig.getState().modelConfig.providerName);

    useAppConfig.setState({ hideBuiltinMasks: true });
    expect(store().getAll().map((m) => m.name)).toEqual(["新", "旧"]);
  });

  test("search answers every own mask; setLanguage is stored", async () => {
    const { store } = await loadMasks();
    store().create({ name: "甲" });
    store().create({ name: "乙" });
    expect(store().search("甲")).toHaveLength(2);
    store().setLanguage("tw");
    await vi.waitFor(async () => {
      const saved = JSON.parse((await idbGet("mask-store::__guest__")) as string);
      expect(saved).toMatchObject({ version: 3.1, state: { language: "tw" } });
      expect(Object.keys(saved.state.masks)).toHaveLength(2);
    });
  });
});

describe("migration", () => {
  const old = (id: string, name: string) => ({ id, name, avatar: "1f600", context: [], createdAt: 1 }) as unknown as Mask;
  test.each([
    ["2 with a list: fresh ids, keyed by id", 2, [old("a", "甲"), old("b", "乙")], true],
    ["3 with a list: ids kept, keyed by id", 3, [old("a", "甲"), old("b", "乙")], false],
    ["3 with a map: ids kept", 3, { a: old("a", "甲"), b: old("b", "乙") }, false],
    ["3.1 with a map: unchanged", 3.1, { a: old("a", "甲"), b: old("b", "乙") }, false],
  ])("from %s", async (_, version, masks, fresh) => {
    const { store } = await loadMasks({ stored: { version, state: { masks, language: "cn" } } });
    const entries = Object.entries(store().masks);
    expect(entries.map(([, m]) => m.name).sort()).toEqual(["乙", "甲"]);
    for (const [key, m] of entries) {
      expect(key).toBe(String(m.id));
      expect(["a", "b"].includes(String(m.id))).toBe(!fresh);
    }
    expect(store().language).toBe("cn");
  });
});
