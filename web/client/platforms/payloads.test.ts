// What each adapter sends: addresses, headers and payload shaping.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { bearerValue, buildRequestHeaders, getModelClient } from "../api";
import { accessCodePrefix, unauthorizedHint, useAppConfig } from "../deps";
import { setFrameScheduler } from "../pacing";
import { setConversationProvider, setSessionProvider } from "../session";
import { resetAccess, useConversation as selectConversation } from "../testing/configure";
import { gate, sse, startFixtureServer, type FixtureServer, type ReceivedRequest } from "../testing/fixtureServer";
import { installHost } from "../testing/hostSim";
import { runChat } from "../testing/run";
import type { ModelRequestMessage } from "../types";
import { rewriteGatewayUrl } from "./openai";
import { MOONSHOT_TIMEOUT_MS } from "./compat";
import { emptyReplyText } from "../format";

let server: FixtureServer;
const jsonReply = { contentType: "application/json", chunks: [JSON.stringify({ choices: [{ message: { content: "ok" } }] })] };

beforeAll(async () => {
  setFrameScheduler((cb) => setTimeout(cb, 1));
  server = await startFixtureServer();
});
afterAll(async () => {
  setFrameScheduler(undefined);
  await server.close();
});
beforeEach(() => {
  server.requests.length = 0;
  server.resetCounts();
});
afterEach(() => {
  installHost(undefined);
  setConversationProvider(undefined);
  setSessionProvider(undefined);
  useAppConfig.setState({ customModels: "" } as never);
});

const sys = (content: string): ModelRequestMessage => ({ role: "system", content });
const user = (content: ModelRequestMessage["content"]): ModelRequestMessage => ({ role: "user", content });
const bot = (content: string): ModelRequestMessage => ({ role: "assistant", content });
const IMAGE = "data:image/png;base64,iVBORw0KGgo=";

/** Sends one non-streamed call and yields the request the service received. */
async function send(
  provider: string,
  model: string,
  messages: ModelRequestMessage[],
  access: Record<string, unknown>,
  path: string,
  maxTokens = 1000,
): Promise<{ req: ReceivedRequest; body: any }> {
  resetAccess({ useCustomConfig: true, ...access });
  selectConversation(provider, model, undefined, { max_tokens: maxTokens, temperature: 0.3, top_p: 0.8, presence_penalty: 0.5, frequency_penalty: 0.4 });
  server.routes[path] = jsonReply;
  const out = await runChat((cb) =>
    getModelClient(provider).llm.chat({ messages, config: { model, providerName: provider, stream: false }, ...cb }),
    0,
  );
  expect(out.errors).toEqual([]);
  const req = server.requests.find((r) => r.path.split("?")[0] === path);
  expect(req, `request to ${path}`).toBeTruthy();
  return { req: req!, body: JSON.parse(req!.body) };
}

