import { builtinModels, DEFAULT_MODELS } from "./constants";
import { DEFAULT_CUSTOM_MODELS } from "./config";
import { buildModelTable, modelKey, splitModelKey, type ModelEntry } from "./models";

const available = (t: ModelEntry[]) => t.filter((m) => m.available).map(modelKey);

describe("catalogue", () => {
  test("240 entries, sorted 1000–1239 in catalogue order, all available", () => {
    expect(DEFAULT_MODELS).toBe(builtinModels);
    expect(builtinModels).toHaveLength(240);
    builtinModels.forEach((m, i) => expect(m.sorted).toBe(1000 + i));
    expect(builtinModels.every((m) => m.available)).toBe(true);
    expect(modelKey(builtinModels[0])).toBe("gpt-3.5-turbo@openai");
    expect(modelKey(builtinModels[239])).toBe("gemini-2.5-pro@ai302");
    const counts: Record<string, number> = {};
    for (const m of builtinModels) counts[m.provider!.id] = (counts[m.provider!.id] ?? 0) + 1;
    expect(counts).toEqual({
      openai: 38, azure: 38, google: 20, anthropic: 16, baidu: 11, bytedance: 6, alibaba: 10,
      tencent: 7, moonshot: 10, iflytek: 5, xai: 25, chatglm: 14, deepseek: 4, siliconflow: 14, ai302: 22,
    });
  });

  test.each([
    ["a@b@c", ["a@b", "c"]],
    ["gpt-4o", ["gpt-4o", undefined]],
    ["x@", ["x", ""]],
  ])("splitModelKey(%s)", (key, expected) => {
    expect(splitModelKey(key)).toEqual(expected);
  });
});

describe("buildModelTable", () => {
  test("default configuration: 242 entries, exactly the two persona entries available", () => {
    const table = buildModelTable(builtinModels, DEFAULT_CUSTOM_MODELS, "");
    expect(table).toHaveLength(242);
    expect(available(table)).toEqual(["所有事项审计@deepseek", "国企公文写作专家@deepseek"]);
    const [veyra, lissel] = table.slice(0, 2);
    expect(veyra.displayName).toBe("Veyra（国企助手）");
    expect(lissel.displayName).toBe("Lissel（公文写作专家）");
    expect(veyra.provider).toMatchObject({ id: "deepseek", providerName: "DeepSeek", providerType: "custom" });
    // the catalogue itself is untouched
    expect(builtinModels.every((m) => m.available && m.displayName === m.name)).toBe(true);
  });

  test.each([
    ["+gpt-4o", ["gpt-4o@openai", "gpt-4o@azure", "gpt-4o@ai302"]],
    ["-all,+gpt-4o@azure", ["gpt-4o@azure"]],
    ["-all,+gpt-4o-mini", ["gpt-4o-mini@openai", "gpt-4o-mini@azure"]],
  ])("custom models %s", (custom, expected) => {
    const table = buildModelTable(builtinModels, "-all," + custom, "");
    expect(available(table).sort()).toEqual(expected.sort());
  });

  test("a custom provider sorts before every built-in provider and keeps its numbers", () => {
    const table = buildModelTable(builtinModels, "my-model@MyCloud=我的模型", "");
    expect(table[0]).toMatchObject({
      name: "my-model",
      displayName: "我的模型",
      available: true,
      provider: { id: "mycloud", providerName: "MyCloud", providerType: "custom" },
    });
    const again = buildModelTable(builtinModels, "my-model@MyCloud=我的模型", "");
    expect(again[0].sorted).toBe(table[0].sorted);
    expect(again[0].provider!.sorted).toBe(table[0].provider!.sorted);
    expect(table[0].provider!.sorted).toBeLessThan(1);
  });

  test("ByteDance labels swap name and display name; the key stays", () => {
    const table = buildModelTable(builtinModels, "Doubao-pro-4k@bytedance=ep-123", "");
    const entries = table.filter((m) => m.provider?.id === "bytedance" && m.displayName === "Doubao-pro-4k");
    expect(entries).toHaveLength(1);
    expect(entries[0].name).toBe("ep-123");
    expect(table.filter((m) => m.provider?.id === "bytedance")).toHaveLength(6);
    // an empty label is no label: nothing changes places
    const plain = buildModelTable(builtinModels, "Doubao-pro-4k@bytedance=", "");
    expect(plain.find((m) => m.sorted === entries[0].sorted)).toMatchObject({ name: "Doubao-pro-4k", displayName: "Doubao-pro-4k" });
  });

  test("provider texts compare exactly: DeepSeek never matches the built-in id", () => {
    const table = buildModelTable(builtinModels, "-all,deepseek-chat@DeepSeek", "");
    // the new entry has the key of the built-in one and takes its place
    expect(table).toHaveLength(240);
    expect(table.filter((m) => m.available)).toEqual([
      expect.objectContaining({ name: "deepseek-chat", provider: expect.objectContaining({ providerType: "custom" }) }),
    ]);
  });

  test.each([
    ["gpt-4o", "+gpt-4o", ["gpt-4o@openai"]],
    ["gpt-4o", "-all,+gpt-4o@azure", ["gpt-4o@azure"]],
    ["gpt-4o@azure", "-all", ["gpt-4o@azure"]],
    ["gpt-4o@nowhere", "", []],
  ])("default model %s with %s", (def, custom, expected) => {
    const table = buildModelTable(builtinModels, custom, def);
    expect(table.filter((m) => m.isDefault).map(modelKey)).toEqual(expected);
  });
});

test("provider enumerations list each provider once", async () => {
  const { ProviderName, ProviderId, ProxyPath, PROVIDER_NAMES } = await import("./constants");
  expect(Object.values(ProviderName)).toEqual(PROVIDER_NAMES);
  expect(new Set(Object.values(ProviderId)).size).toBe(16);
  expect(ProxyPath["302.AI"]).toBe("/api/302ai");
});
