import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setSessionProvider } from "../client/session";
import { gate, startFixtureServer, type FixtureServer } from "../client/testing/fixtureServer";
import {
  agentChatUrl,
  agentHeaders,
  agentModelEntries,
  clearAgentCache,
  findAgent,
  getCachedAgents,
  isAgentModel,
  loadAgents,
  normalizeAgentModelName,
  useAgentStore,
  type Agent,
} from "./agents";

const a = (id: string, code: string, name: string): Agent => ({ id, code, name });
const general = a("1", "veyra-general", "通用助手");
const audit = a("2", "internal-audit-pro", "审计专家");
const writer = a("3", "doc-writer", "公文写作");
const veyraNamed = a("4", "x-assist", "Veyra 助理");
const auditByName = a("5", "risk", "内审助手");

describe("findAgent", () => {
  it.each<[string, string, Agent[], Agent | undefined]>([
    ["agent: name resolves by exact code", "agent:doc-writer", [general, writer], writer],
    ["agent: name without that code gives none", "agent:missing", [general, writer], undefined],
    ["plain name or code", "公文写作", [general, writer], writer],
    ["legacy name prefers veyra-general", "Veyra（国企助手）", [writer, general], general],
    ["legacy name then a name containing Veyra", "Veyra（国企助手）", [writer, veyraNamed], veyraNamed],
    ["legacy name then the first agent", "所有事项审计", [writer, audit], writer],
    ["legacy name with 内审 resolves to the internal-audit agent", "Veyra内审", [general, audit], audit],
    ["legacy name with 内审 falls back to a name with 内审", "国企助手·内审", [general, auditByName], auditByName],
    ["内审 alone is not a legacy name", "内审", [general, audit], undefined],
    ["legacy name with no agents gives none", "deepseek-v4-pro", [], undefined],
    ["other names give none", "gpt-4o", [general], undefined],
  ])("%s", (_title, name, agents, expected) => {
    expect(findAgent(name, agents)).toBe(expected);
  });

  it.each([
    ["agent:x", true],
    ["  所有事项审计 ", true],
    ["deepseek-V4-pro", true],
    ["我的Veyra", true],
    ["国企公文写作专家", false],
    ["deepseek-chat", false],
  ])("isAgentModel(%s) = %s", (name, expected) => {
    expect(isAgentModel(name)).toBe(expected);
  });

  it.each([
    ["Veyra（国企助手）", "所有事项审计"],
    ["deepseek-V4-pro", "所有事项审计"],
    ["Moryx（咨询总监）", "所有事项审计"],
    ["Moryx（KestrowAI0.3）", "所有事项审计"],
    ["Lissel（公文写作专家）", "国企公文写作专家"],
    ["国企公文写作专家（Lissel）", "国企公文写作专家"],
    ["国企公文写作专家", "国企公文写作专家"],
    ["gpt-4o", "gpt-4o"],
  ])("normalises %s to %s", (from, to) => {
    expect(normalizeAgentModelName(from)).toBe(to);
  });

  it("model entries come first with sort numbers from -2000", () => {
    const entries = agentModelEntries([general, audit, writer]);
    expect(entries.map((e) => e.sorted)).toEqual([-2000, -1999, -1998]);
    expect(entries[1]).toEqual({
      name: "agent:internal-audit-pro",
      displayName: "审计专家",
      available: true,
      sorted: -1999,
      provider: { id: "deepseek", providerName: "DeepSeek", providerType: "backend-agent", sorted: -2000 },
    });
  });
});

describe("loading agents from the backend", () => {
  let server: FixtureServer;
  let token: string | undefined;
  const list = (agents: Agent[]) => ({
    contentType: "application/json",
    chunks: [JSON.stringify({ code: 0, message: "ok", data: agents })],
  });
  beforeAll(async () => {
    server = await startFixtureServer();
  });
  afterAll(() => server.close());
  beforeEach(() => {
    clearAgentCache();
    server.requests.length = 0;
    server.resetCounts();
    token = "tok-1";
    setSessionProvider({ getAccessToken: () => token, backendBaseUrl: server.url + "/api/v1" });
  });
  afterEach(() => setSessionProvider(undefined));

  it("caches the list and shares a pending load; force always asks again", async () => {
    server.routes["/api/v1/agents"] = { ...list([general, writer]), delayMs: 50 };
    const [x, y] = await Promise.all([loadAgents(), loadAgents()]);
    expect(x).toEqual([general, writer]);
    expect(y).toBe(x);
    expect(server.requests).toHaveLength(1);
    expect(server.requests[0].headers.authorization).toBe("Bearer tok-1");
    expect(await loadAgents()).toBe(getCachedAgents());
    expect(server.requests).toHaveLength(1);
    server.routes["/api/v1/agents"] = list([audit]);
    expect(await loadAgents(true)).toEqual([audit]);
    expect(server.requests).toHaveLength(2);
    expect(getCachedAgents()).toEqual([audit]);
  });

  it("a load overtaken by a forced load or a reset leaves the newer cache", async () => {
    const until = (cond: () => boolean) =>
      new Promise<void>((r) => {
        const poll = () => (cond() ? r() : setTimeout(poll, 5));
        poll();
      });
    const slow = gate();
    server.routes["/api/v1/agents"] = [{ ...list([general]), beforeHeaders: slow.wait }, list([audit])];
    const older = loadAgents();
    await until(() => server.requests.length === 1);
    expect(await loadAgents(true)).toEqual([audit]);
    slow.open();
    expect(await older).toEqual([general]);
    expect(getCachedAgents()).toEqual([audit]);

    const held = gate();
    server.resetCounts();
    server.routes["/api/v1/agents"] = { ...list([writer]), beforeHeaders: held.wait };
    const inFlight = loadAgents(true);
    await until(() => server.requests.length === 3);
    clearAgentCache();
    held.open();
    await inFlight;
    expect(getCachedAgents()).toEqual([]);
  });

  it.each([
    [{ status: 403, contentType: "application/json", chunks: [JSON.stringify({ code: 403, message: "无权访问" })] }, "无权访问"],
    [{ status: 502, contentType: "text/plain", chunks: ["bad gateway"] }, "请求失败 (502)"],
    [{ contentType: "application/json", chunks: [JSON.stringify({ code: 1001, message: "" })] }, "请求失败 (200)"],
  ])("a failed load reports %#, leaving the cache as it was", async (fixture, message) => {
    server.routes["/api/v1/agents"] = list([general]);
    await loadAgents();
    server.routes["/api/v1/agents"] = fixture;
    await expect(loadAgents(true)).rejects.toThrow(message);
    expect(getCachedAgents()).toEqual([general]);
  });

  it("the agent store lists agents and keeps the error text", async () => {
    server.routes["/api/v1/agents"] = list([general]);
    await useAgentStore.getState().load(true);
    expect(useAgentStore.getState()).toMatchObject({ agents: [general], loading: false, error: "" });
    server.routes["/api/v1/agents"] = { status: 500, contentType: "application/json", chunks: ["{}"] };
    await useAgentStore.getState().load(true);
    expect(useAgentStore.getState().error).toBe("请求失败 (500)");
  });

  it("chat address and headers", () => {
    expect(agentChatUrl("42")).toBe(server.url + "/api/v1/agents/42/chat");
    expect(agentHeaders()).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tok-1", Accept: "application/json" });
    token = "";
    expect(agentHeaders()).toEqual({ "Content-Type": "application/json", Accept: "application/json" });
  });
});
