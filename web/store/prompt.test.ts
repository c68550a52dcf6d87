// The prompt store with the real built-in prompts file served through fetch.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { clear as idbClear, get as idbGet, set as idbSet } from "idb-keyval";

const PROMPTS_FILE = readFileSync(resolve(__dirname, "../public/prompts.json"), "utf8");

/** Serves "prompts.json" (or fails) and loads the store afresh in the given language. */
async function loadPrompts(opts: { lang?: string; stored?: { state: unknown; version: number }; fileOk?: boolean } = {}) {
  // Writes of the previous test's store instance must land before the storage is cleared.
  await (await import("../foundation/persist")).flushPersistWrites();
  vi.resetModules();
  await idbClear();
  localStorage.clear();
  localStorage.setItem("lang", opts.lang ?? "cn");
  const requested: string[] = [];
  vi.stubGlobal("fetch", async (url: string) => {
    requested.push(String(url));
    return opts.fileOk === false ? new Response("missing", { status: 404 }) : new Response(PROMPTS_FILE);
  });
  if (opts.stored) await idbSet("prompt-store::__guest__", JSON.stringify(opts.stored));
  const mod = await import("./prompt");
  await vi.waitFor(() => expect(mod.promptSearchIndex.initialised).toBe(true));
  return { ...mod, requested, store: () => mod.usePromptLibrary.getState() };
}

afterEach(() => vi.unstubAllGlobals());

describe("built-in prompts", () => {
  test.each([
    ["cn", "起草通知", "简繁转换校对"],
    ["en", "Official Notice", "简繁转换校对"],
    ["tw", "Official Notice", "簡繁轉換校對"],
  ])("interface %s: the first built-in prompt is %s", async (lang, first) => {
    const { store, getBuiltinPrompts, useBuiltinPrompts, requested } = await loadPrompts({ lang });
    expect(requested).toEqual(["./prompts.json"]);
    expect(store().search("")[0].title).toBe(first);
    expect(useBuiltinPrompts.getState().count).toBe(121 + 123 + 164);
    expect(getBuiltinPrompts().every((p) => p.isUser === false && p.id.length === 21)).toBe(true);
  });

  test("a failed file gives no built-in prompts and the store still works", async () => {
    const { store, getBuiltinPrompts } = await loadPrompts({ fileOk: false });
    expect(getBuiltinPrompts()).toEqual([]);
    const id = store().add({ title: "周报模板", content: "本周完成……" });
    expect(store().search("").map((p) => p.id)).toEqual([id]);
  });

  test("pairs without a title or a content are dropped but counted", async () => {
    const { builtinPromptsFromFile } = await import("./prompt");
    const { prompts, count } = builtinPromptsFromFile(
      { cn: [["标题", "内容"], ["", "无标题"], ["无内容", ""]], en: [["Title", "Content"]] },
      "cn",
    );
    expect(prompts.map((p) => p.title)).toEqual(["标题", "Title"]);
    expect(count).toBe(4);
  });
});