describe("OpenAI payloads", () => {
  const openai = (model: string, messages: ModelRequestMessage[], maxTokens = 1000) =>
    send("OpenAI", model, messages, { openaiUrl: server.url, openaiApiKey: "k" }, "/v1/chat/completions", maxTokens);

  it.each(["o1-mini", "o3", "o4-mini"])("%s: no system message, developer message first, fixed sampling", async (model) => {
    const { body } = await openai(model, [sys("规则"), user("问")]);
    expect(body.messages).toEqual([
      { role: "developer", content: "Formatting re-enabled" },
      { role: "user", content: "问" },
    ]);
    expect(body).toMatchObject({ temperature: 1, presence_penalty: 0, frequency_penalty: 0, top_p: 1, max_completion_tokens: 1000 });
    expect(body).not.toHaveProperty("max_tokens");
  });

  it("gpt-5: temperature 1 and max_completion_tokens only", async () => {
    const { body } = await openai("gpt-5", [sys("规则"), user("问")]);
    expect(body.messages[0]).toEqual({ role: "system", content: "规则" });
    expect(body).toMatchObject({ temperature: 1, max_completion_tokens: 1000, presence_penalty: 0.5 });
    expect(body).not.toHaveProperty("max_tokens");
  });

  it.each([
    [1000, 4000],
    [8000, 8000],
  ])("gpt-4o with vision: max_tokens %i → %i, images kept as parts", async (configured, sent) => {
    const parts = [{ type: "text" as const, text: "看图" }, { type: "image_url" as const, image_url: { url: IMAGE } }];
    const { body } = await openai("gpt-4o", [user(parts)], configured);
    expect(body.max_tokens).toBe(sent);
    expect(body.messages[0].content).toEqual(parts);
  });

  it("gpt-3.5-turbo: text content and no length limit", async () => {
    const { body } = await openai("gpt-3.5-turbo", [user([{ type: "text", text: "问" }, { type: "image_url", image_url: { url: IMAGE } }])]);
    expect(body.messages[0].content).toBe("问");
    expect(body).not.toHaveProperty("max_tokens");
    expect(body).not.toHaveProperty("max_completion_tokens");
    expect(body).toMatchObject({ temperature: 0.3, top_p: 0.8, presence_penalty: 0.5, frequency_penalty: 0.4 });
  });

  it("dall-e-3 sends an image request built from the last message", async () => {
    const { body } = await send("OpenAI", "dall-e-3", [user("一只猫")], { openaiUrl: server.url }, "/v1/images/generations");
    expect(body).toEqual({ model: "dall-e-3", prompt: "一只猫", response_format: "b64_json", n: 1, size: "1024x1024", quality: "standard", style: "vivid" });
  });

  it("Azure: the deployment comes from the custom-model text", async () => {
    useAppConfig.setState({ customModels: "gpt-4o@Azure=my-deploy" } as never);
    const { req } = await send(
      "Azure",
      "gpt-4o",
      [user("问")],
      { azureUrl: server.url, azureApiKey: "az", azureApiVersion: "2024-02-01" },
      "/deployments/my-deploy/chat/completions",
    );
    expect(req.path).toBe("/deployments/my-deploy/chat/completions?api-version=2024-02-01");
    expect(req.headers["api-key"]).toBe("az");
  });

  it("Azure without a complete configuration fails with the configuration error", async () => {
    resetAccess({ useCustomConfig: true, azureUrl: "", azureApiKey: "" });
    selectConversation("Azure", "gpt-4o");
    const errors: Error[] = [];
    await getModelClient("Azure").llm.chat({
      messages: [user("x")],
      config: { model: "gpt-4o", providerName: "Azure", stream: false },
      onFinish: () => undefined,
      onError: (e) => errors.push(e),
    });
    expect(errors[0]?.message).toBe("incomplete azure config, please check it in your settings page");
  });

  it.each([
    [
      "https://gateway.ai.cloudflare.com/v1/acct/gw/azure-openai/res/deployments/dep/chat/completions?api-version=1",
      "https://gateway.ai.cloudflare.com/v1/acct/gw/azure-openai/res/dep/chat/completions?api-version=1",
    ],
    [
      "https://gateway.ai.cloudflare.com/v1/acct/gw/openai/v1/chat/completions",
      "https://gateway.ai.cloudflare.com/v1/acct/gw/openai/chat/completions",
    ],
    ["https://api.openai.com/v1/chat/completions", "https://api.openai.com/v1/chat/completions"],
  ])("gateway rewrite %s", (from, to) => {
    expect(rewriteGatewayUrl(from)).toBe(to);
  });
});

