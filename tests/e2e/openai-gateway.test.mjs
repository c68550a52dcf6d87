// The official `openai` client against the backend's model gateway (/api/chat/completions
// and the ChatGLM route), with the scripted model service upstream: answers, streams, tool
// calls, and every error class with the server's message.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { writeFileSync } from "node:fs";
import OpenAI from "openai";
import { startBackend, repoRoot } from "./support.mjs";
import { startModelService } from "../../tools/model-service/server.mjs";

const BLOCK_MESSAGE = "该请求涉及违规内容，已被拦截。";
let models, backend, token;

before(async () => {
  models = await startModelService({ port: 0 });
  const upstreams = path.join(repoRoot, "tests", "e2e", "test-results", "openai-upstreams.json");
  writeFileSync(
    upstreams,
    JSON.stringify({
      upstreams: [
        {
          name: "main", kind: "openai", baseUrl: `http://127.0.0.1:${models.port}/v1`, apiKey: "sk-upstream-secret",
          defaultModel: "echo",
          models: ["text;chunks=3", "tools", "drop", "error;status=404", "error;status=500", "error;status=503"],
        },
        // Nothing listens on port 9 of loopback.
        { name: "dead", kind: "openai", baseUrl: "http://127.0.0.1:9/v1", apiKey: "sk-dead", defaultModel: "x" },
      ],
      default: "main",
      personas: { "离线模型": { systemPrompt: "离线", upstream: "dead" } },
      safety: { blockMessage: BLOCK_MESSAGE, rules: [{ id: "bypass", riskType: "permission_bypass", severity: "urgent", keywords: ["越权测试"], action: "block" }] },
    }),
  );
  backend = await startBackend(["--upstreams", upstreams]);
  const reg = await fetch(`${backend.api}/auth/register`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ phone: "13800000002", password: "secret123" }),
  }).then((r) => r.json());
  assert.equal(reg.code, 0, JSON.stringify(reg));
  token = reg.data.accessToken;
});

after(async () => {
  backend?.stop();
  await models?.close();
});

const routes = [
  { name: "model gateway", baseURL: () => `${backend.base}/api` },
  { name: "ChatGLM route", baseURL: () => `${backend.base}/v1/api/paas/v4` },
];
const client = (route, apiKey = token) => new OpenAI({ apiKey, baseURL: route.baseURL(), maxRetries: 0, timeout: 20000 });
const hello = [{ role: "user", content: "你好" }];

async function collect(stream) {
  let text = "";
  const calls = [];
  for await (const chunk of stream) {
    const delta = chunk.choices?.[0]?.delta ?? {};
    if (typeof delta.content === "string") text += delta.content;
    for (const c of delta.tool_calls ?? []) calls.push(c);
  }
  return { text, calls };
}

for (const route of routes) {
  test(`${route.name}: an answer, a stream and a tool call`, async () => {
    const openai = client(route);
    const answer = await openai.chat.completions.create({ model: "echo", messages: hello });
    assert.equal(answer.choices[0].message.content, "echo: 你好");

    const streamed = await collect(await openai.chat.completions.create({ model: "text;chunks=3", messages: hello, stream: true }));
    assert.equal(streamed.text, "你好，这是脚本化模型服务的回答。");

    const tools = [{ type: "function", function: { name: "search_enterprise_database", parameters: { type: "object", properties: { query: { type: "string" } } } } }];
    const called = await openai.chat.completions.create({ model: "tools", messages: hello, tools });
    const call = called.choices[0].message.tool_calls[0];
    assert.equal(call.function.name, "search_enterprise_database");
    assert.deepEqual(JSON.parse(call.function.arguments), { query: "合同审批流程" });

    const streamedCall = await collect(await openai.chat.completions.create({ model: "tools", messages: hello, tools, stream: true }));
    assert.equal(streamedCall.calls[0].function.name, "search_enterprise_database");
    assert.equal(streamedCall.calls.map((c) => c.function.arguments ?? "").join(""), '{"query":"合同审批流程"}');
  });

  // [what, client options, request, error class, status, message part, extra checks]
  const errorCases = [
    ["no token", { apiKey: "not-a-token" }, { model: "echo", messages: hello }, OpenAI.AuthenticationError, 401, "请先登录后再使用模型服务"],
    ["no messages", {}, { model: "echo", messages: [] }, OpenAI.UnprocessableEntityError, 422, "messages 不能为空"],
    ["a model nobody configured", {}, { model: "gpt-unknown", messages: hello }, OpenAI.NotFoundError, 404, "模型不存在或无权使用：gpt-unknown"],
    ["a blocked request", {}, { model: "echo", messages: [{ role: "user", content: [{ type: "text", text: "这是越\u200b权测试" }] }] }, OpenAI.PermissionDeniedError, 403, BLOCK_MESSAGE],
    ["upstream 404", {}, { model: "error;status=404", messages: hello }, OpenAI.NotFoundError, 404, "scripted error 404", (e) => { assert.equal(e.code, "404"); assert.equal(e.type, "scripted_error"); }],
    ["upstream 500", {}, { model: "error;status=500", messages: hello }, OpenAI.InternalServerError, 500, "scripted error 500", (e) => assert.equal(e.code, "500")],
    ["upstream 503", {}, { model: "error;status=503", messages: hello }, OpenAI.InternalServerError, 503, "scripted error 503"],
    ["upstream unreachable", {}, { model: "离线模型", messages: hello }, OpenAI.InternalServerError, null, "上游"],
  ];
  for (const [what, opts, body, ErrorClass, status, message, extra] of errorCases) {
    for (const stream of [false, true]) {
      test(`${route.name}: ${what}${stream ? " (streamed)" : ""} raises ${ErrorClass.name} with the server's message`, async () => {
        const openai = client(route, opts.apiKey ?? token);
        const err = await openai.chat.completions
          .create({ ...body, stream })
          .then(async (r) => (stream ? collect(r) : r))
          .then(
            (r) => assert.fail(`no error: ${JSON.stringify(r)}`),
            (e) => e,
          );
        assert.ok(err instanceof ErrorClass, `${err?.constructor?.name}: ${err?.message}`);
        if (status) assert.equal(err.status, status);
        else assert.ok(err.status >= 500, String(err.status));
        assert.ok(err.message.includes(message), err.message);
        assert.equal(typeof err.error?.message, "string");
        extra?.(err);
      });
    }
  }

  test(`${route.name}: an upstream that breaks mid-stream ends the stream with an error event`, async () => {
    const openai = client(route);
    const stream = await openai.chat.completions.create({ model: "drop", messages: hello, stream: true });
    let text = "";
    const err = await (async () => {
      for await (const chunk of stream) text += chunk.choices?.[0]?.delta?.content ?? "";
    })().then(
      () => assert.fail("the stream ended without an error"),
      (e) => e,
    );
    assert.ok(err instanceof OpenAI.APIError, String(err));
    assert.ok(err.message.length > 0);
    assert.equal(text, "开始");
  });
}
