// Routing of the DeepSeek provider: enterprise agents and the persona models on
// the backend, everything else on the model gateway (here the scripted model
// service on loopback).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { getModelClient } from "../api";
import { clearAgentCache } from "../agentService";
import { setFrameScheduler } from "../pacing";
import { setConversationProvider, setSessionProvider } from "../session";
import { resetAccess, useConversation as selectConversation } from "../testing/configure";
import { sse, startFixtureServer, type FixtureServer } from "../testing/fixtureServer";
import { installHost, simulatedHost } from "../testing/hostSim";
import { runChat } from "../testing/run";
import type { ModelRequestMessage } from "../types";
import { modelGateway, trimLeadingAssistant } from "./deepseek";
import { startModelServiceProcess, type ModelServiceProcess } from "../testing/modelService";

let backend: FixtureServer;
let gateway: ModelServiceProcess;
const originalGateway = modelGateway.url;

beforeAll(async () => {
  setFrameScheduler((cb) => setTimeout(cb, 1));
  backend = await startFixtureServer();
  gateway = await startModelServiceProcess();
  modelGateway.url = gateway.url + "/api";
});
afterAll(async () => {
  modelGateway.url = originalGateway;
  setFrameScheduler(undefined);
  await backend.close();
  await gateway.close();
});
beforeEach(async () => {
  await gateway.clear();
  clearAgentCache();
  backend.requests.length = 0;
  backend.resetCounts();
  setSessionProvider({ getAccessToken: () => "user-token", backendBaseUrl: backend.url + "/api/v1" });
});
afterEach(() => {
  installHost(undefined);
  setConversationProvider(undefined);
  setSessionProvider(undefined);
});

const agents = [
  { id: "7", code: "veyra-general", name: "Veyra 通用" },
  { id: "8", code: "doc-writer", name: "公文写作" },
];
const envelope = (data: unknown) => ({ contentType: "application/json", chunks: [JSON.stringify({ code: 0, message: "ok", data })] });
const chunk = (content: string) => ({ choices: [{ index: 0, delta: { content } }] });
const conversation: ModelRequestMessage[] = [
  { role: "assistant", content: "有什么可以帮你的吗" },
  { role: "system", content: "你是助手" },
  { role: "user", content: "第一问" },
  { role: "assistant", content: "> 思考\n\n第一答" },
  { role: "user", content: "第二问" },
];
const trimmed = [
  { role: "system", content: "你是助手" },
  { role: "user", content: "第一问" },
  { role: "assistant", content: "第一答" },
  { role: "user", content: "第二问" },
];

function chat(model: string, stream = true, messages = conversation) {
  selectConversation("DeepSeek", model, undefined, { temperature: 0.5, max_tokens: 4000 });
  return runChat((cb) =>
    getModelClient("DeepSeek").llm.chat({ messages, config: { model, providerName: "DeepSeek", stream }, ...cb }),
  );
}

