// Persisted stores: zustand stores written as {state, version} envelopes to
// IndexedDB (local storage as fallback), with keys split by account namespace.

import { clear as idbClear, del as idbDel, get as idbGet, set as idbSet } from "idb-keyval";
import { create, type StoreApi, type UseBoundStore } from "zustand";
import { persist, type PersistOptions, type PersistStorage, type StorageValue } from "zustand/middleware";
import {
  ACTIVE_NAMESPACE_KEY,
  GUEST_NAMESPACE,
  NAMESPACE_SEPARATOR,
  NAMESPACE_SWITCH_ORDER,
  StoreName,
  UNNAMESPACED_STORES,
  USER_NAMESPACE_PREFIX,
} from "./constants";
import { guardedLocalStorage } from "./local-storage";
import { openFields, readPath, sealFields, writePath } from "./secrets";

// ---------------------------------------------------------------------------
// Key-value storage: IndexedDB "keyval-store"/"keyval", local storage as fallback.

export interface KeyValueStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
  clear(): Promise<void>;
}

function isStoreKey(key: string): boolean {
  return Object.values(StoreName).some((n) => key === n || key.startsWith(n + NAMESPACE_SEPARATOR));
}

export const keyValueStorage: KeyValueStorage = {
  async getItem(key) {
    try {
      const value = await idbGet<string>(key);
      if (value === undefined || value === null) return guardedLocalStorage.getItem(key);
      return value;
    } catch {
      return guardedLocalStorage.getItem(key);
    }
  },
  async setItem(key, value) {
    try {
      await idbSet(key, value);
      // An older copy in local storage would otherwise come back once the
      // IndexedDB record is removed.
      if (guardedLocalStorage.getItem(key) !== null) guardedLocalStorage.removeItem(key);
    } catch {
      guardedLocalStorage.setItem(key, value);
    }
  },
  async removeItem(key) {
    try {
      await idbDel(key);
    } catch {
      /* fall through to local storage */
    }
    guardedLocalStorage.removeItem(key);
  },
  async clear() {
    try {
      await idbClear();
    } catch {
      /* fall through to local storage */
    }
    try {
      if (typeof localStorage !== "undefined") {
        const keys: string[] = [];
        for (let i = 0; i < localStorage.length; i++) {
          const k = localStorage.key(i);
          if (k && isStoreKey(k)) keys.push(k);
        }
        keys.forEach((k) => guardedLocalStorage.removeItem(k));
      }
    } catch {
      /* local storage unavailable */
    }
  },
};

// ---------------------------------------------------------------------------
// Account namespaces

function namespaceFromStorage(): string {
  return guardedLocalStorage.getItem(ACTIVE_NAMESPACE_KEY) || GUEST_NAMESPACE;
}

// The namespace this page works in. Kept in memory so that another window
// switching accounts never redirects this page's writes.
let activeNamespace = namespaceFromStorage();

export type AccountNamespace = string;

export function namespaceForUser(userId?: string | number | null): AccountNamespace {
  return userId === undefined || userId === null || userId === ""
    ? GUEST_NAMESPACE
    : USER_NAMESPACE_PREFIX + String(userId);
}

export function getActiveNamespace(): AccountNamespace {
  return activeNamespace;
}

/** Re-reads the active namespace from local storage (page start; tests). */
export function reloadActiveNamespace(): AccountNamespace {
  activeNamespace = namespaceFromStorage();
  return activeNamespace;
}

export function isNamespacedStore(name: string): boolean {
  return !UNNAMESPACED_STORES.includes(name);
}

/** The storage key of a store: its name, "::" and the active namespace for namespaced stores. */
export function storageKeyFor(name: string, namespaced = isNamespacedStore(name)): string {
  return namespaced ? `${name}${NAMESPACE_SEPARATOR}${activeNamespace}` : name;
}

// ---------------------------------------------------------------------------
// Writes: one running write per key; a newer envelope replaces one still waiting.

const waitingText = new Map<string, PendingWrite>();
const running = new Map<string, Promise<void>>();