describe("message shaping of the other services", () => {
  it("Gemini: system then user become one user content with two parts", async () => {
    const { body } = await send("Google", "gemini-1.5-pro", [sys("规则"), user("问"), bot("答")], { googleUrl: server.url }, "/v1beta/models/gemini-1.5-pro:streamGenerateContent");
    expect(body.contents).toEqual([
      { role: "user", parts: [{ text: "规则" }, { text: "问" }] },
      { role: "model", parts: [{ text: "答" }] },
    ]);
    expect(body.generationConfig).toEqual({ temperature: 0.3, maxOutputTokens: 1000, topP: 0.8 });
    expect(body.safetySettings).toHaveLength(4);
    expect(body.safetySettings[0]).toEqual({ category: "HARM_CATEGORY_HARASSMENT", threshold: "BLOCK_ONLY_HIGH" });
  });

  it("Gemini with vision sends images as inline data", async () => {
    const { body } = await send("Google", "gemini-1.5-pro", [user([{ type: "text", text: "看" }, { type: "image_url", image_url: { url: IMAGE } }])], { googleUrl: server.url }, "/v1beta/models/gemini-1.5-pro:streamGenerateContent");
    expect(body.contents[0].parts).toEqual([{ text: "看" }, { inline_data: { mime_type: "image/png", data: "iVBORw0KGgo=" } }]);
  });

  it("Claude: system, user, user become user, assistant ;, user, assistant ;, user", async () => {
    const { body, req } = await send("Anthropic", "claude-3-opus-20240229", [sys("规则"), user("一"), user("二")], { anthropicUrl: server.url, anthropicApiKey: "a" }, "/v1/messages");
    expect(body.messages).toEqual([
      { role: "user", content: "规则" },
      { role: "assistant", content: ";" },
      { role: "user", content: "一" },
      { role: "assistant", content: ";" },
      { role: "user", content: "二" },
    ]);
    expect(body).toMatchObject({ max_tokens: 1000, temperature: 0.3, top_p: 0.8, top_k: 5 });
    expect(req.headers["x-api-key"]).toBe("a");
  });

  it("Claude: a leading assistant message gets a user turn in front; blank messages are dropped", async () => {
    const { body } = await send("Anthropic", "claude-2.1", [bot("欢迎"), user("  "), user("问")], { anthropicUrl: server.url }, "/v1/messages");
    expect(body.messages).toEqual([
      { role: "user", content: ";" },
      { role: "assistant", content: "欢迎" },
      { role: "assistant", content: ";" },
      { role: "user", content: "问" },
    ]);
  });

  it("Baidu: four messages starting with a user message get an assistant ' ' second", async () => {
    const { body } = await send("Baidu", "ernie-3.5-8k", [user("一"), bot("二"), user("三"), bot("四")], { baiduUrl: server.url }, "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/completions");
    expect(body.messages.map((m: { role: string; content: string }) => [m.role, m.content])).toEqual([
      ["user", "一"],
      ["assistant", " "],
      ["assistant", "二"],
      ["user", "三"],
      ["assistant", "四"],
    ]);
  });

  it("Baidu: an even count starting with an assistant message gets a user ' ' first; system becomes user", async () => {
    const { body } = await send("Baidu", "ernie-3.5-8k", [bot("欢迎"), sys("规则"), user("问"), bot("答")], { baiduUrl: server.url }, "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/completions");
    expect(body.messages).toEqual([
      { role: "user", content: " " },
      { role: "assistant", content: "欢迎" },
      { role: "user", content: "规则" },
      { role: "user", content: "问" },
      { role: "assistant", content: "答" },
    ]);
  });

  it("Tencent: capitalised keys, also inside messages", async () => {
    const { body, req } = await send("Tencent", "hunyuan-pro", [sys("规则"), user("问"), sys("补充")], { tencentUrl: server.url, openaiApiKey: "sk-other" }, "/");
    // Without a secret id and key no other service's key goes along.
    expect(req.headers.authorization).toBeUndefined();
    expect(body).toEqual({
      Model: "hunyuan-pro",
      Messages: [
        { Role: "system", Content: "规则" },
        { Role: "user", Content: "问" },
        { Role: "user", Content: "补充" },
      ],
      Temperature: 0.3,
      TopP: 0.8,
      Stream: false,
    });
  });

  it("Alibaba: DashScope payload and header", async () => {
    const { body, req } = await send("Alibaba", "qwen-vl-plus", [user([{ type: "text", text: "看" }, { type: "image_url", image_url: { url: IMAGE } }])], { alibabaUrl: server.url, alibabaApiKey: "d" }, "/v1/services/aigc/multimodal-generation/generation");
    expect(req.headers["x-dashscope-sse"]).toBe("disable");
    expect(body.input.messages[0].content).toEqual([{ type: "text", text: "看" }, { image: IMAGE }]);
    expect(body.parameters).toEqual({ result_format: "message", incremental_output: false, temperature: 0.3, top_p: 0.8 });
  });

  it("ChatGLM image models send a prompt and return the picture as Markdown", async () => {
    resetAccess({ useCustomConfig: true, chatglmUrl: server.url, chatglmApiKey: "glm" });
    selectConversation("ChatGLM", "cogview-3");
    server.routes["/api/paas/v4/images/generations"] = {
      contentType: "application/json",
      chunks: [JSON.stringify({ data: [{ url: "https://img.example/1.png" }] })],
    };
    const out = await runChat((cb) =>
      getModelClient("ChatGLM").llm.chat({ messages: [user([{ type: "text", text: "画" }, { type: "text", text: "猫" }])], config: { model: "cogview-3", stream: true, size: "1024x1024" }, ...cb }),
      0,
    );
    expect(out.text).toBe("![Generated Image](https://img.example/1.png)");
    const req = server.requests.find((r) => r.path === "/api/paas/v4/images/generations")!;
    expect(JSON.parse(req.body)).toEqual({ model: "cogview-3", prompt: "画\n猫", size: "1024x1024" });
    expect(req.headers.authorization).toBe("Bearer glm");
  });
});

