import { clear as idbClear, get as idbGet, set as idbSet } from "idb-keyval";

// Each test loads the stores afresh so that they hydrate from what the test stored.
async function loadConfig(stored?: { state: unknown; version: number }) {
  vi.resetModules();
  await idbClear();
  localStorage.clear();
  if (stored) await idbSet("app-config::__guest__", JSON.stringify(stored));
  const mod = await import("./config");
  await vi.waitFor(() => expect(mod.useAppConfig.getState()._hasHydrated).toBe(true));
  return mod;
}

describe("configuration store", () => {
  test("defaults: the two persona models, DeepSeek, the built-in catalogue", async () => {
    const { useAppConfig } = await loadConfig();
    const s = useAppConfig.getState();
    expect(s.modelConfig).toMatchObject({ model: "所有事项审计", providerName: "DeepSeek", max_tokens: 4000, template: "{{input}}" });
    expect(s.customModels).toBe(
      "-all,所有事项审计@DeepSeek=Veyra（国企助手）,国企公文写作专家@DeepSeek=Lissel（公文写作专家）",
    );
    expect(s.models).toHaveLength(240);
    expect(s.tightBorder).toBe(false);
  });

  test.each([
    [
      "4.1 with the writing persona ends on the general persona",
      4.1,
      { model: "国企公文写作专家", providerName: "OpenAI" },
      "所有事项审计@DeepSeek=Moryx（KestrowAI0.3）,国企公文写作专家@DeepSeek=Lissel（公文写作）",
      { model: "所有事项审计", providerName: "DeepSeek" },
      "所有事项审计@DeepSeek=Veyra（国企助手）,国企公文写作专家@DeepSeek=Lissel（公文写作专家）",
    ],
    [
      "4.2 with a V4 model",
      4.2,
      { model: "Lissel（公文写作专家）", providerName: "OpenAI" },
      "deepseek-V4-pro@DeepSeek=所有事项审计,deepseek-V4-pro@DeepSeek=国企公文写作专家（Lissel）",
      { model: "国企公文写作专家", providerName: "DeepSeek" },
      "所有事项审计@DeepSeek=Veyra（国企助手）,国企公文写作专家@DeepSeek=Lissel（公文写作专家）",
    ],
    [
      "4.3 keeps its model and relabels the custom text",
      4.3,
      { model: "gpt-4o", providerName: "OpenAI" },
      "-all,所有事项审计@DeepSeek=Moryx（咨询总监）",
      { model: "gpt-4o", providerName: "OpenAI" },
      "-all,所有事项审计@DeepSeek=Veyra（国企助手）",
    ],
  ])("migration: %s", async (_, version, modelConfig, customModels, expectedModel, expectedCustom) => {
    const { useAppConfig } = await loadConfig({
      state: { modelConfig: { ...modelConfig, template: "{{input}}" }, customModels, fontSize: 18 },
      version,
    });
    const s = useAppConfig.getState();
    expect(s.modelConfig).toMatchObject(expectedModel);
    expect(s.customModels).toBe(expectedCustom);
    expect(s.fontSize).toBe(18);
    expect(s.theme).toBe("auto"); // missing fields take their defaults
    // the migrated state is written back with the current version
    await vi.waitFor(async () =>
      expect(JSON.parse((await idbGet("app-config::__guest__")) as string).version).toBe(4.4),
    );
  });

  test("a very old configuration runs every step", async () => {
    const { migrateConfig } = await import("./config");
    const s = migrateConfig({ modelConfig: { model: "gpt-4", template: "{{input}}" } }, 3);
    expect(s.customModels).toBe("claude,claude-100k");
    expect(s.modelConfig).toMatchObject({
      sendMemory: true,
      historyMessageCount: 4,
      compressMessageLengthThreshold: 1000,
      enableInjectSystemPrompts: true,
      compressModel: "",
      template: "{{input}}",
    });
    expect(s.enableAutoGenerateTitle).toBe(true);
  });

  test("stored models replace defaults by name and provider; loading twice does not grow the list", async () => {
    const first = await loadConfig();
    const models = first.useAppConfig.getState().models.map((m) => ({ ...m, available: false }));
    models.push({ name: "extra", available: true, sorted: 5, provider: { id: "x", providerName: "X", providerType: "custom", sorted: -1 } });
    const { useAppConfig } = await loadConfig({ state: { models }, version: 4.4 });
    const loaded = useAppConfig.getState().models;
    expect(loaded).toHaveLength(241);
    expect(loaded.filter((m) => m.available).map((m) => m.name)).toEqual(["extra"]);
    const again = await loadConfig({ state: { models: loaded }, version: 4.4 });
    expect(again.useAppConfig.getState().models).toHaveLength(241);
  });

  test("mergeModels: nothing for an empty list; otherwise only the new entries are available", async () => {
    const { useAppConfig } = await loadConfig();
    useAppConfig.getState().mergeModels([]);
    expect(useAppConfig.getState().models.every((m) => m.available)).toBe(true);
    const provider = { id: "openai", providerName: "OpenAI", providerType: "openai", sorted: 1 };
    useAppConfig.getState().mergeModels([
      { name: "gpt-4o", available: false, sorted: 1, provider },
      { name: "brand-new", available: false, sorted: 2, provider },
    ]);
    const models = useAppConfig.getState().models;
    expect(models).toHaveLength(241);
    expect(models.filter((m) => m.available).map((m) => m.name)).toEqual(["gpt-4o", "brand-new"]);
  });

  test("reset restores defaults and keeps the store's own fields", async () => {
    const { useAppConfig } = await loadConfig();
    useAppConfig.getState().update((c) => {
      c.fontSize = 20;
      c.modelConfig.temperature = 0.1;
    });
    const stamp = useAppConfig.getState().lastUpdateTime;
    useAppConfig.getState().reset();
    const s = useAppConfig.getState();
    expect(s.fontSize).toBe(14);
    expect(s.modelConfig.temperature).toBe(0.5);
    expect(s.lastUpdateTime).toBe(stamp);
    expect(s._hasHydrated).toBe(true);
  });

  test.each([
    ["temperature", 3, 2],
    ["temperature", "x", 1],
    ["max_tokens", "abc", 1024],
    ["max_tokens", 600000, 512000],
    ["top_p", -1, 0],
    ["presence_penalty", 5, 2],
    ["frequency_penalty", NaN, 0],
  ] as const)("validator %s(%s) → %s", async (field, input, expected) => {
    const { ModelConfigValidator } = await import("./config");
    expect(ModelConfigValidator[field](input)).toBe(expected);
  });

  test("speech speed is limited to 0.25–4", async () => {
    const { TTSConfigValidator } = await import("./config");
    expect([0.1, 2, 9, "?"].map((v) => TTSConfigValidator.speed(v))).toEqual([0.25, 2, 4, 1]);
  });
});
