// A small scripted HTTP server on loopback for stream tests.
import http from "node:http";
import type { AddressInfo } from "node:net";

export interface Fixture {
  status?: number;
  contentType?: string;
  /** Body pieces, written one by one; a function is awaited (a gate) instead. */
  chunks?: Array<string | (() => Promise<void>)>;
  /** Awaited before the response headers. */
  beforeHeaders?: () => Promise<void>;
  /** Pause before each piece. */
  delayMs?: number;
  /** Pause before the response headers. */
  headerDelayMs?: number;
  /** Keep the response open after the last piece (never end it). */
  hold?: boolean;
}

export interface ReceivedRequest {
  method: string;
  path: string;
  headers: http.IncomingHttpHeaders;
  body: string;
  /** The client closed the connection before the response ended. */
  aborted?: boolean;
}

export type Route = Fixture | Fixture[] | ((req: ReceivedRequest) => Fixture);

export interface FixtureServer {
  url: string;
  port: number;
  requests: ReceivedRequest[];
  /** Fixtures per path; a list is served in order, one per request (the last repeats). */
  routes: Record<string, Route>;
  /** Starts every fixture list from its first entry again. */
  resetCounts(): void;
  close(): Promise<void>;
}

const realSetTimeout = globalThis.setTimeout;
const sleep = (ms: number) => new Promise((r) => realSetTimeout(r, ms));

/** A gate that a fixture awaits until the test opens it. */
export function gate(): { wait: () => Promise<void>; open: () => void } {
  let open!: () => void;
  const p = new Promise<void>((r) => (open = r));
  return { wait: () => p, open };
}

export async function startFixtureServer(
  routes: Record<string, Route> = {},
): Promise<FixtureServer> {
  const requests: ReceivedRequest[] = [];
  const counts: Record<string, number> = {};
  const open = new Set<http.ServerResponse>();
  const server = http.createServer(async (req, res) => {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const path = (req.url ?? "/").split("?")[0];
    const received: ReceivedRequest = {
      method: req.method ?? "",
      path: req.url ?? "/",
      headers: req.headers,
      body: Buffer.concat(chunks).toString("utf8"),
    };
    requests.push(received);
    res.on("close", () => {
      if (!res.writableEnded) received.aborted = true;
    });
    const route = state.routes[path];
    if (!route) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("no route " + path);
      return;
    }
    const n = counts[path] ?? 0;
    counts[path] = n + 1;
    const fx =
      typeof route === "function"
        ? route(received)
        : Array.isArray(route)
          ? route[Math.min(n, route.length - 1)]
          : route;
    if (fx.headerDelayMs) await sleep(fx.headerDelayMs);
    if (fx.beforeHeaders) await fx.beforeHeaders();
    if (res.destroyed) return;
    res.writeHead(fx.status ?? 200, {
      "content-type": fx.contentType ?? "text/event-stream",
      "cache-control": "no-cache",
    });
    res.flushHeaders();
    open.add(res);
    res.on("close", () => open.delete(res));
    for (const piece of fx.chunks ?? []) {
      if (typeof piece === "function") {
        await piece();
        continue;
      }
      if (fx.delayMs) await sleep(fx.delayMs);
      if (res.destroyed) return;
      res.write(piece);
    }
    if (!fx.hold) res.end();
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as AddressInfo).port;
  const state: FixtureServer = {
    url: `http://127.0.0.1:${port}`,
    port,
    requests,
    routes,
    resetCounts: () => {
      for (const k of Object.keys(counts)) delete counts[k];
    },
    close: () =>
      new Promise<void>((r) => {
        for (const res of open) res.destroy();
        server.closeAllConnections?.();
        server.close(() => r());
      }),
  };
  return state;
}

/** Event-stream text of JSON chunks, one "data:" event each, optionally ending in [DONE]. */
export function sse(events: unknown[], done = true, eventNames?: string[]): string[] {
  const out = events.map((e, i) => {
    const name = eventNames?.[i];
    return (name ? `event: ${name}\n` : "") + `data: ${typeof e === "string" ? e : JSON.stringify(e)}\n\n`;
  });
  if (done) out.push("data: [DONE]\n\n");
  return out;
}