// What a store hands to the writer: the text itself, or the envelope, which is
// turned into text only when the writer gets to it. A burst of changes (a reply
// streaming in) thus costs one serialisation per write, not one per change.
type PendingWrite = string | { envelope: unknown };

// A large store is written at a measured pace: after a write of n characters,
// the next write of the same key waits n / WRITE_PACE_CHARS_PER_MS ms (at most
// WRITE_PACE_MAX_MS), so that while a reply streams into a long conversation
// handing its text to storage takes a small share of the page's time. The
// newest state is always written; waits end at once when the page is hidden
// or closed, or when the writes are flushed.
export const WRITE_PACE_CHARS_PER_MS = 10_000;
export const WRITE_PACE_MAX_MS = 2_000;
const pacing = new Set<() => void>();
let flushing = 0;

/** A store whose last write was at least this long waits for a painted frame before it is serialised again. */
export const WRITE_AFTER_PAINT_CHARS = 200_000;
const lastWritten = new Map<string, number>();

/**
 * Resolves once the next frame has been painted; at once while writes are
 * flushed or when the page shows no frames (hidden, or no window). The page
 * hooks release it like a paced write when the page is hidden meanwhile.
 */
function afterPaint(): Promise<void> {
  const page = globalThis as { requestAnimationFrame?: (cb: () => void) => unknown; document?: Document };
  if (
    flushing > 0 ||
    typeof page.requestAnimationFrame !== "function" ||
    typeof MessageChannel !== "function" ||
    page.document?.visibilityState !== "visible"
  ) {
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const wake = () => {
      if (pacing.delete(wake)) resolve();
    };
    pacing.add(wake);
    page.requestAnimationFrame!(() => {
      // A task posted from the frame callback runs after that frame is painted.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        wake();
      };
      channel.port2.postMessage(null);
    });
  });
}

function paceAfter(chars: number): Promise<void> {
  const ms = Math.min(WRITE_PACE_MAX_MS, chars / WRITE_PACE_CHARS_PER_MS);
  if (ms < 1 || flushing > 0) return Promise.resolve();
  return new Promise((resolve) => {
    const wake = () => {
      clearTimeout(timer);
      pacing.delete(wake);
      resolve();
    };
    const timer = setTimeout(wake, ms);
    pacing.add(wake);
  });
}

function writeWaitingNow() {
  [...pacing].forEach((wake) => wake());
}

/**
 * Lets every paced write go at once when the page is hidden or closed, so the
 * newest state is stored before the page may be discarded. The composition root
 * calls it once; it returns the function that takes the listeners off again.
 */
export function writeStoresWhenPageHides(page: Window = window): () => void {
  const onHide = () => writeWaitingNow();
  const onVisibility = () => page.document.visibilityState === "hidden" && writeWaitingNow();
  page.addEventListener("pagehide", onHide);
  page.document.addEventListener("visibilitychange", onVisibility);
  return () => {
    page.removeEventListener("pagehide", onHide);
    page.document.removeEventListener("visibilitychange", onVisibility);
  };
}

function scheduleWrite(key: string, pending: PendingWrite, secretFields: readonly string[], keep?: Map<string, string>) {
  waitingText.set(key, pending);
  if (running.has(key)) return running.get(key)!;
  const task = (async () => {
    // Changes made in the same turn share one write. A large store is
    // serialised only once the screen showing the change has been painted, so
    // choosing a conversation among a thousand is drawn before it is saved.
    await ((lastWritten.get(key) ?? 0) >= WRITE_AFTER_PAINT_CHARS ? afterPaint() : Promise.resolve());
    try {
      while (waitingText.has(key)) {
        const next = waitingText.get(key)!;
        waitingText.delete(key);
        let written = 0;
        try {
          written = await writeEnvelope(key, next, secretFields, keep);
          lastWritten.set(key, written);
        } catch (e) {
          console.error(`[Store] writing ${key} failed`, e);
        }
        if (waitingText.has(key)) await paceAfter(written);
      }
    } finally {
      running.delete(key);
    }
  })();
  running.set(key, task);
  return task;
}

