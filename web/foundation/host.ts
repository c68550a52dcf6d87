// The desktop host bridge as the page sees it, and fetch through the host.

export interface RuntimeInfo {
  exe_path: string;
  exe_name: string;
  is_portable: boolean;
}

export interface HostEvent<T> {
  event?: string;
  payload: T;
}

export type UnlistenFn = () => void;

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export interface ConfirmDialogOptions {
  title?: string;
  type?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

export interface UpdateManifest {
  version: string;
  body?: string;
  date?: string;
}

export type UpdaterStatus = "PENDING" | "DOWNLOADED" | "DONE" | "UPTODATE" | "ERROR";

/** The page's access to the desktop host; present only inside it. */
export interface HostBridge {
  core: {
    invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  };
  event: {
    listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<UnlistenFn>;
  };
  dialog?: {
    save(options: SaveDialogOptions): Promise<string | null>;
    confirm(message: string, options?: ConfirmDialogOptions): Promise<boolean>;
  };
  fs?: {
    writeTextFile(path: string, text: string): Promise<void>;
    writeBinaryFile(path: string, bytes: Uint8Array | number[]): Promise<void>;
  };
  shell?: {
    open(url: string): Promise<void>;
  };
  notification?: {
    isPermissionGranted(): Promise<boolean>;
    requestPermission(): Promise<string>;
    sendNotification(options: { title: string; body?: string; icon?: string; sound?: string }): void | Promise<void>;
  };
  updater?: {
    checkUpdate(): Promise<{ shouldUpdate: boolean; manifest?: UpdateManifest }>;
    installUpdate(): Promise<void>;
    onUpdaterEvent(handler: (event: { status: UpdaterStatus; error?: string }) => void): Promise<UnlistenFn>;
  };
  process?: {
    relaunch(): Promise<void>;
  };
  /** Clipboard write at the top level; the desktop host offers none. */
  writeText?: (text: string) => Promise<void>;
}

declare global {
  interface Window {
    __VEYRA_HOST__?: HostBridge;
  }
}

/** The host bridge, or undefined outside the desktop host. */
export function getHostBridge(): HostBridge | undefined {
  if (typeof window === "undefined") return undefined;
  return window.__VEYRA_HOST__;
}

export function isInsideHost(): boolean {
  return !!getHostBridge();
}

/** The host's runtime information, or null outside the host or when the command fails. */
export async function getRuntimeInfo(): Promise<RuntimeInfo | null> {
  const bridge = getHostBridge();
  if (!bridge?.core?.invoke) return null;
  try {
    return await bridge.core.invoke<RuntimeInfo>("get_runtime_info");
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------
// stream_fetch: the one implementation of the host's streaming protocol. The
// reply to the command carries the request id; the body follows as
// "stream-response" events ({request_id, chunk} …, then {request_id, status: 0}).
// Events may arrive before the reply, so they wait in a queue until the id is known.

export interface HostFetchReply {
  request_id: number;
  status: number;
  status_text: string;
  headers: Record<string, string>;
}

export interface StreamResponsePayload {
  request_id: number;
  chunk?: number[] | Uint8Array;
  status?: number;
}

export interface HostFetchInit {
  signal?: AbortSignal | null;
  method?: string;
  headers?: HeadersInit;
  body?: BodyInit | null;
}

/** Headers every host request carries unless the caller sets its own. */
export const HOST_DEFAULT_HEADERS: Record<string, string> = {
  Accept: "application/json, text/plain, */*",
  "Accept-Language": "en-US,en;q=0.9,zh-CN;q=0.8,zh;q=0.7",
};

/** Closes a stream this long after an answer with status ≥ 300 when no end event comes. */
export const ERROR_STREAM_CLOSE_DELAY_MS = 100;

export function webViewUserAgent(): string {
  return typeof navigator !== "undefined" && navigator.userAgent ? navigator.userAgent : "";
}

/**
 * Header table for stream_fetch: the defaults, the web view's user agent, then
 * the caller's headers, all under lower-case names so that a caller's header
 * replaces a default of the same name whatever its letter case.
 */
export function hostRequestHeaders(headers?: HeadersInit | Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  const put = (k: string, v: string) => {
    out[k.toLowerCase()] = v;
  };
  for (const [k, v] of Object.entries(HOST_DEFAULT_HEADERS)) put(k, v);
  put("User-Agent", webViewUserAgent());
  if (headers) new Headers(headers as HeadersInit).forEach((v, k) => put(k, v));
  return out;
}

function toBytes(chunk: number[] | Uint8Array): Uint8Array {
  return chunk instanceof Uint8Array ? chunk : Uint8Array.from(chunk);
}

export interface HostStreamRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: Uint8Array | number[];
}

export interface HostStreamHandlers {
  /** The head of the response; the body follows through onChunk. */
  onHead(reply: HostFetchReply): void;
  onChunk(bytes: Uint8Array): void;
  /** The body ended (end event, or the grace time after an error status). Called at most once. */
  onEnd(): void;
  /** The command itself failed (no response at all). */
  onFailure(error: unknown): void;
}

/** Handle of one host stream: `stop` ends delivery without calling onEnd. */
export interface HostStream {
  stop(): void;
}

/** Sends one request through stream_fetch and delivers its body in order. */
export function openHostStream(
  bridge: HostBridge,
  request: HostStreamRequest,
  handlers: HostStreamHandlers,
): HostStream {
  let requestId: number | undefined;
  const queue: StreamResponsePayload[] = [];
  let finished = false;
  let unlisten: UnlistenFn | undefined;
  let unlistenWanted = false;
  let graceTimer: ReturnType<typeof setTimeout> | undefined;

  const stopListening = () => {
    unlistenWanted = true;
    if (graceTimer) clearTimeout(graceTimer);
    const u = unlisten;
    unlisten = undefined;
    try {
      u?.();
    } catch (e) {
      console.error("[hostFetch] unlisten failed", e);
    }
  };
  const finish = (notify: boolean) => {
    if (finished) return;
    finished = true;
    stopListening();
    if (notify) handlers.onEnd();
  };
  const handle = (p: StreamResponsePayload) => {
    if (finished || !p || p.request_id !== requestId) return;
    if (p.chunk && p.chunk.length > 0) handlers.onChunk(toBytes(p.chunk));
    else if (p.status === 0) finish(true);
  };

  const listening = Promise.resolve(
    bridge.event.listen<StreamResponsePayload>("stream-response", (event) => {
      const p = event?.payload;
      if (requestId === undefined) queue.push(p);
      else handle(p);
    }),
  ).then((u) => {
    if (unlistenWanted) {
      try {
        u();
      } catch {
        /* already gone */
      }
    } else {
      unlisten = u;
    }
  });

  listening
    .then(() =>
      bridge.core.invoke<HostFetchReply>("stream_fetch", {
        method: request.method.toUpperCase(),
        url: request.url,
        headers: request.headers,
        body: Array.from(request.body),
      }),
    )
    .then(
      (reply) => {
        if (finished) return;
        requestId = reply.request_id;
        handlers.onHead(reply);
        if (finished) return;
        if (reply.status >= 300) graceTimer = setTimeout(() => finish(true), ERROR_STREAM_CLOSE_DELAY_MS);
        for (const p of queue.splice(0, queue.length)) handle(p);
      },
      (e) => {
        if (finished) return;
        finished = true;
        stopListening();
        handlers.onFailure(e);
      },
    );

  return { stop: () => finish(false) };
}

/** The bytes of a fetch body, and the content type it implies (form data, search parameters, blobs). */
async function encodeBody(body: BodyInit | null | undefined): Promise<{ bytes: Uint8Array; type?: string }> {
  if (body === undefined || body === null) return { bytes: new Uint8Array() };
  if (typeof body === "string") return { bytes: new TextEncoder().encode(body) };
  if (body instanceof Uint8Array) return { bytes: body };
  if (body instanceof ArrayBuffer) return { bytes: new Uint8Array(body) };
  if (ArrayBuffer.isView(body)) return { bytes: new Uint8Array(body.buffer, body.byteOffset, body.byteLength) };
  const carrier = new Response(body as BodyInit);
  return {
    bytes: new Uint8Array(await carrier.arrayBuffer()),
    type: carrier.headers.get("content-type") ?? undefined,
  };
}

/**
 * Fetch through the host's streaming fetch; the web fetch outside the host.
 * The body arrives piece by piece as "stream-response" events.
 */
export async function hostFetch(url: string, init: HostFetchInit = {}): Promise<Response> {
  const bridge = getHostBridge();
  if (!bridge) {
    return fetch(url, init as RequestInit);
  }

  const ts = new TransformStream<Uint8Array, Uint8Array>();
  const writer = ts.writable.getWriter();
  let closed = false;
  let stream: HostStream | undefined;
  const close = () => {
    if (closed) return;
    closed = true;
    stream?.stop();
    writer.ready.then(() => writer.close()).catch((e) => console.error(e));
  };

  try {
    const { bytes, type } = await encodeBody(init.body);
    const headers = hostRequestHeaders(init.headers);
    if (type && !("content-type" in headers)) headers["content-type"] = type;
    const reply = await new Promise<HostFetchReply>((resolve, reject) => {
      stream = openHostStream(
        bridge,
        { method: init.method ?? "GET", url, headers, body: bytes },
        {
          onHead: resolve,
          onChunk: (chunk) => {
            if (!closed) writer.ready.then(() => writer.write(chunk)).catch(() => undefined);
          },
          onEnd: close,
          onFailure: reject,
        },
      );
      // As with the web fetch, an abort before the head rejects with AbortError.
      const abort = () => {
        close();
        reject(new DOMException("The operation was aborted.", "AbortError"));
      };
      init.signal?.addEventListener("abort", abort);
      if (init.signal?.aborted) abort();
    });
    const nullBody = [204, 205, 304].includes(reply.status);
    if (nullBody) close();
    return new Response(nullBody ? null : ts.readable, {
      status: reply.status,
      statusText: reply.status_text,
      headers: new Headers(reply.headers ?? {}),
    });
  } catch (e) {
    close();
    if (e instanceof DOMException && e.name === "AbortError") throw e;
    console.error("stream error", e);
    return new Response("", { status: 599 });
  }
}

/** Inside the desktop host the streaming fetch, elsewhere the browser's fetch. */
export function fetchViaHost(url: string, init?: HostFetchInit): Promise<Response> {
  if (getHostBridge()) return hostFetch(url, init);
  return fetch(url, init as RequestInit);
}
