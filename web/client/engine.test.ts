import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  applyReasoning,
  newReasoningState,
  streamPlain,
  streamWithReasoning,
  type AppendToolResults,
} from "./engine";
import { emptyReplyText, formatErrorBlock } from "./format";
import { charsPerFrame, paceStep, setFrameScheduler } from "./pacing";
import { appendToMessages, openAiChunkParser } from "./platforms/common";
import { unauthorizedHint } from "./deps";
import { startFixtureServer, sse, type FixtureServer } from "./testing/fixtureServer";
import { installHost, simulatedHost, type SimOptions } from "./testing/hostSim";
import { runChat } from "./testing/run";
import type { ToolFunctions } from "./types";

describe("reasoning rule", () => {
  const cases: Array<[string, Array<[string, boolean?]>, string]> = [
    ["think tags across chunks", [["<think>a"], ["b"], ["</think>"], ["c"]], "> ab\n\nc"],
    ["closing tag inside a chunk is answer text", [["<think>a"], ["b</think>"], ["c"]], "> a\n\nbc"],
    ["reasoning then answer", [["r1", true], ["r2", true], ["ans"]], "> r1r2\n\nans"],
    ["blank lines inside reasoning stay quoted", [["x", true], ["p\n\nq", true], ["z"]], "> xp\n\n> q\n\nz"],
    ["answer then reasoning starts a new line", [["a"], ["r", true], ["b"]], "a\n> r\n\nb"],
    ["plain answer", [["he"], ["llo"]], "hello"],
  ];
  it.each(cases)("%s", (_name, chunks, expected) => {
    const st = newReasoningState();
    let waiting = "";
    for (const [content, thinking] of chunks) {
      waiting += applyReasoning(st, { isThinking: !!thinking, content }, waiting.length > 0);
    }
    expect(waiting).toBe(expected);
  });
});

describe("pacing and texts", () => {
  it("moves max(1, round(waiting / 60)) characters per frame", () => {
    expect([1, 29, 30, 60, 90, 120, 600].map(charsPerFrame)).toEqual([1, 1, 1, 1, 2, 2, 10]);
    const st = { shown: "", waiting: "x".repeat(120) };
    expect(paceStep(st)).toBe("xx");
    expect(st.waiting.length).toBe(118);
  });

  it.each([
    [{ a: 1 }, '```json\n{\n  "a": 1\n}\n```'],
    ["plain", "```json\nplain\n```"],
    ["```json\nkept\n```", "```json\nkept\n```"],
    [new Error("boom"), "```json\nError: boom\n```"],
  ])("formatErrorBlock(%j)", (value, expected) => {
    expect(formatErrorBlock(value)).toBe(expected);
  });

  it("empty-reply texts", () => {
    expect(emptyReplyText(200)).toBe(
      "模型已连接，但本次没有返回正文。请稍后重试，或切换模型/知识库后再试。",
    );
    expect(emptyReplyText(502)).toBe("请求失败（HTTP 502），上游未返回错误正文。");
  });
});

const chunk = (delta: object) => ({ choices: [{ index: 0, delta }] });
const TEXT_STREAM = sse([chunk({ content: "你好" }), chunk({ content: "，世界" })]);
const TOOL_STREAM = sse([
  chunk({ tool_calls: [{ index: 0, id: "call_1", type: "function", function: { name: "lookup", arguments: "" } }] }),
  chunk({ tool_calls: [{ index: 0, function: { arguments: '{"q":' } }] }),
  chunk({ tool_calls: [{ index: 0, function: { arguments: '"veyra"}' } }] }),
]);

type Transport = { name: string; host?: SimOptions };
const transports: Transport[] = [
  { name: "browser" },
  { name: "host" },
  { name: "host, events before the request id", host: { delivery: "before-answer" } },
  { name: "host, split delivery with foreign events", host: { delivery: "split", noise: true } },
];

let server: FixtureServer;
beforeAll(async () => {
  setFrameScheduler((cb) => setTimeout(cb, 1));
  server = await startFixtureServer();
});
afterAll(async () => {
  setFrameScheduler(undefined);
  await server.close();
});
afterEach(() => installHost(undefined));

function play(
  path: string,
  opts: { tools?: ToolFunctions; reasoning?: boolean; timeoutMs?: number; abortAfterFirstUpdate?: boolean } = {},
) {
  const toolDefs = opts.tools
    ? Object.keys(opts.tools).map((name) => ({ type: "function" as const, function: { name } }))
    : [];
  const payload = { model: "m", stream: true, messages: [{ role: "user", content: "hi" }] };
  return runChat((cb) => {
    const controller = new AbortController();
    cb.onController?.(controller);
    const options = {
      ...cb,
      onUpdate: (m: string, c: string) => {
        cb.onUpdate?.(m, c);
        if (opts.abortAfterFirstUpdate) controller.abort();
      },
      requestTimeoutMs: opts.timeoutMs,
    };
    const parser = openAiChunkParser({ reasoning: !!opts.reasoning, byIndex: false });
    const append: AppendToolResults = (p, a, r) => {
      parser.reset();
      appendToMessages(p, a, r);
    };
    if (opts.reasoning) {
      streamWithReasoning(server.url + path, payload, {}, toolDefs, opts.tools, controller, parser, append, options);
    } else {
      streamPlain(
        server.url + path,
        payload,
        {},
        toolDefs,
        opts.tools,
        controller,
        (t, r) => parser(t, r).content,
        append,
        options,
      );
    }
  });
}

