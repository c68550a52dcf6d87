// The three synchronisation providers behind one client interface. WebDAV and
// the Redis REST service are reached directly from the desktop host (its
// streaming fetch has no cross-origin limits) and through the vendor backend's
// relay paths in a plain browser; the backend provider uses the account's tokens.

import { fetchViaHost, isInsideHost } from "../../foundation/host";
import type { AppState } from "../../foundation/persist";
import { getProfile } from "../api/user";
import { pullSync, pushSync } from "../api/sync";
import { ensureValidToken, getBackendBaseUrl } from "../request";
import { useUserStore } from "../user";
import { buildPushPayload } from "./payload";

export type SyncProvider = "webdav" | "upstash" | "backend";

export interface SyncClient {
  check(): Promise<boolean>;
  /** The remote state as JSON text; empty text when there is none. */
  get(key: string): Promise<string>;
  set(key: string, value: string): Promise<void>;
  /** `set` with the state itself, sparing a large store its JSON round trip (backend provider). */
  setState?(state: AppState): Promise<void>;
}

export interface WebDavConfig {
  endpoint: string;
  username: string;
  password: string;
}

export interface UpstashConfig {
  endpoint: string;
  username: string;
  apiKey: string;
}

export interface ProviderSettings {
  useProxy: boolean;
  proxyUrl: string;
  webdav: WebDavConfig;
  upstash: UpstashConfig;
}

/** What the backend provider reads and writes of the sync settings. */
export interface BackendSyncStamp {
  lastSyncTime(): number;
  markSyncTime(t: number): void;
}

/** How WebDAV and Redis REST requests travel. */
export interface SyncTransport {
  /** True: straight to the server; false: through the relay paths. */
  direct: boolean;
  fetch(url: string, init: RequestInit): Promise<Response>;
}

let transportOverride: SyncTransport | undefined;

/** Replaces the transport (a program that is neither the host nor a browser page); undefined restores it. */
export function setSyncTransport(transport: SyncTransport | undefined): void {
  transportOverride = transport;
}

/** Header that carries the signed-in user's access token to the backend's relay. */
export const RELAY_AUTH_HEADER = "X-Relay-Authorization";

/** Origin of the vendor backend, which serves the relay paths; empty when it is the page's own. */
export function backendOrigin(): string {
  try {
    return new URL(getBackendBaseUrl()).origin;
  } catch {
    return "";
  }
}

/**
 * A browser page's relay request: a path without an origin goes to the vendor
 * backend; requests to the backend carry the user's token in their own header
 * (the usual one holds the WebDAV or Redis REST credentials, forwarded as they are).
 * A relay of another origin never sees the token.
 */
export async function relayFetch(url: string, init: RequestInit): Promise<Response> {
  const origin = backendOrigin();
  const target = isAbsolute(url) ? url : origin + url;
  const headers = { ...((init.headers as Record<string, string> | undefined) ?? {}) };
  const toBackend = !isAbsolute(url) || (origin !== "" && new URL(target).origin === origin);
  if (toBackend && useUserStore.getState().isLoggedIn()) {
    await ensureValidToken().catch(() => undefined);
    headers[RELAY_AUTH_HEADER] = `Bearer ${useUserStore.getState().accessToken}`;
  }
  return fetch(target, { ...init, headers });
}

export function currentSyncTransport(): SyncTransport {
  if (transportOverride) return transportOverride;
  if (isInsideHost()) return { direct: true, fetch: (url, init) => fetchViaHost(url, init as never) };
  return { direct: false, fetch: relayFetch };
}

export const SYNC_FOLDER = "ondrel-ai";
export const WEBDAV_FILE = `${SYNC_FOLDER}/backup.json`;
export const DEFAULT_UPSTASH_STORE = "ondrel-ai";
/** Largest value written under one Redis key, in bytes of UTF-8. */
export const UPSTASH_CHUNK_BYTES = 1_000_000;

const isAbsolute = (url: string) => /^https?:\/\//i.test(url);
const trimSlash = (url: string) => url.replace(/\/+$/, "");

/**
 * The relay URL of a request: "/api/<kind>/<path>?endpoint=…[&proxy_method=…]",
 * below `proxyUrl` when that is an absolute URL, else on the page's own origin.
 */
export function relayUrl(
  kind: "webdav" | "upstash",
  path: string,
  params: Record<string, string | undefined>,
  settings: Pick<ProviderSettings, "useProxy" | "proxyUrl">,
): string {
  const query = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined) query.set(k, v);
  const relative = `/api/${kind}/${path}?${query.toString()}`;
  return settings.useProxy && isAbsolute(settings.proxyUrl) ? trimSlash(settings.proxyUrl) + relative : relative;
}

function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

// ---------------------------------------------------------------------------
// WebDAV: one file, "ondrel-ai/backup.json" under the server's root

const WEBDAV_CHECK_OK = [201, 200, 404, 405, 301, 302, 307, 308];