async function writeEnvelope(
  key: string,
  pending: PendingWrite,
  secretFields: readonly string[],
  keep?: Map<string, string>,
) {
  let out = typeof pending === "string" ? pending : JSON.stringify(pending.envelope);
  if (secretFields.length > 0) {
    try {
      // A copy: sealing must never touch the live state.
      const envelope = JSON.parse(out);
      if (envelope?.state) {
        const stillUnreadable = keep?.size ? keep : undefined;
        if (stillUnreadable) {
          for (const [path, sealed] of stillUnreadable) {
            const v = readPath(envelope.state, path);
            if (v === "" || v === undefined || v === null) writePath(envelope.state, path, sealed);
            else stillUnreadable.delete(path);
          }
        }
        await sealFields(envelope.state, secretFields);
      }
      out = JSON.stringify(envelope);
    } catch {
      // Not JSON: the envelope check below sends it to local storage.
    }
  }
  await keyValueStorage.setItem(key, out);
  return out.length;
}

/** Resolves when every write started so far has reached storage (paced writes go at once). */
export async function flushPersistWrites(): Promise<void> {
  flushing++;
  try {
    writeWaitingNow();
    while (running.size > 0) await Promise.all([...running.values()]);
  } finally {
    flushing--;
  }
}

// ---------------------------------------------------------------------------
// Namespaced storage with the write guard

interface StorageOptions {
  namespaced: boolean;
  secretFields: readonly string[];
  /** Direct stores: their own hydration flag. Factory stores: read from the envelope. */
  isHydrated?: () => boolean;
}

/** Copies a stored value that could not be loaded aside, so the next write does not lose it. */
async function keepUnreadable(key: string, text?: string): Promise<void> {
  const value = text ?? (await keyValueStorage.getItem(key));
  if (value === null) return;
  const backup = `${key}${NAMESPACE_SEPARATOR}unreadable-${Date.now()}`;
  console.error(`[Store] the stored state of ${key} could not be loaded; kept as ${backup}`);
  await keyValueStorage.setItem(backup, value);
}

/**
 * The persistence middleware's storage: envelopes in and out as objects, so a
 * change is neither serialised nor parsed again on the page's turn (the
 * writer serialises the newest envelope when it gets to it).
 */
function makeNamespacedStorage<S>(opts: StorageOptions): PersistStorage<S> {
  // Sealed values that could not be opened, by storage key: kept stored.
  const unreadable = new Map<string, Map<string, string>>();
  return {
    async getItem(name) {
      const key = storageKeyFor(name, opts.namespaced);
      const text = await keyValueStorage.getItem(key);
      if (text === null) return null;
      let envelope: StorageValue<S>;
      try {
        envelope = JSON.parse(text);
      } catch {
        // Keep what cannot be read instead of letting the next write replace it.
        await keepUnreadable(key, text);
        return null;
      }
      if (opts.secretFields.length > 0 && envelope?.state) {
        try {
          const failed = await openFields(envelope.state as object, opts.secretFields);
          if (failed.size > 0) unreadable.set(key, failed);
          else unreadable.delete(key);
        } catch {
          /* left as stored */
        }
      }
      return envelope;
    },
    setItem(name, value) {
      const key = storageKeyFor(name, opts.namespaced);
      const state = value?.state as { _hasHydrated?: unknown } | undefined;
      const notHydrated = opts.isHydrated ? !opts.isHydrated() : state?._hasHydrated === false;
      if (notHydrated) {
        console.log("skip setItem", key);
        return;
      }
      return scheduleWrite(key, { envelope: value }, opts.secretFields, unreadable.get(key));
    },
    async removeItem(name) {
      await keyValueStorage.removeItem(storageKeyFor(name, opts.namespaced));
    },
  };
}

// ---------------------------------------------------------------------------
// Registry of namespaced stores (account switch, snapshots)

