// The one request function of the vendor backend: the {code, message, data}
// envelope, HttpError, bearer tokens and their single-flight renewal, and the
// end of a session that can no longer be renewed.

import { BACKEND_BASE_URL } from "../foundation/build";
import { fetchViaHost } from "../foundation/host";
import { switchAccountNamespace } from "../foundation/persist";
import { useUserStore } from "./user";

/** What every backend endpoint answers. */
export interface Envelope<T = unknown> {
  code: number;
  message: string;
  data?: T;
}

/** A failed backend call; `message` is meant for the user. */
export class HttpError extends Error {
  readonly status: number;
  readonly code: number;
  constructor(status: number, code: number, message: string) {
    super(message);
    this.name = "HttpError";
    this.status = status;
    this.code = code;
  }
}

export const SESSION_EXPIRED_CODE = 40101;
export const SESSION_EXPIRED_MESSAGE = "登录已过期，请重新登录";

export interface BackendRequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string | null;
  signal?: AbortSignal | null;
}

let baseUrl = BACKEND_BASE_URL;

/** Points the client at another backend (a deployment setting read at start, tests). */
export function setBackendBaseUrl(url: string): void {
  baseUrl = url.replace(/\/+$/, "");
}

export function getBackendBaseUrl(): string {
  return baseUrl;
}

/**
 * The transport of every backend call: the host's streaming fetch inside the
 * desktop window, the browser's fetch elsewhere.
 */
export function backendFetch(path: string, init: BackendRequestOptions): Promise<Response> {
  return fetchViaHost(baseUrl + path, init);
}

function hasHeader(headers: Record<string, string>, name: string): boolean {
  const lower = name.toLowerCase();
  return Object.keys(headers).some((k) => k.toLowerCase() === lower);
}

function withBearer(headers: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(headers)) if (k.toLowerCase() !== "authorization") out[k] = v;
  const token = useUserStore.getState().accessToken;
  if (token) out.Authorization = `Bearer ${token}`;
  return out;
}

async function readJsonOrUndefined(res: Response): Promise<Record<string, unknown> | undefined> {
  try {
    const body: unknown = JSON.parse(await res.text());
    return body && typeof body === "object" ? (body as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

async function parseEnvelope<T>(res: Response): Promise<T> {
  if (!res.ok) {
    const body = await readJsonOrUndefined(res);
    const code = typeof body?.code === "number" ? body.code : 100 * res.status;
    const message = typeof body?.message === "string" ? body.message : `请求失败 (${res.status})`;
    throw new HttpError(res.status, code, message);
  }
  const body = (await res.json()) as Partial<Envelope<T>> | null;
  if (body?.code !== 0) {
    const code = typeof body?.code === "number" ? body.code : -1;
    throw new HttpError(200, code, body?.message || "未知错误");
  }
  return body.data as T;
}

/**
 * Performs one backend call and yields the envelope's `data`. An authenticated
 * call answered 401 renews the access token once and is sent again.
 */
export async function backendRequest<T = unknown>(
  path: string,
  options: BackendRequestOptions = {},
  authenticated = true,
): Promise<T> {
  let headers: Record<string, string> = { ...(options.headers ?? {}) };
  if (options.body !== undefined && options.body !== null && !hasHeader(headers, "Content-Type")) {
    headers["Content-Type"] = "application/json";
  }
  if (authenticated) headers = withBearer(headers);

  const res = await backendFetch(path, { ...options, headers });
  if (res.status !== 401 || !authenticated) return parseEnvelope<T>(res);

  const outcome = await refreshAccessToken();
  if (outcome === "ok") {
    const retry = await backendFetch(path, { ...options, headers: withBearer(headers) });
    return parseEnvelope<T>(retry);
  }
  if (outcome === "auth-error") {
    await endExpiredSession();
    throw new HttpError(401, SESSION_EXPIRED_CODE, SESSION_EXPIRED_MESSAGE);
  }
  return parseEnvelope<T>(res);
}

export type RefreshOutcome = "ok" | "auth-error" | "network-error";

let pendingRefresh: Promise<RefreshOutcome> | null = null;

/**
 * Renews the access token with the refresh token. While one renewal is on its
 * way every caller shares its outcome. A refusal (401, 403, or an envelope
 * without a new token) is "auth-error"; a server that cannot answer right now
 * (no network, a busy or failing server, a body that is not JSON) is
 * "network-error" and leaves the session as it is.
 */
export function refreshAccessToken(): Promise<RefreshOutcome> {
  if (pendingRefresh) return pendingRefresh;
  pendingRefresh = renew().finally(() => {
    pendingRefresh = null;
  });
  return pendingRefresh;
}

async function renew(): Promise<RefreshOutcome> {
  const { refreshToken } = useUserStore.getState();
  if (!refreshToken) return "auth-error";
  try {
    const res = await backendFetch("/auth/refresh", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ refreshToken }),
    });
    if (res.status === 401 || res.status === 403) return "auth-error";
    if (!res.ok) {
      console.warn(`[Auth] token refresh answered ${res.status}; the session is kept`);
      return "network-error";
    }
    const body = (await res.json()) as Partial<Envelope<{ accessToken?: string; expiresIn?: number }>> | null;
    if (body?.code !== 0 || !body.data) return "auth-error";
    useUserStore.getState().updateAccessToken(String(body.data.accessToken ?? ""), Number(body.data.expiresIn ?? 0));
    return "ok";
  } catch (e) {
    console.warn("[Auth] token refresh failed", e);
    return "network-error";
  }
}

