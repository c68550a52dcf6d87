import { hostFetch, type HostBridge, type StreamResponsePayload } from "./host";

/** A simulated host: the test decides when the command answers and which events arrive. */
function simulatedHost() {
  const listeners = new Set<(e: { payload: StreamResponsePayload }) => void>();
  let answer!: (v: unknown) => void;
  let fail!: (e: unknown) => void;
  const unlisten = vi.fn();
  const invoke = vi.fn(
    (_cmd: string, _args?: Record<string, unknown>) =>
      new Promise((res, rej) => {
        answer = res;
        fail = rej;
      }),
  );
  const bridge = {
    core: { invoke },
    event: {
      listen: vi.fn(async (_name: string, handler: (e: { payload: StreamResponsePayload }) => void) => {
        listeners.add(handler);
        return () => {
          unlisten();
          listeners.delete(handler);
        };
      }),
    },
  } as unknown as HostBridge;
  window.__VEYRA_HOST__ = bridge;
  const emit = (payload: StreamResponsePayload) => listeners.forEach((l) => l({ payload }));
  const bytes = (s: string) => Array.from(new TextEncoder().encode(s));
  return {
    invoke,
    unlisten,
    emit,
    chunk: (id: number, s: string) => emit({ request_id: id, chunk: bytes(s) }),
    end: (id: number) => emit({ request_id: id, status: 0 }),
    answer: (reply: object) => answer({ status_text: "OK", headers: {}, ...reply }),
    fail: (e: unknown) => fail(e),
    invoked: () => vi.waitFor(() => expect(invoke).toHaveBeenCalled()),
  };
}

afterEach(() => {
  delete window.__VEYRA_HOST__;
  vi.useRealTimers();
});

describe("hostFetch", () => {
  test.each([
    ["text", "a=1", [97, 61, 49], undefined],
    ["bytes", new Uint8Array([0, 255]), [0, 255], undefined],
    ["array buffer", new Uint8Array([7]).buffer, [7], undefined],
    ["search parameters", new URLSearchParams({ q: "x y" }), [...new TextEncoder().encode("q=x+y")], "application/x-www-form-urlencoded;charset=UTF-8"],
  ] as const)("sends a %s body whole, with the content type it implies", async (_name, body, bytes, type) => {
    const host = simulatedHost();
    const pending = hostFetch("https://svc/up", { method: "POST", body: body as BodyInit });
    await host.invoked();
    const args = host.invoke.mock.calls[0][1] as { body: number[]; headers: Record<string, string> };
    expect(args.body).toEqual(bytes);
    expect(args.headers["content-type"]).toBe(type);
    host.answer({ request_id: 3, status: 204 });
    expect((await pending).status).toBe(204);
  });

  test("sends the request as stream_fetch arguments", async () => {
    const host = simulatedHost();
    const pending = hostFetch("https://svc/v1/chat", {
      method: "post",
      headers: { "X-Api-Key": "k", Accept: "text/event-stream" },
      body: "hé",
    });
    await host.invoked();
    const [cmd, args] = host.invoke.mock.calls[0];
    expect(cmd).toBe("stream_fetch");
    expect(args).toMatchObject({
      method: "POST",
      url: "https://svc/v1/chat",
      body: [104, 195, 169],
      headers: {
        accept: "text/event-stream",
        "accept-language": "en-US,en;q=0.9,zh-CN;q=0.8,zh;q=0.7",
        "x-api-key": "k",
      },
    });
    expect(args!.headers).toHaveProperty("user-agent");
    // the caller's accept replaces the default one instead of travelling beside it
    expect(args!.headers).not.toHaveProperty("Accept");
    host.answer({ request_id: 1, status: 200 });
    host.end(1);
    expect(await (await pending).text()).toBe("");
  });

  test("events before the request id wait for it; other requests' events are ignored", async () => {
    const host = simulatedHost();
    const pending = hostFetch("https://svc", { method: "POST", body: new Uint8Array([1, 2]) });
    await host.invoked();
    expect(host.invoke.mock.calls[0][1]).toMatchObject({ method: "POST", body: [1, 2] });
    host.chunk(7, "one ");
    host.chunk(8, "NOT MINE ");
    host.chunk(7, "two");
    host.end(7); // the end event arrives before the answer
    host.answer({ request_id: 7, status: 200, headers: { "content-type": "text/event-stream" } });
    const res = await pending;
    expect(res.status).toBe(200);
    expect(res.statusText).toBe("OK");
    expect(res.headers.get("content-type")).toBe("text/event-stream");
    expect(await res.text()).toBe("one two");
    expect(host.unlisten).toHaveBeenCalledTimes(1);
  });

  test("abort closes the stream at once; later events are ignored", async () => {
    const host = simulatedHost();
    const controller = new AbortController();
    const pending = hostFetch("https://svc", { signal: controller.signal });
    await host.invoked();
    host.answer({ request_id: 3, status: 200 });
    const res = await pending;
    host.chunk(3, "before");
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    host.chunk(3, " after");
    expect(await res.text()).toBe("before");
    expect(host.unlisten).toHaveBeenCalledTimes(1);
  });

  test("a status of 300 or more closes the body 100 ms after the answer", async () => {
    const host = simulatedHost();
    const pending = hostFetch("https://svc");
    await host.invoked();
    vi.useFakeTimers();
    host.answer({ request_id: 4, status: 404 });
    const res = await pending;
    host.chunk(4, "not found");
    const body = res.text();
    let done = false;
    void body.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(99);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await body).toBe("not found");
    expect(res.status).toBe(404);
  });

  test("a failed command gives an empty 599 response", async () => {
    const host = simulatedHost();
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const pending = hostFetch("nota url");
    await host.invoked();
    host.fail("failed to parse url: relative URL without a base");
    const res = await pending;
    expect(res.status).toBe(599);
    expect(await res.text()).toBe("");
    expect(err).toHaveBeenCalledWith("stream error", "failed to parse url: relative URL without a base");
    err.mockRestore();
  });

  test("outside the host it is the web fetch", async () => {
    const fetchMock = vi.fn(async () => new Response("web"));
    vi.stubGlobal("fetch", fetchMock);
    const res = await hostFetch("https://svc", { method: "GET" });
    expect(await res.text()).toBe("web");
    expect(fetchMock).toHaveBeenCalledWith("https://svc", { method: "GET" });
    vi.unstubAllGlobals();
  });
});