let routeSeq = 0;
const fresh = (name: string) => `/${name}-${++routeSeq}`;

describe.each(transports)("engine over $name", (transport) => {
  const isHost = !!transport.host || transport.name === "host";
  const setup = () => installHost(isHost ? simulatedHost(transport.host ?? {}) : undefined);

  it("streams text and finishes once", async () => {
    setup();
    server.routes["/text"] = { chunks: TEXT_STREAM };
    const out = await play("/text");
    expect(out.text).toBe("你好，世界");
    expect(out.finishes).toBe(1);
    expect(out.response.status).toBe(200);
    expect(out.errors).toEqual([]);
  });

  it("shows <think> reasoning as a quotation", async () => {
    setup();
    server.routes["/think"] = {
      chunks: sse([chunk({ content: "<think>a" }), chunk({ content: "b" }), chunk({ content: "</think>" }), chunk({ content: "c" })]),
    };
    const out = await play("/think", { reasoning: true });
    expect(out.text).toBe("> ab\n\nc");
  });

  it("401 with a JSON error shows the unauthorised hint and the service's message", async () => {
    setup();
    server.routes["/401"] = {
      status: 401,
      contentType: "application/json",
      chunks: [JSON.stringify({ error: { message: "Incorrect API key", type: "invalid_request_error" } })],
    };
    const out = await play("/401");
    const hint = unauthorizedHint();
    expect(hint.length).toBeGreaterThan(0);
    if (isHost) expect(out.text).toBe(hint + "\n\n⚠️ Incorrect API key");
    else {
      expect(out.text.startsWith(hint + "\n\n```json\n")).toBe(true);
      expect(out.text).toContain('"message": "Incorrect API key"');
    }
    expect(out.finishes).toBe(1);
  });

  it.each([
    [200, "模型已连接，但本次没有返回正文。请稍后重试，或切换模型/知识库后再试。"],
    [502, "请求失败（HTTP 502），上游未返回错误正文。"],
  ])("status %i with an empty body gives the empty-reply text", async (status, expected) => {
    setup();
    server.routes[`/empty${status}`] = { status, contentType: "application/json", chunks: [] };
    const out = await play(`/empty${status}`);
    expect(out.text).toBe(expected);
  });

  it("a plain JSON reply: its content in the host, a formatted block in the browser", async () => {
    setup();
    const body = { choices: [{ message: { role: "assistant", content: "整段回答" } }] };
    server.routes["/json"] = { contentType: "application/json", chunks: [JSON.stringify(body)] };
    const out = await play("/json");
    if (isHost) expect(out.text).toBe("整段回答");
    else expect(out.text).toBe(formatErrorBlock(body));
  });

  it("runs a tool round: tools, one re-send with the exchange, one finish with the second reply", async () => {
    setup();
    server.requests.length = 0;
    const path = fresh("tools");
    server.routes[path] = [{ chunks: TOOL_STREAM }, { chunks: TEXT_STREAM }];
    const calls: unknown[] = [];
    const out = await play(path, {
      tools: { lookup: async (args) => (calls.push(args), { data: { hits: 3 }, status: 200 }) },
    });
    expect(calls).toEqual([{ q: "veyra" }]);
    expect(out.text).toBe("你好，世界");
    expect(out.finishes).toBe(1);
    expect(out.before.map((t) => t.id)).toEqual(["call_1"]);
    expect(out.after[0]).toMatchObject({ id: "call_1", content: '{"hits":3}', isError: false });
    const bodies = server.requests.filter((r) => r.path === path).map((r) => JSON.parse(r.body));
    expect(bodies).toHaveLength(2);
    expect(bodies[0].tools[0].function.name).toBe("lookup");
    expect(bodies[1].messages.slice(1)).toEqual([
      {
        role: "assistant",
        tool_calls: [
          { id: "call_1", type: "function", function: { name: "lookup", arguments: '{"q":"veyra"}' } },
        ],
      },
      { name: "lookup", role: "tool", content: '{"hits":3}', tool_call_id: "call_1" },
    ]);
  });

  it("answers an unknown tool as a failed call and goes on", async () => {
    setup();
    server.requests.length = 0;
    const path = fresh("unknown-tool");
    server.routes[path] = [{ chunks: TOOL_STREAM }, { chunks: TEXT_STREAM }];
    const out = await play(path, { tools: { other: async () => ({ data: "x" }) } });
    expect(out.text).toBe("你好，世界");
    expect(out.after[0]).toMatchObject({ id: "call_1", isError: true });
    expect(out.after[0].errorMsg).toContain("lookup");
    const second = JSON.parse(server.requests.filter((r) => r.path === path)[1].body);
    expect(second.messages.at(-1)).toMatchObject({ role: "tool", tool_call_id: "call_1" });
  });

  it("a failing tool (status ≥ 300) becomes a tool message with the error text", async () => {
    setup();
    server.requests.length = 0;
    const path = fresh("tool-fail");
    server.routes[path] = [{ chunks: TOOL_STREAM }, { chunks: TEXT_STREAM }];
    const out = await play(path, { tools: { lookup: async () => ({ statusText: "Not Found", status: 404 }) } });
    expect(out.after[0]).toMatchObject({ isError: true, errorMsg: "Not Found" });
    const second = JSON.parse(server.requests.filter((r) => r.path === path)[1].body);
    expect(second.messages.at(-1).content).toBe("Not Found");
    expect(out.text).toBe("你好，世界");
  });

  it.skipIf(transport.host?.delivery === "before-answer")("cancellation finishes once with the text received so far", async () => {
    setup();
    server.routes["/hang"] = { chunks: sse([chunk({ content: "部分" })], false), hold: true };
    const out = await play("/hang", { abortAfterFirstUpdate: true });
    expect(out.text).toBe("部分");
    expect(out.finishes).toBe(1);
    expect(out.errors).toEqual([]);
  });

  it("a call cancelled before it starts finishes once and sends nothing", async () => {
    setup();
    server.requests.length = 0;
    const path = fresh("precancelled");
    server.routes[path] = { chunks: TEXT_STREAM };
    const out = await runChat((cb) => {
      const c = new AbortController();
      c.abort();
      streamPlain(server.url + path, {}, {}, [], {}, c, () => "", appendToMessages, cb);
    });
    expect(out.finishes).toBe(1);
    expect(out.text).toBe(emptyReplyText(undefined));
    expect(server.requests.filter((r) => r.path === path)).toEqual([]);
  });

  it("a header time-out cancels the call and shows the empty-reply text", async () => {
    setup();
    server.routes["/late"] = { headerDelayMs: 1500, chunks: TEXT_STREAM };
    const out = await play("/late", { timeoutMs: 150 });
    expect(out.text).toBe(emptyReplyText(undefined));
    expect(out.finishes).toBe(1);
  });
});