interface RegisteredStore {
  api: StoreApi<object>;
  /** Replaces the state with a fresh initial state that is not written. */
  reset(): void;
  rehydrate(): Promise<void>;
}

/**
 * Reset bookkeeping shared by both store kinds. A hydration that was already
 * running when the store was reset belongs to the previous account: it must
 * neither finish the new hydration nor leave its state behind.
 */
function resetTracker(api: StoreApi<object>, resetState: () => void) {
  let generation = 0;
  let lastReset: object | undefined;
  const reset = () => {
    generation++;
    resetState();
    lastReset = api.getState();
  };
  return {
    /** Taken when a hydration starts; compared when it finishes. */
    current: () => generation,
    reset,
    /** Resets again if a superseded hydration changed the state since the last reset. */
    clean() {
      if (lastReset !== undefined && api.getState() !== lastReset) reset();
    },
  };
}

const registry = new Map<string, RegisteredStore>();

function register(name: string, entry: RegisteredStore) {
  registry.set(name, entry);
}

/** The store registered under a name (a persisted store of this page). */
export function getRegisteredStore(name: string): StoreApi<object> | undefined {
  return registry.get(name)?.api;
}

function freshCopy<T extends object>(initial: T): T {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(initial)) {
    out[k] = typeof v === "function" || v === undefined ? v : JSON.parse(JSON.stringify(v));
  }
  return out as T;
}

// ---------------------------------------------------------------------------
// Factory stores

export interface MakeUpdater<T> {
  lastUpdateTime: number;
  _hasHydrated: boolean;
  markUpdate: () => void;
  update: (updater: (state: T) => void) => void;
  setHasHydrated: (state: boolean) => void;
}

export type SetStoreState<T> = (
  partial: T | Partial<T> | ((state: T) => T | Partial<T>),
  replace?: false,
) => void;

export interface PersistedStoreOptions<S> {
  name: string;
  version?: number;
  migrate?: (persistedState: unknown, version: number) => S | Promise<S>;
  merge?: (persistedState: unknown, currentState: S) => S;
  onRehydrateStorage?: (state: S) => ((state?: S, error?: unknown) => void) | void;
  partialize?: (state: S) => unknown;
  /** Dot paths of credentials stored sealed. */
  secretFields?: readonly string[];
  /** Defaults to true except for the user and update stores. */
  namespaced?: boolean;
  /** The state an account switch starts from; a copy of the initial state by default. */
  freshState?: () => Partial<S>;
}

export type PersistedStore<S> = UseBoundStore<
  StoreApi<S> & { persist: { rehydrate: () => Promise<void>; hasHydrated: () => boolean } }
>;

/**
 * Makes a persisted store: `initialState` plus `lastUpdateTime` and `_hasHydrated`,
 * the operations `methods(set, get)` returns plus `markUpdate`, `update` and `setHasHydrated`.
 * `get` yields the state; an operation that needs another operation calls it
 * through the closure (or `useStore.getState()`).
 */
