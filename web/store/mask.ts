// Masks: the user's own personas (persisted per account) and the built-in ones
// shipped in "masks.json" (numeric ids from 100000 in load order).

import { nanoid } from "nanoid";
import { create } from "zustand";
import { useAppConfig, type ModelSettings } from "../foundation/config";
import { FileName, StoreName } from "../foundation/constants";
import type { LangCode } from "../foundation/i18n";
import { makePersistedStore } from "../foundation/persist";
import { createEmptyMask, type Mask } from "./records";

export type { Mask };

export const MASK_STORE_VERSION = 3.1;

/** Ids of built-in masks count up from here in load order. */
export const BUILTIN_MASK_ID_START = 100000;

/** A mask of the built-in file: no id, possibly a partial model configuration. */
export type BuiltinMaskRecord = Omit<Mask, "id" | "modelConfig"> & { modelConfig: Partial<ModelSettings> };
export type BuiltinMaskFile = Partial<Record<"cn" | "tw" | "en", BuiltinMaskRecord[]>>;
export type BuiltinMask = Omit<Mask, "modelConfig"> & { id: number; modelConfig: Partial<ModelSettings> };

// ---------------------------------------------------------------------------
// Built-in masks

const useBuiltinMasks = create<{ masks: BuiltinMask[] }>(() => ({ masks: [] }));

/** The built-in masks of the file, numbered from 100000 in the order cn, tw, en. */
export function builtinMasksFromFile(file: BuiltinMaskFile): BuiltinMask[] {
  const all = [...(file.cn ?? []), ...(file.tw ?? []), ...(file.en ?? [])];
  return all.map((m, i) => ({ ...m, id: BUILTIN_MASK_ID_START + i, builtin: true }));
}

let loading: Promise<void> | undefined;

export const builtinMaskRegistry = {
  /** The built-in mask with that id (a number, or its text form). */
  get(id: string | number | undefined | null): BuiltinMask | undefined {
    if (id === undefined || id === null || id === "") return undefined;
    const n = Number(id);
    return useBuiltinMasks.getState().masks.find((m) => m.id === n);
  },
  list(): BuiltinMask[] {
    return useBuiltinMasks.getState().masks;
  },
  /** Fetches "/masks.json" once per page; a failure leaves no built-in masks. */
  load(): Promise<void> {
    loading ??= (async () => {
      try {
        const res = await fetch("/" + FileName.Masks);
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        useBuiltinMasks.setState({ masks: builtinMasksFromFile((await res.json()) as BuiltinMaskFile) });
      } catch (e) {
        console.error("[Fetch] failed to fetch masks", e);
        useBuiltinMasks.setState({ masks: [] });
      }
    })();
    return loading;
  },
  /** Screens re-render when the built-in list arrives. */
  use: () => useBuiltinMasks((s) => s.masks),
};

/** Loads the built-in masks; called once at application start. */
export function loadBuiltinMasks(): Promise<void> {
  return builtinMaskRegistry.load();
}

// ---------------------------------------------------------------------------
// Own masks

/** Upgrades a stored state: new ids below 3, list or map re-keyed by id below 3.1. */
export function migrateMasks(persisted: unknown, version: number) {
  const state = { language: undefined, ...((persisted as object) ?? {}) } as {
    masks?: Record<string, Mask> | Mask[];
    language?: LangCode;
  };
  let list = Object.values(state.masks ?? {}).filter((m): m is Mask => !!m && typeof m === "object");
  if (version < 3) list = list.map((m) => ({ ...m, id: nanoid() }));
  if (version < 3.1 || Array.isArray(state.masks)) {
    const masks: Record<string, Mask> = {};
    for (const m of list) masks[String(m.id)] = m;
    return { ...state, masks };
  }
  return state as { masks: Record<string, Mask>; language?: LangCode };
}

function ownNewestFirst(masks: Record<string, Mask>): Mask[] {
  return Object.values(masks).sort((a, b) => (b.createdAt ?? 0) - (a.createdAt ?? 0));
}

export const useMaskLibrary = makePersistedStore(
  {
    masks: {} as Record<string, Mask>,
    language: undefined as LangCode | undefined,
  },
  (set, get) => ({
    /** A new own mask: an empty mask with the given fields, a fresh id, not built-in. */
    create(mask?: Partial<Mask>): Mask {
      const id = nanoid();
      const created: Mask = { ...createEmptyMask(), ...mask, id, builtin: false };
      set({ masks: { ...get().masks, [id]: created } });
      get().markUpdate();
      return created;
    },

    updateMask(id: string | number, updater: (mask: Mask) => void): void {
      const current = get().masks[String(id)];
      if (!current) return;
      const copy = JSON.parse(JSON.stringify(current)) as Mask;
      updater(copy);
      set({ masks: { ...get().masks, [String(id)]: copy } });
      get().markUpdate();
    },

    delete(id: string | number): void {
      const masks = { ...get().masks };
      delete masks[String(id)];
      set({ masks });
      get().markUpdate();
    },

    get(id?: string | number | null): Mask | undefined {
      if (id === undefined || id === null || id === "") return undefined;
      return get().masks[String(id)];
    },

    /** Own masks newest first, then the built-in ones (unless hidden) over the global model configuration. */
    getAll(): Mask[] {
      const own = ownNewestFirst(get().masks);
      const config = useAppConfig.getState();
      if (config.hideBuiltinMasks) return own;
      const builtin = builtinMaskRegistry.list().map(
        (m) => ({ ...m, modelConfig: { ...config.modelConfig, ...m.modelConfig } }) as Mask,
      );
      return own.concat(builtin);
    },

    /** Every own mask; the text is not used. */
    search(_text: string): Mask[] {
      return Object.values(get().masks);
    },

    setLanguage(language?: LangCode): void {
      set({ language });
      get().markUpdate();
    },
  }),
  {
    name: StoreName.Mask,
    version: MASK_STORE_VERSION,
    migrate: (persisted, version) => migrateMasks(persisted, version) as never,
  },
);

export type MaskLibrary = ReturnType<typeof useMaskLibrary.getState>;
