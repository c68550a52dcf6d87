// The application configuration: appearance, input behaviour, the model list
// and the default model settings of new conversations.

import { getBuildInfo } from "./build";
import {
  DEFAULT_SIDEBAR_WIDTH,
  StoreName,
  copyBuiltinModels,
  defaultInputTemplate,
  defaultTtsEngine,
  defaultTtsModel,
  defaultTtsVoice,
  type TtsEngine,
  type TtsModel,
  type TtsVoice,
} from "./constants";
import { modelKey, type ModelEntry } from "./models";
import { makePersistedStore } from "./persist";

export type SubmitKey = "Enter" | "Ctrl + Enter" | "Shift + Enter" | "Alt + Enter" | "Meta + Enter";
export const SubmitKey = {
  Enter: "Enter",
  CtrlEnter: "Ctrl + Enter",
  ShiftEnter: "Shift + Enter",
  AltEnter: "Alt + Enter",
  MetaEnter: "Meta + Enter",
} as const;

export type Theme = "auto" | "dark" | "light";
export const Theme = { Auto: "auto", Dark: "dark", Light: "light" } as const;

export type DalleSize = "1024x1024" | "1792x1024" | "1024x1792" | string;
export type DalleQuality = "standard" | "hd" | string;
export type DalleStyle = "vivid" | "natural" | string;

export interface ModelSettings {
  model: string;
  providerName: string;
  temperature: number;
  top_p: number;
  max_tokens: number;
  presence_penalty: number;
  frequency_penalty: number;
  sendMemory: boolean;
  historyMessageCount: number;
  compressMessageLengthThreshold: number;
  compressModel: string;
  compressProviderName: string;
  enableInjectSystemPrompts: boolean;
  template: string;
  size: DalleSize;
  quality: DalleQuality;
  style: DalleStyle;
}

export interface TtsConfig {
  enable: boolean;
  autoplay: boolean;
  engine: TtsEngine | string;
  model: TtsModel | string;
  voice: TtsVoice | string;
  speed: number;
}

export interface RealtimeConfig {
  enable: boolean;
  provider: string;
  model: string;
  apiKey: string;
  azure: { endpoint: string; deployment: string };
  temperature: number;
  voice: string;
}

export interface AppConfig {
  lastUpdate: number;
  submitKey: SubmitKey;
  avatar: string;
  fontSize: number;
  fontFamily: string;
  theme: Theme;
  tightBorder: boolean;
  sendPreviewBubble: boolean;
  enableAutoGenerateTitle: boolean;
  sidebarWidth: number;
  enableArtifacts: boolean;
  enableCodeFold: boolean;
  disablePromptHint: boolean;
  dontShowMaskSplashScreen: boolean;
  hideBuiltinMasks: boolean;
  customModels: string;
  models: ModelEntry[];
  modelConfig: ModelSettings;
  ttsConfig: TtsConfig;
  realtimeConfig: RealtimeConfig;
}

export const DEFAULT_CUSTOM_MODELS =
  "-all,所有事项审计@DeepSeek=Veyra（国企助手）,国企公文写作专家@DeepSeek=Lissel（公文写作专家）";

function buildTemplate(): string {
  return getBuildInfo().template || defaultInputTemplate;
}

function makeDefaultConfig(): AppConfig {
  return {
    lastUpdate: Date.now(),
    submitKey: "Enter",
    avatar: "1f603",
    fontSize: 14,
    fontFamily: "",
    theme: "auto",
    tightBorder: !!getBuildInfo().isApp,
    sendPreviewBubble: true,
    enableAutoGenerateTitle: true,
    sidebarWidth: DEFAULT_SIDEBAR_WIDTH,
    enableArtifacts: true,
    enableCodeFold: true,
    disablePromptHint: false,
    dontShowMaskSplashScreen: false,
    hideBuiltinMasks: false,
    customModels: DEFAULT_CUSTOM_MODELS,
    models: copyBuiltinModels(),
    modelConfig: {
      model: "所有事项审计",
      providerName: "DeepSeek",
      temperature: 0.5,
      top_p: 1,
      max_tokens: 4000,
      presence_penalty: 0,
      frequency_penalty: 0,
      sendMemory: true,
      historyMessageCount: 4,
      compressMessageLengthThreshold: 1000,
      compressModel: "",
      compressProviderName: "",
      enableInjectSystemPrompts: true,
      template: buildTemplate(),
      size: "1024x1024",
      quality: "standard",
      style: "vivid",
    },
    ttsConfig: {
      enable: false,
      autoplay: false,
      engine: defaultTtsEngine,
      model: defaultTtsModel,
      voice: defaultTtsVoice,
      speed: 1,
    },
    realtimeConfig: {
      enable: false,
      provider: "OpenAI",
      model: "gpt-4o-realtime-preview-2024-10-01",
      apiKey: "",
      azure: { endpoint: "", deployment: "" },
      temperature: 0.9,
      voice: "alloy",
    },
  };
}