describe("common headers", () => {
  it.each([
    ["OpenAI", { openaiApiKey: " sk-1 " }, { Authorization: "Bearer sk-1" }],
    ["Azure", { azureApiKey: "az" }, { "api-key": "az" }],
    ["Anthropic", { anthropicApiKey: "an" }, { "x-api-key": "an" }],
    ["Google", { googleApiKey: "go" }, { "x-goog-api-key": "go" }],
    ["Iflytek", { iflytekApiKey: "k" }, { Authorization: "Bearer vk-code" }],
    ["DeepSeek", { deepseekApiKey: "ds", useCustomConfig: false }, { Authorization: "Bearer vk-code" }],
    ["Moonshot", { moonshotApiKey: "ms" }, { Authorization: "Bearer ms" }],
  ])("%s", (provider, access, expected) => {
    resetAccess({ useCustomConfig: true, needCode: true, accessCode: "code", ...access });
    selectConversation(provider, "m");
    const headers = buildRequestHeaders();
    const expectedWithPrefix = Object.fromEntries(
      Object.entries(expected).map(([k, v]) => [k, v.replace("vk-", accessCodePrefix)]),
    );
    expect(headers).toEqual({ "Content-Type": "application/json", Accept: "application/json", ...expectedWithPrefix });
  });

  it("bearerValue", () => {
    expect(bearerValue(" k ")).toBe("Bearer k");
    expect(bearerValue(" k ", true)).toBe("k");
    expect(bearerValue("")).toBe("");
    expect(bearerValue(undefined)).toBe("");
    expect(buildRequestHeaders(true)).not.toHaveProperty("Content-Type");
  });
});

describe("Moonshot header time-out", () => {
  type Captured = { cb: () => void; cleared: boolean };
  let captured: Captured[] = [];
  const realSet = globalThis.setTimeout;
  const realClear = globalThis.clearTimeout;
  beforeEach(() => {
    captured = [];
    globalThis.setTimeout = ((cb: () => void, ms?: number, ...rest: unknown[]) => {
      if (ms === MOONSHOT_TIMEOUT_MS) {
        const h: Captured = { cb, cleared: false };
        captured.push(h);
        return h;
      }
      return realSet(cb, ms, ...rest);
    }) as typeof setTimeout;
    globalThis.clearTimeout = ((h: unknown) => {
      const hit = captured.find((c) => c === h);
      if (hit) hit.cleared = true;
      else realClear(h as never);
    }) as typeof clearTimeout;
  });
  afterEach(() => {
    globalThis.setTimeout = realSet;
    globalThis.clearTimeout = realClear;
  });
  /** Lets every pending 60-second timer run out. */
  const expire = () => captured.filter((c) => !c.cleared).forEach((c) => c.cb());

  const start = () => {
    resetAccess({ useCustomConfig: true, moonshotUrl: server.url, moonshotApiKey: "m" });
    selectConversation("Moonshot", "moonshot-v1-8k");
    return runChat((cb) =>
      getModelClient("Moonshot").llm.chat({
        messages: [user("问")],
        config: { model: "moonshot-v1-8k", stream: true },
        ...cb,
        onUpdate: (m, c) => {
          cb.onUpdate?.(m, c);
          if (m === "前半") expire();
        },
      }),
    );
  };
  const chunk = (content: string) => ({ choices: [{ index: 0, delta: { content } }] });

  it("a stream whose headers came in time runs past 60 s to its end", async () => {
    const g = gate();
    server.routes["/v1/chat/completions"] = { chunks: [...sse([chunk("前半")], false), g.wait, ...sse([chunk("后半")])] };
    const done = start();
    // The 60-second timer has expired once the first half is shown; then the rest arrives.
    await new Promise<void>((r) => {
      const poll = () => (captured.length > 0 && captured.every((c) => c.cleared) ? r() : realSet(poll, 10));
      poll();
    });
    realSet(() => g.open(), 200);
    const out = await done;
    expect(out.text).toBe("前半后半");
    expect(captured.length).toBeGreaterThan(0);
  });

  it("a request without response headers after 60 s is cancelled", async () => {
    const g = gate();
    server.routes["/v1/chat/completions"] = { beforeHeaders: g.wait, chunks: sse([chunk("迟到")]) };
    const done = start();
    await new Promise<void>((r) => {
      const poll = () => (server.requests.length > 0 && captured.length > 0 ? r() : realSet(poll, 10));
      poll();
    });
    expire();
    const out = await done;
    g.open();
    expect(out.text).toBe(emptyReplyText(undefined));
    await new Promise<void>((r) => {
      const poll = () => (server.requests[0].aborted ? r() : realSet(poll, 10));
      poll();
    });
    expect(server.requests[0].aborted).toBe(true);
  });
});

