// Credentials at rest: sealed by the desktop host, or in a browser with a
// non-extractable AES-GCM key that never leaves IndexedDB.
// Nothing here logs a secret, sealed or not.

import { createStore, get as idbGet, set as idbSet, type UseStore } from "idb-keyval";
import { getHostBridge } from "./host";

/** Prefix of a value sealed by the desktop host. */
export const HOST_SEALED_PREFIX = "vsealed:h1:";
/** Prefix of a value sealed with the browser key. */
export const WEB_SEALED_PREFIX = "vsealed:w1:";

const KEY_DB = "veyra-secrets";
const KEY_STORE = "keys";
const KEY_NAME = "credential-key-v1";

export function isSealed(value: unknown): value is string {
  return (
    typeof value === "string" &&
    (value.startsWith(HOST_SEALED_PREFIX) || value.startsWith(WEB_SEALED_PREFIX))
  );
}

let keyStore: UseStore | undefined;
let keyPromise: Promise<CryptoKey> | undefined;

function subtle(): SubtleCrypto | undefined {
  return typeof crypto !== "undefined" ? crypto.subtle : undefined;
}

async function browserKey(): Promise<CryptoKey> {
  if (!keyPromise) {
    keyPromise = (async () => {
      const s = subtle();
      if (!s) throw new Error("WebCrypto is not available");
      keyStore ??= createStore(KEY_DB, KEY_STORE);
      const existing = await idbGet<CryptoKey>(KEY_NAME, keyStore);
      if (existing) return existing;
      const key = await s.generateKey({ name: "AES-GCM", length: 256 }, false, [
        "encrypt",
        "decrypt",
      ]);
      await idbSet(KEY_NAME, key, keyStore);
      // Another page may have stored its key first; use whatever is stored.
      return (await idbGet<CryptoKey>(KEY_NAME, keyStore)) ?? key;
    })();
    keyPromise.catch(() => {
      keyPromise = undefined;
    });
  }
  return keyPromise;
}

function toBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]);
  return btoa(bin);
}

function fromBase64(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// Sealing the same value again gives the same stored text, so unchanged
// credentials are not re-encrypted on every write of their store.
const sealedByPlain = new Map<string, string>();
const plainBySealed = new Map<string, string>();

function remember(plain: string, sealed: string) {
  sealedByPlain.set(plain, sealed);
  plainBySealed.set(sealed, plain);
}

/** Seals a credential. The empty text stays empty; an already sealed value is kept. */
export async function sealSecret(plain: string): Promise<string> {
  if (!plain || isSealed(plain)) return plain;
  const cached = sealedByPlain.get(plain);
  if (cached) return cached;

  const bridge = getHostBridge();
  let sealed: string;
  if (bridge?.core?.invoke) {
    const out = await bridge.core.invoke<string>("secret_seal", { plain });
    if (typeof out !== "string" || !out) throw new Error("the host returned no sealed value");
    sealed = HOST_SEALED_PREFIX + out;
  } else {
    const key = await browserKey();
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const ct = new Uint8Array(
      await subtle()!.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(plain)),
    );
    const joined = new Uint8Array(iv.length + ct.length);
    joined.set(iv, 0);
    joined.set(ct, iv.length);
    sealed = WEB_SEALED_PREFIX + toBase64(joined);
  }
  remember(plain, sealed);
  return sealed;
}

/** Opens a sealed credential; a value that is not sealed (an older clear value) is returned as it is. */
export async function openSecret(value: string): Promise<string> {
  if (!isSealed(value)) return value;
  const cached = plainBySealed.get(value);
  if (cached !== undefined) return cached;

  let plain: string;
  if (value.startsWith(HOST_SEALED_PREFIX)) {
    const bridge = getHostBridge();
    if (!bridge?.core?.invoke) throw new Error("sealed by the desktop host");
    plain = await bridge.core.invoke<string>("secret_open", {
      sealed: value.slice(HOST_SEALED_PREFIX.length),
    });
    if (typeof plain !== "string") throw new Error("the host returned no value");
  } else {
    const key = await browserKey();
    const joined = fromBase64(value.slice(WEB_SEALED_PREFIX.length));
    const iv = joined.slice(0, 12);
    const ct = joined.slice(12);
    const pt = await subtle()!.decrypt({ name: "AES-GCM", iv }, key, ct);
    plain = new TextDecoder().decode(pt);
  }
  remember(plain, value);
  return plain;
}

function splitPath(path: string): string[] {
  return path.split(".");
}

function getAt(obj: unknown, parts: string[]): unknown {
  let cur: unknown = obj;
  for (const p of parts) {
    if (!cur || typeof cur !== "object") return undefined;
    cur = (cur as Record<string, unknown>)[p];
  }
  return cur;
}

function setAt(obj: unknown, parts: string[], value: unknown) {
  let cur: unknown = obj;
  for (let i = 0; i < parts.length - 1; i++) {
    if (!cur || typeof cur !== "object") return;
    cur = (cur as Record<string, unknown>)[parts[i]];
  }
  if (cur && typeof cur === "object") (cur as Record<string, unknown>)[parts[parts.length - 1]] = value;
}

/**
 * Seals the text values at the given dot paths of `state` in place.
 * A value that cannot be sealed is not stored at all (it becomes empty) and
 * a warning without the value is logged.
 */
export async function sealFields(state: unknown, paths: readonly string[]): Promise<void> {
  for (const path of paths) {
    const parts = splitPath(path);
    const v = getAt(state, parts);
    if (typeof v !== "string" || !v || isSealed(v)) continue;
    try {
      setAt(state, parts, await sealSecret(v));
    } catch (e) {
      console.warn(`[Secrets] could not protect ${path}; it is kept for this session only`, errorName(e));
      setAt(state, parts, "");
    }
  }
}

/**
 * Opens the sealed values at the given dot paths of `state` in place.
 * Unreadable ones become empty; they are returned (path → sealed text) so the
 * caller can keep them stored instead of overwriting them.
 */
export async function openFields(
  state: unknown,
  paths: readonly string[],
): Promise<Map<string, string>> {
  const unreadable = new Map<string, string>();
  for (const path of paths) {
    const parts = splitPath(path);
    const v = getAt(state, parts);
    if (!isSealed(v)) continue;
    try {
      setAt(state, parts, await openSecret(v));
    } catch (e) {
      console.warn(`[Secrets] could not open the stored ${path}`, errorName(e));
      unreadable.set(path, v);
      setAt(state, parts, "");
    }
  }
  return unreadable;
}

/** Text value at a dot path (for callers that keep unreadable sealed values). */
export function readPath(state: unknown, path: string): unknown {
  return getAt(state, splitPath(path));
}

/** Sets a value at a dot path. */
export function writePath(state: unknown, path: string, value: unknown): void {
  setAt(state, splitPath(path), value);
}

function errorName(e: unknown): string {
  return e instanceof Error ? e.name : "error";
}

/** Forgets cached values and the browser key handle (tests, account clean-up). */
export function resetSecretCaches(): void {
  sealedByPlain.clear();
  plainBySealed.clear();
  keyPromise = undefined;
}