/**
 * The defaults, computed once per page. The server configuration may change
 * `modelConfig.model` / `providerName` here; later resets start from that.
 */
export const DEFAULT_CONFIG: AppConfig = makeDefaultConfig();

function cloneDefaults(): AppConfig {
  return JSON.parse(JSON.stringify(DEFAULT_CONFIG)) as AppConfig;
}

// ---------------------------------------------------------------------------
// Validators

export function limitNumber(x: unknown, min: number, max: number, fallback: number): number {
  const n = typeof x === "number" ? x : typeof x === "string" && x.trim() !== "" ? Number(x) : NaN;
  if (Number.isNaN(n)) return fallback;
  return Math.min(max, Math.max(min, n));
}

export const ModelConfigValidator = {
  model(x: string) {
    return x;
  },
  max_tokens(x: unknown) {
    return limitNumber(x, 0, 512000, 1024);
  },
  presence_penalty(x: unknown) {
    return limitNumber(x, -2, 2, 0);
  },
  frequency_penalty(x: unknown) {
    return limitNumber(x, -2, 2, 0);
  },
  temperature(x: unknown) {
    return limitNumber(x, 0, 2, 1);
  },
  top_p(x: unknown) {
    return limitNumber(x, 0, 1, 1);
  },
};

export const TTSConfigValidator = {
  engine(x: string) {
    return x;
  },
  model(x: string) {
    return x;
  },
  voice(x: string) {
    return x;
  },
  speed(x: unknown) {
    return limitNumber(x, 0.25, 4, 1);
  },
};

// ---------------------------------------------------------------------------
// Loading and migrations

/** Defaults with the stored fields laid over them; stored models replace defaults by name and provider id. */
export function mergeStoredConfig<S extends object>(persisted: unknown, current: S): S {
  if (!persisted || typeof persisted !== "object") return current;
  const stored = persisted as Partial<AppConfig> & Record<string, unknown>;
  const merged = { ...current, ...stored } as S & { models: ModelEntry[] };
  const defaults = copyBuiltinModels();
  if (Array.isArray(stored.models)) {
    const index = new Map<string, number>();
    defaults.forEach((m, i) => index.set(modelKey(m), i));
    const list = defaults.slice();
    for (const m of stored.models) {
      if (!m || typeof m !== "object") continue;
      const i = index.get(modelKey(m));
      if (i !== undefined) list[i] = m;
      else {
        index.set(modelKey(m), list.length);
        list.push(m);
      }
    }
    merged.models = list;
  } else {
    merged.models = defaults;
  }
  return merged;
}

function replaceAll(text: string, from: string, to: string): string {
  return text.split(from).join(to);
}

