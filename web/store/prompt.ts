// Prompts: the user's own prompt texts (persisted per account), the built-in
// prompts shipped in "prompts.json", and the fuzzy title search over both.

import Fuse from "fuse.js";
import { nanoid } from "nanoid";
import { create } from "zustand";
import { FileName, StoreName } from "../foundation/constants";
import { activeLanguage } from "../foundation/i18n";
import { makePersistedStore } from "../foundation/persist";

export interface Prompt {
  id: string;
  title: string;
  content: string;
  /** Milliseconds. */
  createdAt: number;
  /** True for the user's own prompts. */
  isUser?: boolean;
}

/** The built-in prompts file: per language a list of [title, content] pairs. */
export type BuiltinPromptFile = Partial<Record<"cn" | "tw" | "en", [string, string][]>>;

export const PROMPT_STORE_VERSION = 3;

const FUSE_OPTIONS = { keys: ["title"], threshold: 0.4, ignoreLocation: true };

/**
 * Two fuzzy collections keyed on the title: the user's prompts and the built-in
 * ones. Filled again on every restoration of the store, so that after an account
 * switch no prompt of the previous account can be found; own prompts enter and
 * leave it as they change.
 */
class PromptSearchIndex {
  private ready = false;
  private userIndex = new Fuse<Prompt>([], FUSE_OPTIONS);
  private builtinIndex = new Fuse<Prompt>([], FUSE_OPTIONS);

  get initialised(): boolean {
    return this.ready;
  }

  init(builtinPrompts: Prompt[], userPrompts: Prompt[]): void {
    this.builtinIndex.setCollection(builtinPrompts);
    this.userIndex.setCollection(userPrompts);
    this.ready = true;
  }

  remove(id: string): void {
    this.userIndex.remove((doc) => doc.id === id);
  }

  add(prompt: Prompt): void {
    this.userIndex.add(prompt);
  }

  /** Own hits first, then built-in hits, each in relevance order. */
  search(text: string): Prompt[] {
    const own = this.userIndex.search(text).map((r) => r.item);
    const builtin = this.builtinIndex.search(text).map((r) => r.item);
    return own.concat(builtin);
  }
}

export const promptSearchIndex = new PromptSearchIndex();

/**
 * Built-in prompts of the current restoration of the prompt store, and the
 * number of entries of the file (the settings screen shows it). Not persisted.
 */
export const useBuiltinPrompts = create<{ prompts: Prompt[]; count: number }>(() => ({ prompts: [], count: 0 }));

export function getBuiltinPrompts(): Prompt[] {
  return useBuiltinPrompts.getState().prompts;
}

/**
 * The prompts of the file as records: the lists in the order en, tw, cn —
 * cn, tw, en when the interface is Chinese — skipping pairs without title or content.
 */
export function builtinPromptsFromFile(file: BuiltinPromptFile, lang: string): { prompts: Prompt[]; count: number } {
  const lists = [file.en ?? [], file.tw ?? [], file.cn ?? []];
  if (lang === "cn") lists.reverse();
  const now = Date.now();
  const prompts: Prompt[] = [];
  let count = 0;
  for (const list of lists) {
    if (!Array.isArray(list)) continue;
    count += list.length;
    for (const pair of list) {
      if (!Array.isArray(pair)) continue;
      const [title, content] = pair;
      if (!title || !content) continue;
      prompts.push({ id: nanoid(), title: String(title), content: String(content), createdAt: now, isUser: false });
    }
  }
  return { prompts, count };
}

async function loadBuiltinPrompts(): Promise<void> {
  try {
    const res = await fetch("./" + FileName.Prompts);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const file = (await res.json()) as BuiltinPromptFile;
    useBuiltinPrompts.setState(builtinPromptsFromFile(file, activeLanguage()));
  } catch (e) {
    console.error("[Prompt] failed to load the built-in prompts", e);
    useBuiltinPrompts.setState({ prompts: [], count: 0 });
  }
  promptSearchIndex.init(getBuiltinPrompts(), Object.values(usePromptLibrary.getState().prompts));
}

/** Stored state of older versions: prompts get fresh ids (re-keyed) below version 3. */
export function migratePrompts(persisted: unknown, version: number) {
  const state = { counter: 0, prompts: {} as Record<string, Prompt>, ...((persisted as object) ?? {}) };
  if (version < 3) {
    const prompts: Record<string, Prompt> = {};
    for (const p of Object.values(state.prompts ?? {})) {
      if (!p || typeof p !== "object") continue;
      const id = nanoid();
      prompts[id] = { ...p, id };
    }
    state.prompts = prompts;
  }
  return state;
}

function newestFirst(prompts: Record<string, Prompt>): Prompt[] {
  return Object.values(prompts).sort((a, b) => (b.createdAt ?? 0) - (a.createdAt ?? 0));
}

export const usePromptLibrary = makePersistedStore(
  {
    counter: 0,
    prompts: {} as Record<string, Prompt>,
  },
  (set, get) => ({
    /** Stores a new own prompt and answers its id. */
    add(prompt: Partial<Prompt> & Pick<Prompt, "title" | "content">): string {
      const id = nanoid();
      const stored: Prompt = { ...prompt, id, isUser: true, createdAt: Date.now() };
      set({ prompts: { ...get().prompts, [id]: stored } });
      promptSearchIndex.add(stored);
      get().markUpdate();
      return id;
    },

    /** The own prompt with the id, else the built-in one. */
    get(id: string): Prompt | undefined {
      return get().prompts[id] ?? getBuiltinPrompts().find((p) => p.id === id);
    },

    remove(id: string): void {
      const prompts: Record<string, Prompt> = {};
      for (const [key, p] of Object.entries(get().prompts)) {
        if (key === id || p?.id === id) continue;
        prompts[key] = p;
      }
      promptSearchIndex.remove(id);
      set({ prompts, counter: get().counter + 1 });
      get().markUpdate();
    },

    /** Own prompts, newest first. */
    getUserPrompts(): Prompt[] {
      return newestFirst(get().prompts);
    },

    updatePrompt(id: string, updater: (prompt: Prompt) => void): void {
      const current = get().prompts[id];
      const prompt: Prompt = current
        ? { ...current }
        : { id, title: "", content: "", createdAt: Date.now(), isUser: true };
      updater(prompt);
      promptSearchIndex.remove(id);
      promptSearchIndex.add(prompt);
      set({ prompts: { ...get().prompts, [id]: prompt } });
      get().markUpdate();
    },

    /** Empty text: own prompts, then every built-in prompt; otherwise the matches of both. */
    search(text: string): Prompt[] {
      if (text.length === 0) return newestFirst(get().prompts).concat(getBuiltinPrompts());
      return promptSearchIndex.search(text);
    },
  }),
  {
    name: StoreName.Prompt,
    version: PROMPT_STORE_VERSION,
    migrate: (persisted, version) => migratePrompts(persisted, version) as never,
    onRehydrateStorage: () => (_state, error) => {
      if (error) return;
      void loadBuiltinPrompts();
    },
  },
);

export type PromptLibrary = ReturnType<typeof usePromptLibrary.getState>;
