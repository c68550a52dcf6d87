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
// stream_fetch

export interface HostFetchReply {
  request_id: number;
  status: number;
  status_text: string;
  headers: Record<string, string>;
}

export interface StreamResponsePayload {
  request_id: number;
  chunk?: number[];
  status?: number;
}

export interface HostFetchInit {
  signal?: AbortSignal | null;
  method?: string;
  headers?: HeadersInit;
  body?: BodyInit | null;
}

const BASE_HEADERS: Record<string, string> = {
  Accept: "application/json, text/plain, */*",
  "Accept-Language": "en-US,en;q=0.9,zh-CN;q=0.8,zh;q=0.7",
};

/** Closes a stream this long after an answer with status ≥ 300. */
export const ERROR_STREAM_CLOSE_DELAY_MS = 100;

/**
 * Fetch through the host's streaming fetch; the web fetch outside the host.
 * The body arrives piece by piece as "stream-response" events.
 */
export async function hostFetch(url: string, init: HostFetchInit = {}): Promise<Response> {
  const bridge = getHostBridge();
  if (!bridge) {
    return fetch(url, init as RequestInit);
  }

  let resolveId!: (id: number) => void;
  const idPromise = new Promise<number>((r) => (resolveId = r));
  let requestId: number | undefined;
  const pending: StreamResponsePayload[] = [];

  const ts = new TransformStream<Uint8Array, Uint8Array>();
  const writer = ts.writable.getWriter();
  let unlisten: UnlistenFn | undefined;
  let closed = false;

  const close = () => {
    if (closed) return;
    closed = true;
    unlisten?.();
    writer.ready
      .then(() => writer.close())
      .catch((e) => console.error(e));
  };

  init.signal?.addEventListener("abort", () => close());
  if (init.signal?.aborted) close();

  const handle = (payload: StreamResponsePayload) => {
    if (closed || payload.request_id !== requestId) return;
    if (payload.chunk) {
      const bytes = new Uint8Array(payload.chunk);
      writer.ready.then(() => writer.write(bytes)).catch(() => undefined);
    } else if (payload.status === 0) {
      close();
    }
  };

  const listening = bridge.event
    .listen<StreamResponsePayload>("stream-response", (e) => {
      if (requestId === undefined) {
        pending.push(e.payload);
        return;
      }
      handle(e.payload);
    })
    .then((u) => {
      unlisten = u;
      if (closed) u();
    })
    .catch((e) => console.error("[hostFetch] listen failed", e));

  idPromise.then((id) => {
    requestId = id;
    const queued = pending.splice(0);
    for (const p of queued) handle(p);
  });

  const headers: Record<string, string> = {
    ...BASE_HEADERS,
    "User-Agent": typeof navigator !== "undefined" ? navigator.userAgent : "",
  };
  new Headers(init.headers ?? {}).forEach((value, key) => {
    // A caller's header replaces a default of the same name in any letter case,
    // so the host never receives two spellings of one header.
    for (const name of Object.keys(headers)) {
      if (name !== key && name.toLowerCase() === key) delete headers[name];
    }
    headers[key] = value;
  });

  const body =
    typeof init.body === "string" ? Array.from(new TextEncoder().encode(init.body)) : [];

  try {
    await listening;
    const reply = await bridge.core.invoke<HostFetchReply>("stream_fetch", {
      method: (init.method ?? "GET").toUpperCase(),
      url,
      headers,
      body,
    });
    resolveId(reply.request_id);
    const nullBody = [204, 205, 304].includes(reply.status);
    if (nullBody) close();
    const response = new Response(nullBody ? null : ts.readable, {
      status: reply.status,
      statusText: reply.status_text,
      headers: new Headers(reply.headers ?? {}),
    });
    if (reply.status >= 300) {
      setTimeout(close, ERROR_STREAM_CLOSE_DELAY_MS);
    }
    return response;
  } catch (e) {
    console.error("stream error", e);
    close();
    return new Response("", { status: 599 });
  }
}

/** Inside the desktop host the streaming fetch, elsewhere the browser's fetch. */
export function fetchViaHost(url: string, init?: HostFetchInit): Promise<Response> {
  if (getHostBridge()) return hostFetch(url, init);
  return fetch(url, init as RequestInit);
}