export function makePersistedStore<T extends object, M>(
  initialState: T,
  methods: (set: SetStoreState<T & MakeUpdater<T>>, get: () => T & MakeUpdater<T>) => M,
  options: PersistedStoreOptions<T & M & MakeUpdater<T>>,
): PersistedStore<T & M & MakeUpdater<T>> {
  type S = T & M & MakeUpdater<T>;
  const namespaced = options.namespaced ?? isNamespacedStore(options.name);
  const storage = makeNamespacedStorage<S>({ namespaced, secretFields: options.secretFields ?? [] });

  const userMerge = options.merge;
  // Assigned once the store exists; hydrations only run after that.
  let tracker!: ReturnType<typeof resetTracker>;
  const persistOptions: PersistOptions<S, unknown> = {
    name: options.name,
    version: options.version ?? 0,
    storage: storage as PersistOptions<S, unknown>["storage"],
    partialize: options.partialize as PersistOptions<S, unknown>["partialize"],
    migrate: options.migrate as PersistOptions<S, unknown>["migrate"],
    merge: (persisted, current) => {
      const merged = userMerge
        ? userMerge(persisted, current)
        : ({ ...current, ...(persisted as object) } as S);
      // Hydration is finished only when the callback below runs.
      return { ...merged, _hasHydrated: false };
    },
    onRehydrateStorage: (state) => {
      const started = tracker?.current() ?? 0; // the first hydration runs while the store is made
      const after = options.onRehydrateStorage?.(state);
      return (hydrated, error) => {
        if (started !== tracker.current()) return; // superseded by an account switch
        after?.(hydrated, error);
        if (error) {
          console.error(`[Store] hydration of ${options.name} failed`, error);
          void keepUnreadable(storageKeyFor(options.name, namespaced)).finally(() =>
            useStore.getState().setHasHydrated(true),
          );
        } else {
          useStore.getState().setHasHydrated(true);
        }
      };
    },
  };
  if (!options.partialize) delete persistOptions.partialize;
  if (!options.migrate) delete persistOptions.migrate;

  const useStore = create<S>()(
    persist(
      (set, get) =>
        ({
          ...initialState,
          lastUpdateTime: 0,
          _hasHydrated: false,
          ...methods(set as SetStoreState<T & MakeUpdater<T>>, get as () => T & MakeUpdater<T>),
          markUpdate() {
            set({ lastUpdateTime: Date.now() } as Partial<S>);
          },
          update(updater: (state: T) => void) {
            const copy = JSON.parse(JSON.stringify(get())) as T;
            updater(copy);
            set({ ...copy, lastUpdateTime: Date.now() } as Partial<S>);
          },
          setHasHydrated(flag: boolean) {
            set({ _hasHydrated: flag } as Partial<S>);
          },
        }) as S,
      persistOptions,
    ),
  ) as unknown as PersistedStore<S>;

  tracker = resetTracker(useStore as unknown as StoreApi<object>, () => {
    const fresh = { ...freshCopy(useStore.getInitialState()), ...(options.freshState?.() ?? {}) };
    useStore.setState({ ...fresh, lastUpdateTime: 0, _hasHydrated: false } as S, true as never);
  });
  if (namespaced) {
    register(options.name, {
      api: useStore as unknown as StoreApi<object>,
      reset: () => tracker.reset(),
      rehydrate: () => {
        tracker.clean();
        return useStore.persist.rehydrate();
      },
    });
  }
  return useStore;
}

// ---------------------------------------------------------------------------
// Direct stores: same storage and envelope, hydration state kept beside the state.

export interface DirectStoreOptions<S> {
  name: string;
  version?: number;
  partialize?: (state: S) => unknown;
  migrate?: (persistedState: unknown, version: number) => S | Promise<S>;
  merge?: (persistedState: unknown, currentState: S) => S;
  onRehydrateStorage?: (state: S) => ((state?: S, error?: unknown) => void) | void;
  secretFields?: readonly string[];
  namespaced?: boolean;
}

export type DirectStore<S> = PersistedStore<S> & {
  /** True once the stored state has been read back (writes are held until then). */
  isHydrated(): boolean;
};

