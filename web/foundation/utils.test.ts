import { useAccessStore } from "./access";
import {
  acceptsImages,
  cleanTopic,
  compareVersions,
  getMessageText,
  getMessageTextWithoutThinking,
  getTimeoutMsForModel,
  imageSizesFor,
  listMessageImages,
  operationName,
  providerSupportsTools,
} from "./utils";
import { cutoffForModel } from "./constants";

test.each([
  ["“项目周报”。", "项目周报"],
  ['"**周报**"', "周报"],
  ["周报！？", "周报"],
  ["Weekly report.", "Weekly report"],
  ["a “quoted” word", "a “quoted” word"],
])("cleanTopic(%s) = %s", (input, expected) => {
  expect(cleanTopic(input)).toBe(expected);
});

test.each([
  ["2.16.11-beta", "2.16.11", -1],
  ["2.16.11", "2.16.11-beta", 1],
  ["2.16.10", "2.16.11", -1],
  ["2.16.11", "2.16.9", 1],
  ["2.16.11", "2.16.11", 0],
])("compareVersions(%s, %s) has the sign of %i", (a, b, sign) => {
  expect(Math.sign(compareVersions(a, b))).toBe(sign);
});

test.each([
  ["gpt-4o", 60000],
  ["o1-mini", 300000],
  ["O3", 300000],
  ["dall-e-3", 300000],
  ["dalle-2", 300000],
  ["deepseek-ai/DeepSeek-R1", 300000],
  ["gemini-2.0-flash-thinking-exp", 300000],
  ["deepseek-chat", 60000],
  ["所有事项审计", 60000],
])("getTimeoutMsForModel(%s) = %i", (model, ms) => {
  expect(getTimeoutMsForModel(model)).toBe(ms);
});

describe("acceptsImages", () => {
  test.each([
    ["gpt-4o-mini", true],
    ["gpt-4-turbo", true],
    ["gpt-4-turbo-preview", false],
    ["claude-3-5-haiku-20241022", false],
    ["claude-3-opus-20240229", true],
    ["qwen-VL-max", true],
    ["GROK-4", true],
    ["dall-e-3", true],
    ["gpt-3.5-turbo", false],
    ["deepseek-chat", false],
  ])("%s → %s", (model, expected) => {
    expect(acceptsImages(model)).toBe(expected);
  });

  test("the user's own list of vision models counts first", () => {
    useAccessStore.setState({ visionModels: " deepseek-chat , my-model" });
    expect(acceptsImages("deepseek-chat")).toBe(true);
    expect(acceptsImages("my-model")).toBe(true);
    expect(acceptsImages("deepseek-coder")).toBe(false);
    useAccessStore.setState({ visionModels: "" });
  });
});

test("message text and images", () => {
  const multi = {
    content: [
      { type: "image_url", image_url: { url: "data:a" } },
      { type: "text", text: "> thinking\n\nanswer\n> more\nend" },
      { type: "image_url" },
    ],
  };
  expect(getMessageText({ content: "plain" })).toBe("plain");
  expect(getMessageText(multi)).toBe("> thinking\n\nanswer\n> more\nend");
  expect(getMessageText({ content: [{ type: "image_url" }] })).toBe("");
  expect(getMessageTextWithoutThinking(multi)).toBe("answer\nend");
  expect(listMessageImages(multi)).toEqual(["data:a", ""]);
  expect(listMessageImages({ content: "x" })).toEqual([]);
});

test("model helpers", () => {
  expect(imageSizesFor("CogView-3")).toHaveLength(7);
  expect(imageSizesFor("dall-e-3")).toEqual(["1024x1024", "1792x1024", "1024x1792"]);
  expect(imageSizesFor("gpt-4o")).toEqual([]);
  expect(providerSupportsTools("Anthropic", "claude-2.1")).toBe(false);
  expect(providerSupportsTools("Google", "gemini-pro-vision")).toBe(false);
  expect(providerSupportsTools("ChatGLM", "glm-4")).toBe(true);
  expect(providerSupportsTools("DeepSeek", "deepseek-chat")).toBe(false);
  expect(cutoffForModel("gpt-4o")).toBe("2023-10");
  expect(cutoffForModel("unknown")).toBe("2021-09");
  expect(operationName({ method: "get", path: "/a/b" })).toBe("GET_a_b");
  expect(operationName({ operationId: "search", method: "get", path: "/a" })).toBe("search");
});
