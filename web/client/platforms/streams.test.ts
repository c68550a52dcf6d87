// Every provider family's stream format, played through its adapter by both
// transports: the page's own fetch and the simulated desktop host.
import { createHash, createHmac } from "node:crypto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { getModelClient } from "../api";
import { unauthorizedHint } from "../deps";
import { setFrameScheduler } from "../pacing";
import { setConversationProvider, setSessionProvider } from "../session";
import { resetAccess, useConversation as selectConversation } from "../testing/configure";
import { sse, startFixtureServer, type Fixture, type FixtureServer, type ReceivedRequest } from "../testing/fixtureServer";
import { installHost, simulatedHost, type SimOptions } from "../testing/hostSim";
import { runChat } from "../testing/run";
import type { ToolFunctions } from "../types";
import { REFUSAL_TEXT } from "./anthropic";
import { OWN_LOOP_EMPTY_REPLY } from "../ownLoop";

let server: FixtureServer;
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
});

const oa = (delta: object, finish: string | null = null) => ({
  id: "chatcmpl-1",
  object: "chat.completion.chunk",
  created: 1,
  model: "m",
  choices: [{ index: 0, delta, finish_reason: finish }],
});

// --- public stream formats --------------------------------------------------

const OPENAI_TOOLS = sse([
  oa({ role: "assistant", content: null, tool_calls: [{ index: 0, id: "call_a", type: "function", function: { name: "lookup", arguments: "" } }] }),
  oa({ tool_calls: [{ index: 0, function: { arguments: '{"q"' } }] }),
  oa({ tool_calls: [{ index: 0, function: { arguments: ':"veyra"}' } }] }),
  oa({}, "tool_calls"),
]);
const OPENAI_TEXT = sse([oa({ reasoning_content: "先查" }), oa({ reasoning_content: "资料" }), oa({ content: "结果" }), oa({ content: "如下" }, "stop")]);

const anthropicEvents = (events: Array<[string, object]>) =>
  sse(
    events.map(([, e]) => e),
    false,
    events.map(([n]) => n),
  );
