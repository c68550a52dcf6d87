// A real HTTP server on loopback that answers backend paths from a table of
// routes the test sets, and records every request it receives.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface SeenRequest {
  method: string;
  /** Path below "/api/v1", with its query string. */
  path: string;
  auth: string | undefined;
  contentType: string | undefined;
  body: string;
}

export interface Reply {
  status: number;
  body?: unknown;
  /** A body sent as it is (not JSON). */
  raw?: string;
  delayMs?: number;
  /** The answer waits for this (a test releases it). */
  wait?: Promise<void>;
  /** Drops the connection without an answer. */
  hangUp?: boolean;
}

export type Route = (req: SeenRequest) => Reply;

export const ok = (data: unknown): Reply => ({ status: 200, body: { code: 0, message: "", data } });

export interface ScriptedBackend {
  /** Base URL of the API ("http://127.0.0.1:PORT/api/v1"). */
  baseUrl: string;
  seen: SeenRequest[];
  /** Routes by "METHOD /path" (path without query); unknown paths get 404. */
  routes: Record<string, Route>;
  requests(pathPrefix: string): SeenRequest[];
  reset(): void;
  close(): Promise<void>;
}

export async function startScriptedBackend(): Promise<ScriptedBackend> {
  const backend = {
    seen: [] as SeenRequest[],
    routes: {} as Record<string, Route>,
  };
  const handle = (req: IncomingMessage, res: ServerResponse) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const url = new URL(req.url ?? "/", "http://x");
      const pathname = url.pathname.replace(/^\/api\/v1/, "");
      const s: SeenRequest = {
        method: req.method ?? "",
        path: pathname + url.search,
        auth: req.headers.authorization,
        contentType: req.headers["content-type"],
        body,
      };
      backend.seen.push(s);
      const route = backend.routes[`${s.method} ${pathname}`];
      const reply: Reply = route ? route(s) : { status: 404, body: { code: 40400, message: "not found" } };
      if (reply.hangUp) {
        req.socket.destroy();
        return;
      }
      const answer = () => {
        res.writeHead(reply.status, {
          "Content-Type": reply.raw !== undefined ? "text/html" : "application/json",
          "Access-Control-Allow-Origin": "*",
        });
        res.end(reply.raw ?? JSON.stringify(reply.body));
      };
      if (reply.wait) void reply.wait.then(answer);
      else if (reply.delayMs) setTimeout(answer, reply.delayMs);
      else answer();
    });
  };
  const server = createServer(handle);
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as AddressInfo).port;
  return {
    baseUrl: `http://127.0.0.1:${port}/api/v1`,
    get seen() {
      return backend.seen;
    },
    get routes() {
      return backend.routes;
    },
    requests: (prefix) => backend.seen.filter((s) => s.path.startsWith(prefix)),
    reset() {
      backend.seen.length = 0;
      for (const k of Object.keys(backend.routes)) delete backend.routes[k];
    },
    close: () =>
      new Promise<void>((r) => {
        server.closeAllConnections();
        server.close(() => r());
      }),
  };
}