describe("engine over the host only", () => {
  it("closes a 404 body 100 ms after the answer even without an end event", async () => {
    installHost(simulatedHost({ withholdErrorEnd: true }));
    server.routes["/404"] = {
      status: 404,
      contentType: "application/json",
      chunks: [JSON.stringify({ message: "model not found" })],
      hold: true,
    };
    const started = Date.now();
    const out = await play("/404");
    expect(out.text).toBe("⚠️ model not found");
    expect(Date.now() - started).toBeLessThan(5000);
  });

  it("sends the request with the host's default headers under lower-case names", async () => {
    const host = simulatedHost();
    installHost(host);
    server.routes["/text"] = { chunks: TEXT_STREAM };
    await runChat((cb) => {
      const c = new AbortController();
      streamPlain(server.url + "/text", { a: 1 }, { Authorization: "Bearer k", Accept: "application/json" }, [], {}, c, () => "", appendToMessages, cb);
    });
    const args = host.invocations[0].args;
    expect(args.method).toBe("POST");
    expect(args.headers).toMatchObject({
      accept: "application/json",
      "accept-language": "en-US,en;q=0.9,zh-CN;q=0.8,zh;q=0.7",
      authorization: "Bearer k",
    });
    expect(new TextDecoder().decode(Uint8Array.from(args.body))).toBe('{"a":1}');
  });

  it("shows the host's error text when the request could not be sent (status 599)", async () => {
    installHost(simulatedHost());
    const closed = await startFixtureServer();
    const url = closed.url + "/x";
    await closed.close();
    const out = await runChat((cb) => {
      streamPlain(url, {}, {}, [], {}, new AbortController(), () => "", appendToMessages, cb);
    });
    expect(out.response.status).toBe(599);
    expect(out.text.length).toBeGreaterThan(0);
    expect(out.text).not.toBe(emptyReplyText(599));
  });

  it("reports a failing stream_fetch through onError", async () => {
    const host = simulatedHost();
    host.core.invoke = async () => {
      throw new Error("failed to parse url: relative URL without a base");
    };
    installHost(host);
    const errors: Error[] = [];
    let finishes = 0;
    const controller = new AbortController();
    await new Promise<void>((resolve) => {
      streamPlain("bad url", {}, {}, [], {}, controller, () => "", appendToMessages, {
        onFinish: () => finishes++,
        onError: (e) => {
          errors.push(e);
          resolve();
        },
      });
    });
    expect(errors[0].message).toContain("failed to parse url");
    // The failure ended the call: stopping it afterwards reports nothing more.
    controller.abort();
    expect(finishes).toBe(0);
    expect(errors).toHaveLength(1);
  });
});