describe("usage, models and speech", () => {
  it("OpenAI usage sums the month's usage and the hard limit", async () => {
    resetAccess({ useCustomConfig: true, openaiUrl: server.url, openaiApiKey: "k" });
    selectConversation("OpenAI", "gpt-4o");
    server.routes["/dashboard/billing/usage"] = { contentType: "application/json", chunks: [JSON.stringify({ total_usage: 1234.4 })] };
    server.routes["/dashboard/billing/subscription"] = { contentType: "application/json", chunks: [JSON.stringify({ hard_limit_usd: 120.456 })] };
    expect(await getModelClient("OpenAI").llm.usage()).toEqual({ used: 12.34, total: 120.46 });
    const req = server.requests.find((r) => r.path.startsWith("/dashboard/billing/usage"))!;
    expect(req.path).toMatch(/\?start_date=\d{4}-\d{2}-01&end_date=\d{4}-\d{2}-\d{2}$/);
  });

  it.each([
    [401, "{}", "unauthorised"],
    [500, "{}", "Failed to query usage from openai"],
  ])("OpenAI usage with status %i fails", async (status, body, expected) => {
    resetAccess({ useCustomConfig: true, openaiUrl: server.url, openaiApiKey: "k" });
    selectConversation("OpenAI", "gpt-4o");
    server.routes["/dashboard/billing/usage"] = { status, contentType: "application/json", chunks: [body] };
    server.routes["/dashboard/billing/subscription"] = { contentType: "application/json", chunks: ["{}"] };
    const err = await getModelClient("OpenAI").llm.usage().catch((e: Error) => e);
    expect(err).toBeInstanceOf(Error);
    if (expected === "unauthorised") expect((err as Error).message).toBe(unauthorizedHint());
    else expect((err as Error).message).toBe(expected);
  });

  it("SiliconFlow lists the service's models", async () => {
    resetAccess({ useCustomConfig: true, siliconflowUrl: server.url, siliconflowApiKey: "sf" });
    selectConversation("SiliconFlow", "x");
    server.routes["/v1/models"] = { contentType: "application/json", chunks: [JSON.stringify({ data: [{ id: "a/b" }, { id: "c/d" }] })] };
    const models = await getModelClient("SiliconFlow").llm.models();
    expect(models).toEqual([
      { name: "a/b", available: true, sorted: 1000, provider: { id: "siliconflow", providerName: "SiliconFlow", providerType: "siliconflow", sorted: 14 } },
      { name: "c/d", available: true, sorted: 1001, provider: { id: "siliconflow", providerName: "SiliconFlow", providerType: "siliconflow", sorted: 14 } },
    ]);
    expect(server.requests.at(-1)!.path).toBe("/v1/models?&sub_type=chat");
  });

  it("speech: the OpenAI adapter returns the audio bytes; the others refuse", async () => {
    resetAccess({ useCustomConfig: true, openaiUrl: server.url, openaiApiKey: "k" });
    selectConversation("OpenAI", "gpt-4o");
    server.routes["/v1/audio/speech"] = { contentType: "audio/mpeg", chunks: ["ID3-audio"] };
    const bytes = await getModelClient("OpenAI").llm.speech({ model: "tts-1", input: "你好", voice: "alloy", response_format: "mp3", speed: 1 });
    expect(new TextDecoder().decode(bytes)).toBe("ID3-audio");
    expect(JSON.parse(server.requests.at(-1)!.body)).toEqual({ model: "tts-1", input: "你好", voice: "alloy", response_format: "mp3", speed: 1 });
    await expect(getModelClient("Moonshot").llm.speech({ model: "m", input: "x", voice: "v" })).rejects.toThrow("Method not implemented.");
  });

  it("an OpenAI error reply is shown as a JSON block", async () => {
    resetAccess({ useCustomConfig: true, openaiUrl: server.url, openaiApiKey: "k" });
    selectConversation("OpenAI", "gpt-4o-mini");
    server.routes["/v1/chat/completions"] = { status: 400, contentType: "application/json", chunks: [JSON.stringify({ error: { message: "bad" } })] };
    const out = await runChat((cb) => getModelClient("OpenAI").llm.chat({ messages: [user("x")], config: { model: "gpt-4o-mini", stream: false }, ...cb }), 0);
    expect(out.text).toBe("```\n" + JSON.stringify({ error: { message: "bad" } }, null, 4) + "\n```");
  });
});