export function createWebDavClient(settings: ProviderSettings, transport = currentSyncTransport()): SyncClient {
  const { endpoint, username, password } = settings.webdav;
  const headers = { authorization: "Basic " + utf8Base64(`${username}:${password}`) };
  // Direct requests use the method itself; the relay gets it as proxy_method over GET/PUT.
  const request = (path: string, method: string, body?: string) => {
    if (transport.direct) return transport.fetch(`${trimSlash(endpoint)}/${path}`, { method, headers, body });
    const relayMethod = method === "PUT" ? "PUT" : "GET";
    const proxyMethod = method === "GET" ? undefined : method;
    return transport.fetch(relayUrl("webdav", path, { endpoint, proxy_method: proxyMethod }, settings), {
      method: relayMethod,
      headers,
      body,
    });
  };
  return {
    async check() {
      try {
        const res = await request(SYNC_FOLDER, "MKCOL");
        const ok = WEBDAV_CHECK_OK.includes(res.status);
        console.log(`[WebDav] check ${ok ? "success" : "failed"}`, res.status);
        return ok;
      } catch (e) {
        console.error("[WebDav] check failed", e);
        return false;
      }
    },
    async get() {
      const res = await request(WEBDAV_FILE, "GET");
      if (res.status === 404) return "";
      if (!res.ok) throw new Error(`WebDAV ${res.status} ${res.statusText}`.trim());
      return res.text();
    },
    async set(_key, value) {
      let res = await request(WEBDAV_FILE, "PUT", value);
      if (res.status === 404 || res.status === 409) {
        // The folder does not exist yet: make it, then write again.
        await request(SYNC_FOLDER, "MKCOL");
        res = await request(WEBDAV_FILE, "PUT", value);
      }
      if (!res.ok) throw new Error(`WebDAV ${res.status} ${res.statusText}`.trim());
    },
  };
}

// ---------------------------------------------------------------------------
// Redis REST: the text in chunks of at most 1 000 000 bytes, and their count

/**
 * Cuts UTF-8 text into chunks at spaces: the last space within the limit, or
 * the first one after it; text without a space goes whole. Joined, the chunks
 * give back the text.
 */
export function splitIntoChunks(text: string, limit = UPSTASH_CHUNK_BYTES): string[] {
  const bytes = new TextEncoder().encode(text);
  const decoder = new TextDecoder();
  const chunks: string[] = [];
  let start = 0;
  while (bytes.length - start > limit) {
    let cut = bytes.lastIndexOf(0x20, start + limit - 1);
    if (cut < start) cut = bytes.indexOf(0x20, start + limit);
    if (cut < 0) break;
    chunks.push(decoder.decode(bytes.subarray(start, cut + 1)));
    start = cut + 1;
  }
  if (start < bytes.length || chunks.length === 0) chunks.push(decoder.decode(bytes.subarray(start)));
  return chunks;
}

export function createUpstashClient(settings: ProviderSettings, transport = currentSyncTransport()): SyncClient {
  const { endpoint, apiKey } = settings.upstash;
  const store = settings.upstash.username || DEFAULT_UPSTASH_STORE;
  const countKey = `${store}-chunk-count`;
  const chunkKey = (i: number) => `${store}-chunk-${i}`;
  const headers = { Authorization: `Bearer ${apiKey}` };
  const url = (path: string) =>
    transport.direct ? `${trimSlash(endpoint)}/${path}` : relayUrl("upstash", path, { endpoint }, settings);
  const command = (verb: string, key: string) => `${verb}/${encodeURIComponent(key)}/`;

  const read = async (key: string): Promise<unknown> => {
    const res = await transport.fetch(url(command("get", key)), { method: "GET", headers });
    if (!res.ok) throw new Error(`UpStash ${res.status} ${res.statusText}`.trim());
    return ((await res.json()) as { result?: unknown }).result;
  };
  const write = async (key: string, value: string) => {
    const res = await transport.fetch(url(command("set", key)), { method: "POST", headers, body: value });
    if (!res.ok) throw new Error(`UpStash ${res.status} ${res.statusText}`.trim());
  };
  return {
    async check() {
      try {
        const res = await transport.fetch(url(command("get", store)), { method: "GET", headers });
        return res.status === 200;
      } catch (e) {
        console.error("[Upstash] check failed", e);
        return false;
      }
    },
    async get() {
      const count = Number(await read(countKey));
      if (!Number.isInteger(count) || count < 0) return "";
      const chunks = await Promise.all(Array.from({ length: count }, (_, i) => read(chunkKey(i))));
      return chunks.map((c) => (typeof c === "string" ? c : "")).join("");
    },
    async set(_key, value) {
      const chunks = splitIntoChunks(value);
      for (let i = 0; i < chunks.length; i++) await write(chunkKey(i), chunks[i]);
      await write(countKey, String(chunks.length));
    },
  };
}

// ---------------------------------------------------------------------------
// Backend: pull and push with the signed-in account's tokens

const signedIn = () => useUserStore.getState().isLoggedIn();

export function createBackendClient(stamp: BackendSyncStamp): SyncClient {
  const push = async (state: AppState) => {
    if (!signedIn()) return;
    try {
      const { syncTime } = await pushSync(buildPushPayload(state, stamp.lastSyncTime() || 0));
      stamp.markSyncTime(syncTime);
    } catch (e) {
      console.error("[BackendSync] push failed", e);
      throw e;
    }
  };
  return {
    async check() {
      if (!signedIn()) return false;
      try {
        await getProfile();
        return true;
      } catch {
        return false;
      }
    },
    async get() {
      if (!signedIn()) return "";
      try {
        return JSON.stringify(await pullSync(stamp.lastSyncTime() || 0));
      } catch (e) {
        console.error("[BackendSync] pull failed", e);
        return "";
      }
    },
    async set(_key, value) {
      if (!signedIn()) return;
      let state: AppState;
      try {
        state = JSON.parse(value) as AppState;
      } catch (e) {
        console.error("[BackendSync] push failed", e);
        throw e;
      }
      return push(state);
    },
    setState: push,
  };
}

export function createSyncClient(
  provider: SyncProvider,
  settings: ProviderSettings,
  stamp: BackendSyncStamp,
  transport?: SyncTransport,
): SyncClient {
  switch (provider) {
    case "upstash":
      return createUpstashClient(settings, transport);
    case "backend":
      return createBackendClient(stamp);
    default:
      return createWebDavClient(settings, transport);
  }
}