/** A namespaced store built straight on the persistence middleware, without the factory's extra fields. */
export function makeDirectStore<S extends object>(
  creator: (set: StoreApi<S>["setState"], get: () => S) => S,
  options: DirectStoreOptions<S>,
): DirectStore<S> {
  let hydrated = false;
  let tracker!: ReturnType<typeof resetTracker>;
  const namespaced = options.namespaced ?? isNamespacedStore(options.name);
  const storage = makeNamespacedStorage<S>({
    namespaced,
    secretFields: options.secretFields ?? [],
    isHydrated: () => hydrated,
  });
  const persistOptions: PersistOptions<S, unknown> = {
    name: options.name,
    version: options.version ?? 0,
    storage: storage as PersistOptions<S, unknown>["storage"],
    onRehydrateStorage: (state) => {
      hydrated = false;
      const started = tracker?.current() ?? 0; // the first hydration runs while the store is made
      const after = options.onRehydrateStorage?.(state);
      return (s, error) => {
        if (started !== tracker.current()) return; // superseded by an account switch
        if (error) {
          console.error(`[Store] hydration of ${options.name} failed`, error);
          void keepUnreadable(storageKeyFor(options.name, namespaced)).finally(() => {
            hydrated = true;
          });
        } else {
          hydrated = true;
        }
        after?.(s, error);
      };
    },
  };
  if (options.partialize) persistOptions.partialize = options.partialize;
  if (options.migrate) persistOptions.migrate = options.migrate as PersistOptions<S, unknown>["migrate"];
  if (options.merge) persistOptions.merge = options.merge as PersistOptions<S, unknown>["merge"];

  const useStore = create<S>()(
    persist((set, get) => creator(set as StoreApi<S>["setState"], get), persistOptions),
  ) as unknown as DirectStore<S>;
  useStore.isHydrated = () => hydrated;

  tracker = resetTracker(useStore as unknown as StoreApi<object>, () => {
    hydrated = false;
    useStore.setState(freshCopy(useStore.getInitialState()), true as never);
  });
  if (namespaced) {
    register(options.name, {
      api: useStore as unknown as StoreApi<object>,
      reset: () => tracker.reset(),
      rehydrate: () => {
        tracker.clean();
        return useStore.persist.rehydrate();
      },
    });
  }
  return useStore;
}

// ---------------------------------------------------------------------------
// Account switch

let switching: Promise<void> = Promise.resolve();

/**
 * Makes `userId`'s namespace (or the guest's) active: every namespaced store is
 * reset without being written, then hydrated again from the new namespace, one
 * after the other in a fixed order.
 */
export function switchAccountNamespace(userId?: string | number | null): Promise<void> {
  const run = async () => {
    // Paced writes of the account being left land before any store reads again.
    await flushPersistWrites();
    const ns = namespaceForUser(userId);
    activeNamespace = ns;
    guardedLocalStorage.setItem(ACTIVE_NAMESPACE_KEY, ns);
    const ordered = orderedRegistry();
    for (const [, entry] of ordered) entry.reset();
    for (const [name, entry] of ordered) {
      try {
        await entry.rehydrate();
      } catch (e) {
        console.error(`[Store] hydration of ${name} failed`, e);
      }
    }
  };
  switching = switching.then(run, run);
  return switching;
}

function orderedRegistry(): [string, RegisteredStore][] {
  const rank = (n: string) => {
    const i = NAMESPACE_SWITCH_ORDER.indexOf(n as StoreName);
    return i < 0 ? NAMESPACE_SWITCH_ORDER.length : i;
  };
  return [...registry.entries()].sort((a, b) => rank(a[0]) - rank(b[0]));
}

// ---------------------------------------------------------------------------
// Snapshots and merging

export const APP_STATE_STORES = [
  StoreName.Chat,
  StoreName.Access,
  StoreName.Config,
  StoreName.Mask,
  StoreName.Prompt,
  StoreName.FormFill,
] as const;
export type AppStateStoreName = (typeof APP_STATE_STORES)[number];
export type AppState = Partial<Record<AppStateStoreName, Record<string, unknown>>>;

/** The state without its function-valued members. */
export function getNonFunctionFileds<T extends object>(state: T): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(state)) {
    if (typeof v !== "function") out[k] = v;
  }
  return out;
}
export const getNonFunctionFields = getNonFunctionFileds;

/**
 * A snapshot of the six synchronised stores, keyed by store name. Each is a
 * copy: merging into it leaves the live stores alone until it is set back.
 */
export function getLocalAppState(): AppState {
  const out: AppState = {};
  for (const name of APP_STATE_STORES) {
    const api = registry.get(name)?.api;
    if (api) out[name] = JSON.parse(JSON.stringify(getNonFunctionFileds(api.getState())));
  }
  return out;
}

/**
 * Lays each snapshot over its store's current state (shallow). Whether a store
 * has hydrated is this page's own fact: a snapshot never changes it.
 */