describe("own prompts", () => {
  test("add, get, newest first, update and remove", async () => {
    const { store } = await loadPrompts();
    const a = store().add({ title: "会议通知模板", content: "请于……参加会议" });
    await new Promise((r) => setTimeout(r, 2));
    const b = store().add({ title: "请示模板", content: "妥否，请批示" });
    expect(store().get(a)).toMatchObject({ id: a, isUser: true, title: "会议通知模板" });
    expect(store().getUserPrompts().map((p) => p.id)).toEqual([b, a]);

    store().updatePrompt(a, (p) => (p.title = "季度会议通知"));
    expect(store().get(a)?.title).toBe("季度会议通知");

    const counter = store().counter;
    store().remove(a);
    expect(store().get(a)).toBeUndefined();
    expect(store().counter).toBe(counter + 1);
    expect(store().getUserPrompts().map((p) => p.id)).toEqual([b]);
  });

  test("get falls back to the built-in prompt with that id", async () => {
    const { store, getBuiltinPrompts } = await loadPrompts();
    const builtin = getBuiltinPrompts()[3];
    expect(store().get(builtin.id)).toBe(builtin);
  });

  test("updatePrompt on an unknown id starts from an empty prompt with that id", async () => {
    const { store } = await loadPrompts();
    store().updatePrompt("abc", (p) => (p.content = "只改了内容"));
    expect(store().get("abc")).toMatchObject({ id: "abc", title: "", content: "只改了内容", isUser: true });
  });

  test("remove also drops a stored entry whose id field equals the id", async () => {
    const { store } = await loadPrompts({
      stored: {
        version: 3,
        state: { counter: 0, prompts: { key1: { id: "p1", title: "旧", content: "x", createdAt: 1, isUser: true } } },
      },
    });
    store().remove("p1");
    expect(store().prompts).toEqual({});
  });

  test("changes are written to the account namespace", async () => {
    const { store } = await loadPrompts();
    const id = store().add({ title: "写入测试", content: "内容" });
    await vi.waitFor(async () => {
      const saved = JSON.parse((await idbGet("prompt-store::__guest__")) as string);
      expect(saved.version).toBe(3);
      expect(saved.state.prompts[id].title).toBe("写入测试");
    });
  });
});

describe("search", () => {
  test("own hits come before built-in hits; edits and removals reach the index", async () => {
    const stored = { id: "own1", title: "Linux 巡检命令", content: "df -h", createdAt: 1, isUser: true };
    const { store } = await loadPrompts({ stored: { version: 3, state: { counter: 0, prompts: { own1: stored } } } });
    const hits = store().search("Linux");
    expect(hits[0].id).toBe("own1");
    expect(hits.map((p) => p.title)).toContain("充当 Linux 终端");
    expect(hits.map((p) => p.title)).toContain("Linux Terminal");

    store().updatePrompt("own1", (p) => (p.title = "服务器巡检"));
    expect(store().search("巡检")[0].id).toBe("own1");
    expect(store().search("Linux")[0].id).not.toBe("own1");

    store().remove("own1");
    expect(store().search("巡检").some((p) => p.id === "own1")).toBe(false);
  });

  test("a prompt added through add is found", async () => {
    const { store } = await loadPrompts();
    const id = store().add({ title: "供应商约谈提纲", content: "……" });
    expect(store().search("供应商约谈")[0].id).toBe(id);
  });

  test("after the store is restored for another account only that account's prompts are found", async () => {
    const { store, usePromptLibrary, getBuiltinPrompts } = await loadPrompts();
    store().add({ title: "甲账号的保密提示词", content: "……" });
    const before = getBuiltinPrompts()[0];
    const { flushPersistWrites } = await import("../foundation/persist");
    await flushPersistWrites();
    await idbSet("prompt-store::__guest__", JSON.stringify({ version: 3, state: { counter: 0, prompts: {} } }));
    await usePromptLibrary.persist.rehydrate();
    await vi.waitFor(() => expect(getBuiltinPrompts()[0]).not.toBe(before));
    expect(store().search("保密提示词").map((p) => p.title)).not.toContain("甲账号的保密提示词");
    const hit = store().search("起草通知")[0];
    expect(store().get(hit.id)).toBe(hit);
  });
});

describe("migration", () => {
  test.each([
    [2, true],
    [3, false],
  ])("from version %s every prompt gets a fresh id: %s", async (version, fresh) => {
    const { store } = await loadPrompts({
      stored: {
        version,
        state: { counter: 2, prompts: { old: { id: "old", title: "旧提示词", content: "内容", createdAt: 5, isUser: true } } },
      },
    });
    const prompts = Object.entries(store().prompts);
    expect(prompts).toHaveLength(1);
    const [key, prompt] = prompts[0];
    expect(key).toBe(prompt.id);
    expect(prompt.id === "old").toBe(!fresh);
    expect(prompt).toMatchObject({ title: "旧提示词", content: "内容" });
    expect(store().counter).toBe(2);
  });
});