describe.each([
  { name: "browser", host: false },
  { name: "host", host: true },
])("DeepSeek routing over $name", ({ host }) => {
  beforeEach(() => installHost(host ? simulatedHost({ delivery: "split" }) : undefined));

  it("an agent model streams from the agent's chat endpoint", async () => {
    resetAccess({ useCustomConfig: true, deepseekUrl: modelGateway.url });
    backend.routes["/api/v1/agents"] = envelope(agents);
    backend.routes["/api/v1/agents/8/chat"] = { chunks: sse([{ sources: [{ title: "库" }] }, chunk("公文"), chunk("已拟好")]) };
    const out = await chat("agent:doc-writer");
    expect(out.text).toBe("公文已拟好");
    const req = backend.requests.find((r) => r.path === "/api/v1/agents/8/chat")!;
    expect(JSON.parse(req.body)).toEqual({ messages: trimmed, stream: true, temperature: 0.5, max_tokens: 4000 });
    expect(req.headers.authorization).toBe("Bearer user-token");
    expect(backend.requests[0].path).toBe("/api/v1/agents");
  });

  it("a legacy persona name resolves to the default agent", async () => {
    resetAccess({ useCustomConfig: true, deepseekUrl: modelGateway.url });
    backend.routes["/api/v1/agents"] = envelope(agents);
    backend.routes["/api/v1/agents/7/chat"] = { chunks: sse([chunk("好的")]) };
    const out = await chat("Veyra（国企助手）");
    expect(out.text).toBe("好的");
  });

  it("with no agents, 所有事项审计 goes to /ai/chat with feature general", async () => {
    resetAccess({ useCustomConfig: true, deepseekUrl: modelGateway.url });
    backend.routes["/api/v1/agents"] = envelope([]);
    backend.routes["/api/v1/ai/chat"] = { chunks: sse([chunk("通用回答")]) };
    const out = await chat("所有事项审计");
    expect(out.text).toBe("通用回答");
    const req = backend.requests.find((r) => r.path === "/api/v1/ai/chat")!;
    const body = JSON.parse(req.body);
    expect(body).toMatchObject({ feature: "general", model: "所有事项审计", stream: true, messages: trimmed });
    expect(req.headers.authorization).toBe("Bearer user-token");
  });

  it("an agent name whose agent list fails goes to the gateway", async () => {
    resetAccess({ useCustomConfig: true, deepseekUrl: modelGateway.url });
    backend.routes["/api/v1/agents"] = { status: 500, contentType: "application/json", chunks: ["{}"] };
    const out = await chat("agent:text");
    expect(out.text).toBe("echo: 第二问");
    expect(await gateway.requests()).toHaveLength(1);
  });

  it("the gateway without a DeepSeek key carries the signed-in user's bearer", async () => {
    resetAccess({ useCustomConfig: true, deepseekUrl: modelGateway.url, deepseekApiKey: "" });
    const out = await chat("sources");
    expect(out.text.length).toBeGreaterThan(0);
    const [req] = await gateway.requests();
    expect(req.path).toBe("/api/chat/completions");
    expect(req.headers.authorization).toBe("Bearer user-token");
    expect(req.body.messages).toEqual(trimmed);
  });

  it("the gateway with a DeepSeek key sends the key", async () => {
    resetAccess({ useCustomConfig: true, deepseekUrl: modelGateway.url, deepseekApiKey: "sk-ds" });
    await chat("reasoning");
    expect((await gateway.requests())[0].headers.authorization).toBe("Bearer sk-ds");
  });

  it("reasoning of the gateway is not shown; the answer is", async () => {
    resetAccess({ useCustomConfig: true, deepseekUrl: modelGateway.url });
    const out = await chat("reasoning;reasoning=想;text=答案");
    expect(out.text).toBe("答案");
  });
});

describe("DeepSeek inside the desktop host", () => {
  it("replaces the public DeepSeek address by the model gateway", async () => {
    installHost(simulatedHost());
    resetAccess({ useCustomConfig: true, deepseekUrl: "https://api.deepseek.com", deepseekApiKey: "" });
    const out = await chat("text;text=网关回答");
    expect(out.text).toBe("网关回答");
    const [req] = await gateway.requests();
    expect(req.path).toBe("/api/chat/completions");
    expect(req.headers.authorization).toBe("Bearer user-token");
  });
});

describe("DeepSeek without streaming", () => {
  it("takes data.content of the backend's envelope", async () => {
    resetAccess({ useCustomConfig: true, deepseekUrl: modelGateway.url });
    backend.routes["/api/v1/agents"] = envelope([]);
    backend.routes["/api/v1/ai/chat"] = envelope({ content: "整段", usage: {} });
    const out = await chat("所有事项审计", false);
    expect(out.text).toBe("整段");
  });

  it("takes choices[0].message.content of the gateway", async () => {
    resetAccess({ useCustomConfig: true, deepseekUrl: modelGateway.url });
    const out = await chat("text;text=完整回答", false);
    expect(out.text).toBe("完整回答");
  });
});

describe("trimLeadingAssistant", () => {
  it.each([
    [["assistant", "system", "user", "assistant"], ["system", "user", "assistant"]],
    [["assistant", "assistant"], []],
    [["system", "assistant"], ["system"]],
    [["user", "assistant"], ["user", "assistant"]],
  ])("%j → %j", (roles, expected) => {
    expect(trimLeadingAssistant(roles.map((role) => ({ role }))).map((m) => m.role)).toEqual(expected);
  });
});