export function setLocalAppState(appState: AppState): void {
  for (const name of APP_STATE_STORES) {
    const snapshot = appState[name];
    const api = registry.get(name)?.api;
    if (!snapshot || !api) continue;
    const { _hasHydrated: _ignored, ...fields } = snapshot;
    api.setState(fields);
  }
}

const SKIPPED_KEYS = new Set(["__proto__", "constructor"]);

/** Copies `source` into `target`, merging nested objects; never touches a prototype. */
export function deepMerge<T>(target: T, source: unknown): T {
  if (!source || typeof source !== "object" || !target || typeof target !== "object") return target;
  const t = target as Record<string, unknown>;
  for (const key of Object.keys(source)) {
    if (SKIPPED_KEYS.has(key)) continue;
    const value = (source as Record<string, unknown>)[key];
    if (value !== null && typeof value === "object") {
      if (!Object.prototype.hasOwnProperty.call(t, key) || t[key] === null || typeof t[key] !== "object") {
        t[key] = Array.isArray(value) ? [] : {};
      }
      deepMerge(t[key], value);
    } else {
      t[key] = value;
    }
  }
  return target;
}

/** Merger of the configuration and access snapshots (see mergeAppState). */
export function mergeWithUpdate<T extends { lastUpdateTime?: number }>(localState: T, remoteState: T): T {
  const localTime = localState.lastUpdateTime ?? 0;
  const remoteTime = remoteState.lastUpdateTime ?? 0;
  if (localTime < remoteTime) {
    deepMerge(remoteState, localState);
    return { ...remoteState };
  }
  deepMerge(localState, remoteState);
  return { ...localState };
}

type Rec = Record<string, unknown>;

function overlayById(local: Rec, remote: Rec, field: string) {
  local[field] = { ...((remote[field] as Rec) ?? {}), ...((local[field] as Rec) ?? {}) };
}

function mergeListByUpdatedAt(local: Rec, remote: Rec, field: string) {
  const localList = ((local[field] as Rec[] | undefined) ?? []).slice();
  for (const item of (remote[field] as Rec[] | undefined) ?? []) {
    const i = localList.findIndex((l) => l.id === item.id);
    if (i < 0) localList.push(item);
    else if (toTime(item.updatedAt) > toTime(localList[i].updatedAt)) localList[i] = item;
  }
  local[field] = localList;
}

function toTime(v: unknown): number {
  if (typeof v === "number") return v;
  if (typeof v === "string") {
    const t = new Date(v).getTime();
    return Number.isNaN(t) ? 0 : t;
  }
  return 0;
}

/** Merges a remote snapshot of one store into the local snapshot in place. */
export type AppStateMerger = (local: Record<string, unknown>, remote: Record<string, unknown>) => void;

// The conversation rules belong to the conversation layer, which hands them in
// through setAppStateMerger; a store without a merger keeps its local snapshot.
const mergers: Partial<Record<AppStateStoreName, AppStateMerger>> = {
  [StoreName.Prompt]: (l, r) => overlayById(l, r, "prompts"),
  [StoreName.Mask]: (l, r) => overlayById(l, r, "masks"),
  [StoreName.Config]: (l, r) => void mergeWithUpdate(l, r),
  [StoreName.Access]: (l, r) => void mergeWithUpdate(l, r),
  [StoreName.FormFill]: (l, r) => {
    mergeListByUpdatedAt(l, r, "profiles");
    mergeListByUpdatedAt(l, r, "templates");
  },
};

/** Sets (or, with undefined, removes) the merger of a synchronised store. */
export function setAppStateMerger(name: AppStateStoreName, merger: AppStateMerger | undefined): void {
  if (merger) mergers[name] = merger;
  else delete mergers[name];
}

/** Merges a remote snapshot into the local one in place and returns the local one. */
export function mergeAppState(local: AppState, remote: AppState): AppState {
  for (const name of Object.keys(local) as AppStateStoreName[]) {
    const r = remote[name];
    const l = local[name];
    if (r === undefined || r === null || !l) continue;
    mergers[name]?.(l, r);
  }
  return local;
}