/** Upgrades a stored configuration of an older version step by step. */
export function migrateConfig(persistedState: unknown, version: number): AppConfig {
  const state = (persistedState ?? {}) as AppConfig & Record<string, unknown>;
  state.modelConfig = (state.modelConfig ?? {}) as ModelSettings;
  const mc = state.modelConfig;

  if (version < 3.4) {
    mc.sendMemory = true;
    mc.historyMessageCount = 4;
    mc.compressMessageLengthThreshold = 1000;
    mc.frequency_penalty = 0;
    mc.top_p = 1;
    mc.template = defaultInputTemplate;
    state.dontShowMaskSplashScreen = false;
    state.hideBuiltinMasks = false;
  }
  if (version < 3.5) {
    state.customModels = "claude,claude-100k";
  }
  if (version < 3.6) {
    mc.enableInjectSystemPrompts = true;
  }
  if (version < 3.7) {
    state.enableAutoGenerateTitle = true;
  }
  if (version < 3.8) {
    state.lastUpdate = Date.now();
  }
  if (version < 3.9) {
    mc.template = mc.template !== defaultInputTemplate ? mc.template : buildTemplate();
  }
  if (version < 4.1) {
    mc.compressModel = DEFAULT_CONFIG.modelConfig.compressModel;
    mc.compressProviderName = DEFAULT_CONFIG.modelConfig.compressProviderName;
  }
  if (version < 4.2) {
    if (["所有事项审计", "Moryx（KestrowAI0.3）", "国企公文写作专家"].includes(mc.model)) {
      mc.model = "所有事项审计";
      mc.providerName = "DeepSeek";
    }
    if (typeof state.customModels === "string") {
      let cm = state.customModels;
      cm = replaceAll(cm, "所有事项审计@DeepSeek=Moryx（KestrowAI0.3）", "所有事项审计@DeepSeek=Moryx（咨询总监）");
      cm = replaceAll(cm, "国企公文写作专家@DeepSeek=Lissel（公文写作）", "国企公文写作专家@DeepSeek=Lissel（公文写作专家）");
      state.customModels = cm;
    }
  }
  if (version < 4.3) {
    if (["deepseek-V4-pro", "Moryx（咨询总监）", "Moryx（KestrowAI0.3）"].includes(mc.model)) {
      mc.model = "所有事项审计";
      mc.providerName = "DeepSeek";
    } else if (mc.model === "Lissel（公文写作专家）") {
      mc.model = "国企公文写作专家";
      mc.providerName = "DeepSeek";
    }
    if (typeof state.customModels === "string") {
      let cm = state.customModels;
      cm = replaceAll(cm, "deepseek-V4-pro@DeepSeek=所有事项审计", "所有事项审计@DeepSeek=Moryx（咨询总监）");
      cm = replaceAll(cm, "deepseek-V4-pro@DeepSeek=Moryx（KestrowAI0.3）", "所有事项审计@DeepSeek=Moryx（咨询总监）");
      cm = replaceAll(cm, "deepseek-V4-pro@DeepSeek=国企公文写作专家（Lissel）", "国企公文写作专家@DeepSeek=Lissel（公文写作专家）");
      state.customModels = cm;
    }
  }
  if (version < 4.4) {
    if (typeof state.customModels === "string") {
      state.customModels = replaceAll(
        state.customModels,
        "所有事项审计@DeepSeek=Moryx（咨询总监）",
        "所有事项审计@DeepSeek=Veyra（国企助手）",
      );
    }
  }
  return state;
}

export const CONFIG_VERSION = 4.4;

// ---------------------------------------------------------------------------
// The store

export const useAppConfig = makePersistedStore(
  cloneDefaults(),
  (set, get) => ({
    /** Sets every configuration field back to its default. */
    reset() {
      set(() => ({ ...cloneDefaults() }));
    },
    /** Marks every current model unavailable and lays the new ones over them as available. */
    mergeModels(newModels: ModelEntry[] | undefined | null) {
      if (!newModels || newModels.length === 0) return;
      const table = new Map<string, ModelEntry>();
      for (const m of get().models) table.set(modelKey(m), { ...m, available: false });
      for (const m of newModels) table.set(modelKey(m), { ...m, available: true });
      set(() => ({ models: [...table.values()] }));
    },
    allModels() {
      return get().models;
    },
  }),
  {
    name: StoreName.Config,
    version: CONFIG_VERSION,
    merge: mergeStoredConfig,
    migrate: migrateConfig as never,
    // A new account starts from the defaults as the server configuration left them.
    freshState: cloneDefaults,
    secretFields: ["realtimeConfig.apiKey"],
  },
);

export type AppConfigStore = ReturnType<typeof useAppConfig.getState>;