describe("Gemini without streaming: a blocked prompt or answer ends in one onError", () => {
  it.each([
    ["a blocked prompt", { promptFeedback: { blockReason: "OTHER" } }, "", "Message is being blocked for reason: OTHER"],
    [
      "an answer blocked after some text",
      { candidates: [{ content: { parts: [{ text: "部分" }], role: "model" }, finishReason: "PROHIBITED_CONTENT" }] },
      "部分",
      "Response is being blocked for reason: PROHIBITED_CONTENT",
    ],
  ])("%s", async (_name, reply, text, error) => {
    resetAccess({ useCustomConfig: true, googleUrl: server.url, googleApiKey: "g" });
    selectConversation("Google", "gemini-1.5-pro");
    server.routes["/v1beta/models/gemini-1.5-pro:streamGenerateContent"] = { contentType: "application/json", chunks: [JSON.stringify(reply)] };
    const out = await runChat((cb) => getModelClient("Google").llm.chat({ messages: [user("x")], config: { model: "gemini-1.5-pro", stream: false }, ...cb }));
    expect(out.errors.map((e) => e.message)).toEqual([error]);
    expect(out.finishes).toBe(0);
    expect(out.text).toBe(text);
  });
});

describe("Claude without streaming", () => {
  it.each([
    ["cancelled after the reply", false, "答", 200],
    ["cancelled while waiting", true, "", 400],
  ])("%s: one onFinish", async (_name, hold, text, status) => {
    resetAccess({ useCustomConfig: true, anthropicUrl: server.url, anthropicApiKey: "a" });
    selectConversation("Anthropic", "claude-3-5-sonnet-20241022");
    server.routes["/v1/messages"] = hold
      ? { contentType: "application/json", chunks: [], beforeHeaders: gate().wait }
      : { contentType: "application/json", chunks: [JSON.stringify({ content: [{ type: "text", text: "答" }] })] };
    let controller: AbortController | undefined;
    const out = await runChat((cb) =>
      getModelClient("Anthropic").llm.chat({
        messages: [user("问")],
        config: { model: "claude-3-5-sonnet-20241022", stream: false },
        ...cb,
        onController: (c) => {
          controller = c;
          if (hold) {
            const poll = () => (server.requests.length > 0 ? c.abort() : setTimeout(poll, 5));
            poll();
          }
        },
        onFinish: (m, r) => {
          cb.onFinish(m, r);
          controller?.abort();
        },
      }),
    );
    expect(out.finishes).toBe(1);
    expect(out.text).toBe(text);
    expect(out.response.status).toBe(status);
    expect(out.errors).toEqual([]);
  });
});