// The synchronisation manager's logout hook. The manager itself calls the
// backend through this module, so it is handed in by the composition root
// (setSessionEndHook(onUserLogout)) instead of imported.
let sessionEndHook: () => void = () => {};

/** Sets what runs first when a session ends by expiry: stopping synchronisation. */
export function setSessionEndHook(hook: () => void): void {
  sessionEndHook = hook;
}

/**
 * Ends a session the backend no longer accepts: synchronisation stops, the
 * guest's data comes back, then the tokens go.
 */
export async function endExpiredSession(): Promise<void> {
  // A guest has no session to end: reloading the guest's stores would only
  // disturb work in progress (a reply being written, for example).
  if (useUserStore.getState().loginStatus !== "logged_in") {
    useUserStore.getState().clearAuth();
    return;
  }
  try {
    sessionEndHook();
  } catch (e) {
    console.error("[Auth] stopping synchronisation failed", e);
  }
  await switchAccountNamespace();
  useUserStore.getState().clearAuth();
}

/** At start-up: renews an expired access token of a signed-in user; a refusal ends the session. */
export async function ensureValidToken(): Promise<void> {
  const user = useUserStore.getState();
  if (!user.isLoggedIn() || !user.isTokenExpired()) return;
  const outcome = await refreshAccessToken();
  if (outcome === "auth-error") await endExpiredSession();
}

/**
 * A query string of URL-encoded parameters in the given order; parameters that
 * are undefined, null or empty are left out. Yields "" or "?a=1&b=2".
 */
export function buildQuery(params: Array<[string, string | number | boolean | undefined | null]>): string {
  const q = new URLSearchParams();
  for (const [k, v] of params) {
    if (v === undefined || v === null || v === "") continue;
    q.append(k, String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : "";
}

/** A JSON POST/PUT/PATCH body. */
export function jsonBody(method: string, body: unknown): BackendRequestOptions {
  return { method, body: JSON.stringify(body) };
}

/** An authenticated GET yielding `data`. */
export function backendGet<T>(path: string): Promise<T> {
  return backendRequest<T>(path, { method: "GET" });
}

/** An authenticated DELETE; its `data` is not used. */
export async function backendDelete(path: string): Promise<void> {
  await backendRequest(path, { method: "DELETE" });
}
