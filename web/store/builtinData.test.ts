// The shipped masks and prompts files: counts, shapes and names.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const read = (name: string) => JSON.parse(readFileSync(resolve(__dirname, "../public", name), "utf8"));
const masks = read("masks.json");
const prompts = read("prompts.json");

const CN_NAMES = [
  "AI文生图", "文案写手", "机器学习", "后勤工作", "职业顾问", "英专写手", "语言检测器",
  "小红书写手", "简历写手", "心理医生", "创业点子王", "互联网写手", "心灵导师", "越狱模式 [Jailbreak]",
];
const EN_NAMES = ["GitHub Copilot", "Prompt Improvement", "CAN", "Expert"];

describe("masks.json", () => {
  test.each([
    ["cn", 14],
    ["tw", 14],
    ["en", 4],
  ])("%s has %i masks of the built-in shape", (lang, count) => {
    const list = masks[lang];
    expect(list).toHaveLength(count);
    for (const m of list) {
      expect(m).not.toHaveProperty("id");
      expect(m).toMatchObject({ lang, builtin: true });
      expect(typeof m.avatar).toBe("string");
      expect(m.avatar).toMatch(/^[0-9a-f]+(-[0-9a-f]+)*$/);
      expect(Number.isInteger(m.createdAt)).toBe(true);
      expect(m.context.length).toBeGreaterThan(0);
      for (const c of m.context) {
        expect(Object.keys(c).sort()).toEqual(["content", "date", "id", "role"]);
        expect(["system", "user", "assistant"]).toContain(c.role);
        expect(c.content.trim().length).toBeGreaterThan(0);
      }
      for (const key of ["temperature", "max_tokens", "presence_penalty", "frequency_penalty", "historyMessageCount", "compressMessageLengthThreshold"]) {
        expect(typeof m.modelConfig[key]).toBe("number");
      }
      expect(typeof m.modelConfig.model).toBe("string");
      expect(typeof m.modelConfig.sendMemory).toBe("boolean");
    }
  });

  test("names in order; tw mirrors cn", () => {
    expect(masks.cn.map((m: { name: string }) => m.name)).toEqual(CN_NAMES);
    expect(masks.en.map((m: { name: string }) => m.name)).toEqual(EN_NAMES);
    expect(masks.tw.map((m: { avatar: string }) => m.avatar)).toEqual(masks.cn.map((m: { avatar: string }) => m.avatar));
    expect(masks.tw[1].name).toBe("文案寫手");
  });

  test("the copy-polisher mask", () => {
    const writer = masks.cn[1];
    expect(writer.avatar).toBe("1f638");
    expect(writer.context).toHaveLength(1);
    expect(writer.context[0].role).toBe("user");
    expect(writer.modelConfig).toMatchObject({ model: "gpt-3.5-turbo", temperature: 1, max_tokens: 2000 });
  });
});

describe("prompts.json", () => {
  test.each([
    ["cn", 121, "充当 Linux 终端"],
    ["tw", 123, "充當 Linux 終端"],
    ["en", 164, "Linux Terminal"],
  ])("%s has %i [title, content] pairs including %s", (lang, count, linux) => {
    const list: unknown[] = prompts[lang];
    expect(list).toHaveLength(count);
    const titles = new Set<string>();
    for (const pair of list) {
      expect(Array.isArray(pair) && pair.length === 2).toBe(true);
      const [title, content] = pair as [string, string];
      expect(title.trim()).toBe(title);
      expect(title.length).toBeGreaterThan(0);
      expect(content.length).toBeGreaterThan(40);
      titles.add(title);
    }
    expect(titles.size).toBe(count);
    expect(titles.has(linux)).toBe(true);
  });
});
