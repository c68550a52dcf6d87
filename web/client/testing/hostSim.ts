// A simulated desktop host bridge: performs stream_fetch with the test process's
// own fetch and delivers the body as stream-response events, in the orders the
// real host can produce.
import type { HostBridge } from "../deps";

export type Delivery =
  /** Answer first, then events as the body arrives. */
  | "after-answer"
  /** Every event, the end event included, before the answer. */
  | "before-answer"
  /** The first piece before the answer, the rest after it. */
  | "split";

export interface SimOptions {
  delivery?: Delivery;
  /** Emit unrelated events of another request id between ours. */
  noise?: boolean;
  /** Never send the end event for responses with status ≥ 300. */
  withholdErrorEnd?: boolean;
}

export interface SimulatedHost extends HostBridge {
  invocations: Array<{ cmd: string; args: any }>;
  listenerCount(): number;
}

const tick = () => new Promise((r) => setTimeout(r, 0));

export function simulatedHost(opts: SimOptions = {}): SimulatedHost {
  const listeners = new Set<(e: { payload: any }) => void>();
  const invocations: Array<{ cmd: string; args: any }> = [];
  let nextId = 0;
  const emit = (payload: unknown) => {
    for (const h of [...listeners]) h({ payload });
  };
  const bridge: SimulatedHost = {
    invocations,
    listenerCount: () => listeners.size,
    core: {
      async invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
        invocations.push({ cmd, args });
        if (cmd !== "stream_fetch") throw new Error(`command ${cmd} not found`);
        const a = args as { method: string; url: string; headers: Record<string, string>; body: number[] };
        const id = nextId++;
        const method = a.method;
        let res: Response;
        try {
          res = await fetch(a.url, {
            method,
            headers: a.headers,
            body: ["POST", "PUT", "PATCH"].includes(method) ? Uint8Array.from(a.body) : undefined,
          });
        } catch (e) {
          const text = String((e as Error)?.cause ?? e);
          setTimeout(() => {
            emit({ request_id: id, chunk: Array.from(new TextEncoder().encode(text)) });
            emit({ request_id: id, status: 0 });
          }, 0);
          return { request_id: id, status: 599, status_text: "Error", headers: {} } as T;
        }
        const headers: Record<string, string> = {};
        res.headers.forEach((v, k) => (headers[k] = v));
        const reply = { request_id: id, status: res.status, status_text: "OK", headers } as T;
        const reader = res.body!.getReader();
        const withholdEnd = opts.withholdErrorEnd && res.status >= 300;
        const pump = async (limit = Infinity) => {
          let n = 0;
          while (n < limit) {
            let r: ReadableStreamReadResult<Uint8Array>;
            try {
              r = await reader.read();
            } catch {
              if (!withholdEnd) emit({ request_id: id, status: 0 });
              return true;
            }
            const { done, value } = r;
            if (done) {
              if (!withholdEnd) emit({ request_id: id, status: 0 });
              return true;
            }
            if (opts.noise) emit({ request_id: id + 1000, chunk: [100, 97, 116, 97] });
            emit({ request_id: id, chunk: Array.from(value) });
            n++;
          }
          return false;
        };
        const delivery = opts.delivery ?? "after-answer";
        if (delivery === "before-answer") {
          await pump();
          return reply;
        }
        if (delivery === "split") {
          const ended = await pump(1);
          if (!ended) setTimeout(() => void pump(), 0);
          return reply;
        }
        setTimeout(async () => {
          await tick();
          void pump();
        }, 0);
        return reply;
      },
    },
    event: {
      async listen<T>(_event: string, handler: (e: { payload: T }) => void) {
        const h = handler as (e: { payload: any }) => void;
        listeners.add(h);
        return () => listeners.delete(h);
      },
    },
  };
  return bridge;
}

export function installHost(bridge: HostBridge | undefined): void {
  (window as { __VEYRA_HOST__?: HostBridge }).__VEYRA_HOST__ = bridge;
}