const ANTHROPIC_TOOLS = anthropicEvents([
  ["message_start", { type: "message_start", message: { id: "msg_1", type: "message", role: "assistant", content: [], model: "claude-3-5-sonnet-20241022", stop_reason: null, usage: { input_tokens: 9, output_tokens: 1 } } }],
  ["content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }],
  ["content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "查一下。" } }],
  ["content_block_stop", { type: "content_block_stop", index: 0 }],
  ["content_block_start", { type: "content_block_start", index: 1, content_block: { type: "tool_use", id: "toolu_01", name: "lookup", input: {} } }],
  ["content_block_delta", { type: "content_block_delta", index: 1, delta: { type: "input_json_delta", partial_json: '{"q":' } }],
  ["content_block_delta", { type: "content_block_delta", index: 1, delta: { type: "input_json_delta", partial_json: '"veyra"}' } }],
  ["content_block_stop", { type: "content_block_stop", index: 1 }],
  ["message_delta", { type: "message_delta", delta: { stop_reason: "tool_use", stop_sequence: null }, usage: { output_tokens: 20 } }],
  ["message_stop", { type: "message_stop" }],
]);
const ANTHROPIC_TEXT = anthropicEvents([
  ["message_start", { type: "message_start", message: { id: "msg_2", type: "message", role: "assistant", content: [], stop_reason: null } }],
  ["content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }],
  ["ping", { type: "ping" }],
  ["content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "结果" } }],
  ["content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "如下" } }],
  ["content_block_stop", { type: "content_block_stop", index: 0 }],
  ["message_delta", { type: "message_delta", delta: { stop_reason: "end_turn", stop_sequence: null }, usage: { output_tokens: 4 } }],
  ["message_stop", { type: "message_stop" }],
]);
const ANTHROPIC_REFUSAL = anthropicEvents([
  ["message_start", { type: "message_start", message: { id: "msg_3", type: "message", role: "assistant", content: [] } }],
  ["message_delta", { type: "message_delta", delta: { stop_reason: "refusal", stop_sequence: null }, usage: { output_tokens: 0 } }],
  ["message_stop", { type: "message_stop" }],
]);

const gem = (parts: object[], finishReason?: string) => ({
  candidates: [{ content: { parts, role: "model" }, index: 0, ...(finishReason ? { finishReason } : {}) }],
  usageMetadata: { promptTokenCount: 5, totalTokenCount: 9 },
});
const GEMINI_TOOLS = sse([gem([{ functionCall: { name: "lookup", args: { q: "veyra" } } }], "STOP")], false);
const GEMINI_TEXT = sse([gem([{ text: "结果" }]), gem([{ text: "如下" }], "STOP")], false);

const dash = (message: object, finish = "null") => ({
  output: { choices: [{ message: { role: "assistant", ...message }, finish_reason: finish }] },
  usage: { input_tokens: 5, output_tokens: 2 },
  request_id: "req-1",
});
const dashSse = (events: object[]) =>
  events.map((e, i) => `id:${i + 1}\nevent:result\n:HTTP_STATUS/200\ndata:${JSON.stringify(e)}\n\n`);
const DASHSCOPE_TOOLS = dashSse([
  dash({ content: "", tool_calls: [{ index: 0, id: "call_d", type: "function", function: { name: "lookup", arguments: '{"q":' } }] }),
  dash({ content: "", tool_calls: [{ index: 0, id: "", type: "function", function: { arguments: '"veyra"}' } }] }, "tool_calls"),
]);
const DASHSCOPE_TEXT = dashSse([dash({ content: "", reasoning_content: "想想" }), dash({ content: "结果" }), dash({ content: "如下" }, "stop")]);

const ernie = (result: string, isEnd = false) => ({
  id: "as-1",
  object: "chat.completion",
  created: 1,
  sentence_id: 0,
  is_end: isEnd,
  is_truncated: false,
  result,
  need_clear_history: false,
  usage: { prompt_tokens: 2, completion_tokens: 2, total_tokens: 4 },
});
const BAIDU_TEXT = sse([ernie("结果"), ernie("如下", true)], false);

const hunyuan = (content: string, finish = "") => ({
  Note: "以上内容为AI生成，不代表开发者立场",
  Choices: [{ Delta: { Role: "assistant", Content: content }, FinishReason: finish }],
  Created: 1,
  Id: "hy-1",
  Usage: { PromptTokens: 2, CompletionTokens: 2, TotalTokens: 4 },
});
const TENCENT_TEXT = sse([hunyuan("结果"), hunyuan("如下", "stop")], false);

const spark = (content: string) => ({
  code: 0,
  message: "Success",
  sid: "cha000",
  id: "cha000",
  created: 1,
  choices: [{ delta: { role: "assistant", content }, index: 0 }],
});
const IFLYTEK_TEXT = sse([spark("结果"), spark("如下")]);

const DEEPSEEK_TEXT = sse([
  { sources: [{ title: "制度汇编", url: "https://kb.example/1" }] },
  { id: "x", object: "chat.completion.chunk", choices: [] },
  oa({ content: "结果" }),
  oa({ content: "如下" }, "stop"),
]);

// --- Tencent: a loopback endpoint that checks the request signature ---------

const TC_ID = "AKIDtestsecretid";
const TC_KEY = "testsecretkey";

function verifyTencentSignature(req: ReceivedRequest): boolean {
  const auth = String(req.headers["authorization"] ?? "");
  const m = /^TC3-HMAC-SHA256 Credential=([^/]+)\/(\d{4}-\d{2}-\d{2})\/hunyuan\/tc3_request, SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m || m[1] !== TC_ID) return false;
  const [, , date, signedHeaders, signature] = m;
  const ts = String(req.headers["x-tc-timestamp"]);
  if (new Date(Number(ts) * 1000).toISOString().slice(0, 10) !== date) return false;
  const canonicalHeaders = signedHeaders
    .split(";")
    .map((h) => `${h}:${String(req.headers[h] ?? "").trim().toLowerCase()}\n`)
    .join("");
  const sha = (s: string) => createHash("sha256").update(s).digest("hex");
  const canonical = ["POST", "/", "", canonicalHeaders, signedHeaders, sha(req.body)].join("\n");
  const toSign = ["TC3-HMAC-SHA256", ts, `${date}/hunyuan/tc3_request`, sha(canonical)].join("\n");
  const h = (k: Buffer | string, s: string) => createHmac("sha256", k).update(s).digest();
  const kSigning = h(h(h("TC3" + TC_KEY, date), "hunyuan"), "tc3_request");
  return createHmac("sha256", kSigning).update(toSign).digest("hex") === signature;
}

const tencentRoute = (req: ReceivedRequest): Fixture =>
  verifyTencentSignature(req) && req.headers["x-tc-action"] === "ChatCompletions"
    ? { chunks: TENCENT_TEXT }
    : {
        contentType: "application/json",
        chunks: [JSON.stringify({ Response: { Error: { Code: "AuthFailure.SignatureFailure", Message: "签名错误" }, RequestId: "r1" } })],
      };

// --- the table ---------------------------------------------------------------

interface Family {
  name: string;
  provider: string;
  model: string;
  access: (url: string) => Record<string, unknown>;
  path: string;
  route: Fixture[] | ((req: ReceivedRequest) => Fixture);
  expected: string;
  tools?: boolean;
  /** Checks on the recorded requests. */
  check?: (reqs: ReceivedRequest[]) => void;
}

const lookupArgs: unknown[] = [];
const tools: ToolFunctions = {
  lookup: async (args) => {
    lookupArgs.push(args);
    return { data: "三条记录", status: 200 };
  },
};

const families: Family[] = [
  {
    name: "OpenAI (split tool-call arguments, reasoning)",
    provider: "OpenAI",
    model: "gpt-4o-mini",
    access: (url) => ({ openaiUrl: url, openaiApiKey: "sk-test" }),
    path: "/v1/chat/completions",
    route: [{ chunks: OPENAI_TOOLS }, { chunks: OPENAI_TEXT }],
    expected: "> 先查资料\n\n结果如下",
    tools: true,
    check: (reqs) => {
      expect(reqs[0].headers.authorization).toBe("Bearer sk-test");
      const second = JSON.parse(reqs[1].body);
      expect(second.messages.at(-2).tool_calls[0].function.arguments).toBe('{"q":"veyra"}');
      expect(second.messages.at(-1)).toEqual({ name: "lookup", role: "tool", content: "三条记录", tool_call_id: "call_a" });
    },
  },
  {
    name: "Anthropic (event types, tool use)",
    provider: "Anthropic",
    model: "claude-3-5-sonnet-20241022",
    access: (url) => ({ anthropicUrl: url, anthropicApiKey: "ak-test" }),
    path: "/v1/messages",
    route: [{ chunks: ANTHROPIC_TOOLS }, { chunks: ANTHROPIC_TEXT }],
    expected: "查一下。结果如下",
    tools: true,
    check: (reqs) => {
      expect(reqs[0].headers["x-api-key"]).toBe("ak-test");
      expect(reqs[0].headers["anthropic-version"]).toBe("2023-06-01");
      const first = JSON.parse(reqs[0].body);
      expect(first.tools[0]).toMatchObject({ name: "lookup", input_schema: { type: "object" } });
      const second = JSON.parse(reqs[1].body);
      expect(second.messages.slice(-2)).toEqual([
        { role: "assistant", content: [{ type: "tool_use", id: "toolu_01", name: "lookup", input: { q: "veyra" } }] },
        { role: "user", content: [{ type: "tool_result", tool_use_id: "toolu_01", content: "三条记录" }] },
      ]);
    },
  },
  {
    name: "Gemini (SSE with a function call)",
    provider: "Google",
    model: "gemini-1.5-pro",
    access: (url) => ({ googleUrl: url, googleApiKey: "g-test" }),
    path: "/v1beta/models/gemini-1.5-pro:streamGenerateContent",
    route: [{ chunks: GEMINI_TOOLS }, { chunks: GEMINI_TEXT }],
    expected: "结果如下",
    tools: true,
    check: (reqs) => {
      expect(reqs[0].path).toContain("?alt=sse");
      expect(reqs[0].headers["x-goog-api-key"]).toBe("g-test");
      const first = JSON.parse(reqs[0].body);
      expect(first.tools).toEqual([{ functionDeclarations: [expect.objectContaining({ name: "lookup" })] }]);
      const second = JSON.parse(reqs[1].body);
      expect(second.contents.slice(-2)).toEqual([
        { role: "model", parts: [{ functionCall: { name: "lookup", args: { q: "veyra" } } }] },
        { role: "function", parts: [{ functionResponse: { name: "lookup", response: { name: "lookup", content: "三条记录" } } }] },
      ]);
    },
  },
  {
    name: "DashScope (tool calls by index, reasoning)",
    provider: "Alibaba",
    model: "qwen-turbo",
    access: (url) => ({ alibabaUrl: url, alibabaApiKey: "dk-test" }),
    path: "/v1/services/aigc/text-generation/generation",
    route: [{ chunks: DASHSCOPE_TOOLS }, { chunks: DASHSCOPE_TEXT }],
    expected: "> 想想\n\n结果如下",
    tools: true,
    check: (reqs) => {
      expect(reqs[0].headers["x-dashscope-sse"]).toBe("enable");
      const second = JSON.parse(reqs[1].body);
      expect(second.input.messages.at(-2).tool_calls).toEqual([
        { id: "call_d", type: "function", function: { name: "lookup", arguments: '{"q":"veyra"}' } },
      ]);
      expect(second.input.messages.at(-1)).toMatchObject({ role: "tool", tool_call_id: "call_d" });
      expect(second.parameters).toMatchObject({ result_format: "message", incremental_output: true, top_p: 0.99 });
    },
  },
  {
    name: "Baidu ERNIE",
    provider: "Baidu",
    model: "ernie-4.0-8k",
    access: (url) => ({ baiduUrl: url }),
    path: "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/completions_pro",
    route: [{ chunks: BAIDU_TEXT }],
    expected: "结果如下",
  },
  {
    name: "Tencent Hunyuan (signed request)",
    provider: "Tencent",
    model: "hunyuan-pro",
    access: (url) => ({ tencentUrl: url, tencentSecretId: TC_ID, tencentSecretKey: TC_KEY }),
    path: "/",
    route: tencentRoute,
    expected: "结果如下",
    check: (reqs) => {
      const body = JSON.parse(reqs[0].body);
      expect(Object.keys(body)).toEqual(["Model", "Messages", "Temperature", "TopP", "Stream"]);
      expect(reqs[0].headers["x-tc-version"]).toBe("2023-09-01");
    },
  },
  {
    name: "iFlytek Spark",
    provider: "Iflytek",
    model: "generalv3.5",
    access: (url) => ({ iflytekUrl: url, iflytekApiKey: "key", iflytekApiSecret: "secret" }),
    path: "/v1/chat/completions",
    route: [{ chunks: IFLYTEK_TEXT }],
    expected: "结果如下",
    check: (reqs) => expect(reqs[0].headers.authorization).toBe("Bearer key:secret"),
  },
  {
    name: "ByteDance Doubao",
    provider: "ByteDance",
    model: "Doubao-pro-32k",
    // The service's own endpoint form: origin + "/api/".
    access: (url) => ({ bytedanceUrl: url + "/api/", bytedanceApiKey: "bk" }),
    path: "/api/v3/chat/completions",
    route: [{ chunks: OPENAI_TEXT }],
    expected: "> 先查资料\n\n结果如下",
  },
  {
    name: "DeepSeek gateway (source events)",
    provider: "DeepSeek",
    model: "deepseek-chat",
    access: (url) => ({ deepseekUrl: url, deepseekApiKey: "ds-key" }),
    path: "/chat/completions",
    route: [{ chunks: DEEPSEEK_TEXT }],
    expected: "结果如下",
    check: (reqs) => expect(reqs[0].headers.authorization).toBe("Bearer ds-key"),
  },
];

const transports: Array<{ name: string; host?: SimOptions }> = [
  { name: "browser" },
  { name: "host", host: {} },
  { name: "host, events before the request id", host: { delivery: "before-answer", noise: true } },
];

describe.each(transports)("streams over $name", (transport) => {
  it.each(families)("$name", async (family) => {
    installHost(transport.host ? simulatedHost(transport.host) : undefined);
    resetAccess({ useCustomConfig: true, ...family.access(server.url) });
    selectConversation(family.provider, family.model, family.tools ? tools : undefined);
    server.routes[family.path] = family.route;
    lookupArgs.length = 0;
    const out = await runChat((cb) =>
      getModelClient(family.provider).llm.chat({
        messages: [{ role: "user", content: "查一下 veyra" }],
        config: { model: family.model, providerName: family.provider, stream: true },
        ...cb,
      }),
    );
    expect(out.text).toBe(family.expected);
    expect(out.finishes).toBe(1);
    expect(out.errors).toEqual([]);
    const reqs = server.requests.filter((r) => r.path.split("?")[0] === family.path);
    if (family.tools) {
      expect(lookupArgs).toEqual([{ q: "veyra" }]);
      expect(reqs).toHaveLength(2);
    } else {
      expect(reqs).toHaveLength(1);
    }
    family.check?.(reqs);
  });

  it("Anthropic refusal: the refusal text and one content-policy error, no finish", async () => {
    installHost(transport.host ? simulatedHost(transport.host) : undefined);
    resetAccess({ useCustomConfig: true, anthropicUrl: server.url, anthropicApiKey: "ak" });
    selectConversation("Anthropic", "claude-3-5-sonnet-20241022");
    server.routes["/v1/messages"] = { chunks: ANTHROPIC_REFUSAL };
    const out = await runChat((cb) =>
      getModelClient("Anthropic").llm.chat({
        messages: [{ role: "user", content: "x" }],
        config: { model: "claude-3-5-sonnet-20241022", stream: true },
        ...cb,
      }),
    );
    expect(out.text).toBe(REFUSAL_TEXT);
    expect(out.errors.map((e) => e.message)).toEqual(["Content policy violation: " + REFUSAL_TEXT]);
    expect(out.finishes).toBe(0);
  });

  it("Tencent with a wrong secret shows the service's error reply", async () => {
    installHost(transport.host ? simulatedHost(transport.host) : undefined);
    resetAccess({ useCustomConfig: true, tencentUrl: server.url, tencentSecretId: TC_ID, tencentSecretKey: "wrong" });
    selectConversation("Tencent", "hunyuan-pro");
    server.routes["/"] = tencentRoute;
    const out = await runChat((cb) =>
      getModelClient("Tencent").llm.chat({ messages: [{ role: "user", content: "x" }], config: { model: "hunyuan-pro", stream: true }, ...cb }),
    );
    expect(out.text).toContain("AuthFailure.SignatureFailure");
    expect(out.text.startsWith("```json")).toBe(true);
  });

  it.each([
    ["Baidu", "ernie-4.0-8k", "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/completions_pro", { baiduUrl: "" }],
    ["Tencent", "hunyuan-pro", "/", {}],
  ])("%s own loop: an empty stream gives its empty-reply text", async (provider, model, path, access) => {
    installHost(transport.host ? simulatedHost(transport.host) : undefined);
    resetAccess({ useCustomConfig: true, baiduUrl: server.url, tencentUrl: server.url, ...access, ...(provider === "Baidu" ? { baiduUrl: server.url } : {}) });
    selectConversation(provider, model);
    server.routes[path] = { chunks: [] };
    const out = await runChat((cb) =>
      getModelClient(provider).llm.chat({ messages: [{ role: "user", content: "x" }], config: { model, stream: true }, ...cb }),
    );
    expect(out.text).toBe(OWN_LOOP_EMPTY_REPLY);
  });

  it("iFlytek reports a 401 through onError with the unauthorised hint", async () => {
    installHost(transport.host ? simulatedHost(transport.host) : undefined);
    resetAccess({ useCustomConfig: true, iflytekUrl: server.url, iflytekApiKey: "k", iflytekApiSecret: "s" });
    selectConversation("Iflytek", "generalv3.5");
    server.routes["/v1/chat/completions"] = {
      status: 401,
      contentType: "application/json",
      chunks: [JSON.stringify({ error: { message: "HMAC signature does not match" } })],
    };
    const out = await runChat((cb) =>
      getModelClient("Iflytek").llm.chat({ messages: [{ role: "user", content: "x" }], config: { model: "generalv3.5", stream: true }, ...cb }),
    );
    expect(out.errors.map((e) => e.message)).toEqual(["Request failed with status 401: " + unauthorizedHint()]);
    expect(out.finishes).toBe(0);
  });
});

// --- errors inside a stream that has begun -----------------------------------

interface StreamErrorCase {
  name: string;
  provider: string;
  model: string;
  access: (url: string) => Record<string, unknown>;
  path: string;
  fixture: Fixture;
  /** The partial text shown before the error block. */
  text: string;
  error: string;
}

const openAi = { provider: "OpenAI", model: "gpt-4o-mini", access: (url: string) => ({ openaiUrl: url, openaiApiKey: "k" }), path: "/v1/chat/completions" };
const claude = { provider: "Anthropic", model: "claude-3-5-sonnet-20241022", access: (url: string) => ({ anthropicUrl: url, anthropicApiKey: "k" }), path: "/v1/messages" };
const gemini = { provider: "Google", model: "gemini-1.5-pro", access: (url: string) => ({ googleUrl: url, googleApiKey: "k" }), path: "/v1beta/models/gemini-1.5-pro:streamGenerateContent" };
const qwen = { provider: "Alibaba", model: "qwen-turbo", access: (url: string) => ({ alibabaUrl: url, alibabaApiKey: "k" }), path: "/v1/services/aigc/text-generation/generation" };
const hunyuanAccess = { provider: "Tencent", model: "hunyuan-pro", access: (url: string) => ({ tencentUrl: url, tencentSecretId: TC_ID, tencentSecretKey: TC_KEY }), path: "/" };
const safetyRatings = [{ category: "HARM_CATEGORY_DANGEROUS_CONTENT", probability: "HIGH", blocked: true }];
const dashError = (n: number, status: number, body: object) => `id:${n}\nevent:error\n:HTTP_STATUS/${status}\ndata:${JSON.stringify(body)}\n\n`;

const streamErrorCases: StreamErrorCase[] = [
  {
    name: "OpenAI error event after some text",
    ...openAi,
    fixture: { chunks: sse([oa({ content: "部分" }), { error: { message: "The server had an error while processing your request.", type: "server_error", param: null, code: null } }], false) },
    text: "部分",
    error: "The server had an error while processing your request. (server_error)",
  },
  {
    name: "Azure answer stopped by the content filter",
    ...openAi,
    fixture: { chunks: sse([{ choices: [], prompt_filter_results: [{ prompt_index: 0, content_filter_results: {} }] }, oa({ content: "部分" }), oa({}, "content_filter")]) },
    text: "部分",
    error: "Response blocked by the service's content filter (finish_reason: content_filter)",
  },
  {
    name: "Moonshot answer stopped by the content filter",
    provider: "Moonshot",
    model: "moonshot-v1-8k",
    access: (url) => ({ moonshotUrl: url, moonshotApiKey: "k" }),
    path: "/v1/chat/completions",
    fixture: { chunks: sse([oa({ content: "部分" }), oa({ content: "内容" }, "content_filter")]) },
    text: "部分内容",
    error: "Response blocked by the service's content filter (finish_reason: content_filter)",
  },
  {
    name: "ChatGLM answer stopped as sensitive",
    provider: "ChatGLM",
    model: "glm-4-flash",
    access: (url) => ({ chatglmUrl: url, chatglmApiKey: "k" }),
    path: "/api/paas/v4/chat/completions",
    fixture: { chunks: sse([oa({ content: "部分" }), oa({}, "sensitive")]) },
    text: "部分",
    error: "Response blocked by the service's content filter (finish_reason: sensitive)",
  },
  {
    name: "SiliconFlow error object after reasoning",
    provider: "SiliconFlow",
    model: "deepseek-ai/DeepSeek-R1",
    access: (url) => ({ siliconflowUrl: url, siliconflowApiKey: "k" }),
    path: "/v1/chat/completions",
    fixture: { chunks: sse([oa({ reasoning_content: "思考" }), { object: "error", message: "Request timed out", code: 50507 }], false) },
    text: "> 思考",
    error: "Request timed out (50507)",
  },
  {
    name: "Anthropic overloaded error event",
    ...claude,
    fixture: {
      chunks: anthropicEvents([
        ["message_start", { type: "message_start", message: { id: "m", type: "message", role: "assistant", content: [] } }],
        ["content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }],
        ["content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "部分" } }],
        ["error", { type: "error", error: { type: "overloaded_error", message: "Overloaded" } }],
      ]),
    },
    text: "部分",
    error: "overloaded_error: Overloaded",
  },
  {
    name: "Gemini prompt blocked",
    ...gemini,
    fixture: { chunks: sse([{ promptFeedback: { blockReason: "SAFETY", safetyRatings }, usageMetadata: { promptTokenCount: 5 } }], false) },
    text: "",
    error: "Message is being blocked for reason: SAFETY",
  },
  {
    name: "Gemini answer blocked half-way",
    ...gemini,
    fixture: { chunks: sse([gem([{ text: "部分" }]), { candidates: [{ finishReason: "SAFETY", index: 0, safetyRatings }] }], false) },
    text: "部分",
    error: "Response is being blocked for reason: SAFETY",
  },
  {
    name: "Gemini error record in the stream",
    ...gemini,
    fixture: { chunks: sse([gem([{ text: "部分" }]), { error: { code: 503, message: "The model is overloaded.", status: "UNAVAILABLE" } }], false) },
    text: "部分",
    error: "UNAVAILABLE: The model is overloaded.",
  },
  {
    name: "DashScope error event with its status line",
    ...qwen,
    fixture: {
      chunks: [
        ...dashSse([dash({ content: "部分" })]),
        dashError(2, 400, { code: "DataInspectionFailed", message: "Output data may contain inappropriate content.", request_id: "r" }),
      ],
    },
    text: "部分",
    error: "DataInspectionFailed: Output data may contain inappropriate content.",
  },
  {
    name: "Baidu error event",
    provider: "Baidu",
    model: "ernie-4.0-8k",
    access: (url) => ({ baiduUrl: url }),
    path: "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/completions_pro",
    fixture: { chunks: sse([ernie("部分"), { error_code: 336100, error_msg: "try again later" }], false) },
    text: "部分",
    error: "336100: try again later",
  },
  {
    name: "Baidu question refused by the safety review",
    provider: "Baidu",
    model: "ernie-4.0-8k",
    access: (url) => ({ baiduUrl: url }),
    path: "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/completions_pro",
    fixture: { chunks: sse([{ ...ernie("我无法回答这个问题。", true), need_clear_history: true, ban_round: -1 }], false) },
    text: "我无法回答这个问题。",
    error: "Message is being blocked by the service's safety review (ban_round: -1)",
  },
  {
    name: "Tencent answer stopped by the content review",
    ...hunyuanAccess,
    fixture: { chunks: sse([hunyuan("部分"), hunyuan("", "sensitive")], false) },
    text: "部分",
    error: "Response blocked by the service's content review (FinishReason: sensitive)",
  },
  {
    name: "Tencent error while streaming",
    ...hunyuanAccess,
    fixture: { chunks: sse([hunyuan("部分"), { ...hunyuan(""), ErrorMsg: { Msg: "内部错误", Code: 2001 } }], false) },
    text: "部分",
    error: "2001: 内部错误",
  },
  {
    name: "iFlytek content audit failure",
    provider: "Iflytek",
    model: "generalv3.5",
    access: (url) => ({ iflytekUrl: url, iflytekApiKey: "k", iflytekApiSecret: "s" }),
    path: "/v1/chat/completions",
    fixture: { chunks: sse([spark("部分"), { code: 10013, message: "输入内容审核不通过", sid: "cha000", choices: [] }]) },
    text: "部分",
    error: "10013: 输入内容审核不通过",
  },
  {
    name: "DeepSeek gateway error event",
    provider: "DeepSeek",
    model: "deepseek-chat",
    access: (url) => ({ deepseekUrl: url, deepseekApiKey: "k" }),
    path: "/chat/completions",
    fixture: { chunks: sse([oa({ content: "部分" }), { error: { message: "upstream timed out", type: "upstream_error" } }], false) },
    text: "部分",
    error: "upstream timed out (upstream_error)",
  },
];

describe.each(transports)("errors inside a stream over $name", (transport) => {
  const start = (c: { provider: string; model: string; access: (url: string) => Record<string, unknown>; path: string }, fixture: Fixture) => {
    installHost(transport.host ? simulatedHost(transport.host) : undefined);
    resetAccess({ useCustomConfig: true, ...c.access(server.url) });
    selectConversation(c.provider, c.model);
    server.routes[c.path] = { ...fixture, delayMs: 5 };
    return runChat((cb) =>
      getModelClient(c.provider).llm.chat({
        messages: [{ role: "user", content: "x" }],
        config: { model: c.model, providerName: c.provider, stream: true },
        ...cb,
      }),
    );
  };

  it.each(streamErrorCases)("$name: the partial text, then one onError and no finish", async (c) => {
    const out = await start(c, c.fixture);
    expect(out.errors.map((e) => e.message)).toEqual([c.error]);
    expect(out.finishes).toBe(0);
    expect(out.text).toBe(c.text);
    // The text only ever grows: nothing shown is taken back, no raw event text appears.
    for (const u of out.updates) expect(c.text.startsWith(u) || u.startsWith(c.text)).toBe(true);
    expect(out.updates.join("")).not.toMatch(/data:|event:/);
  });

  it.each([
    {
      name: "a stream of source events only",
      provider: "DeepSeek",
      model: "deepseek-chat",
      access: (url: string) => ({ deepseekUrl: url, deepseekApiKey: "k" }),
      path: "/chat/completions",
      fixture: { chunks: sse([{ sources: [{ title: "制度汇编" }] }, { id: "x", choices: [] }]) } as Fixture,
      text: "模型已连接，但本次没有返回正文。请稍后重试，或切换模型/知识库后再试。",
    },
    {
      name: "an error status answered as an event stream",
      ...qwen,
      fixture: { status: 400, chunks: [dashError(1, 400, { code: "InvalidParameter", message: "Range of input length should be [1, 30720]", request_id: "r" })] } as Fixture,
      text: "⚠️ InvalidParameter: Range of input length should be [1, 30720]",
    },
    {
      name: "a 401 answered as an event stream",
      ...claude,
      fixture: { status: 401, chunks: anthropicEvents([["error", { type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } }]]) } as Fixture,
      text: unauthorizedHint() + "\n\n⚠️ authentication_error: invalid x-api-key",
    },
    {
      name: "an answer sent as an event stream under a plain content type",
      ...openAi,
      fixture: { contentType: "text/plain; charset=utf-8", chunks: sse([oa({ content: "结果" }), oa({ content: "如下" }, "stop")]) } as Fixture,
      text: "结果如下",
    },
    {
      name: "an own-loop answer sent as an event stream under a plain content type",
      provider: "Baidu",
      model: "ernie-4.0-8k",
      access: (url: string) => ({ baiduUrl: url }),
      path: "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/completions_pro",
      fixture: { contentType: "text/plain", chunks: BAIDU_TEXT } as Fixture,
      text: "结果如下",
    },
  ])("$name: reply text without event-stream framing, one finish", async (c) => {
    const out = await start(c, c.fixture);
    expect(out.text).toBe(c.text);
    expect(out.finishes).toBe(1);
    expect(out.errors).toEqual([]);
  });
});

describe("transport failures end the call", () => {
  it.each([
    ["OpenAI", "gpt-4o-mini", { openaiApiKey: "k" }, "openaiUrl"],
    ["Baidu", "ernie-4.0-8k", {}, "baiduUrl"],
  ])("%s: one onError, and a later cancel does not finish", async (provider, model, access, urlField) => {
    const closed = await startFixtureServer();
    await closed.close();
    resetAccess({ useCustomConfig: true, ...access, [urlField]: closed.url });
    selectConversation(provider, model);
    let controller: AbortController | undefined;
    let finishes = 0;
    const errors: Error[] = [];
    await new Promise<void>((resolve) => {
      void getModelClient(provider).llm.chat({
        messages: [{ role: "user", content: "x" }],
        config: { model, providerName: provider, stream: true },
        onController: (c) => (controller = c),
        onFinish: () => finishes++,
        onError: (e) => {
          errors.push(e);
          resolve();
        },
      });
    });
    controller!.abort();
    expect(errors).toHaveLength(1);
    expect(finishes).toBe(0);
  });
});
