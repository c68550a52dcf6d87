// Access to the model services: provider, endpoints, credentials, the access
// code and the deployment's switches. Credentials are stored sealed.

import {
  CHATGLM_ENTRY_URL,
  DEPLOYMENT_CHATGLM_API_KEY,
  MODEL_GATEWAY_URL,
  isExportBuild,
} from "./build";
import { DEFAULT_CONFIG } from "./config";
import {
  AI302_BASE_URL,
  ALIBABA_BASE_URL,
  ANTHROPIC_BASE_URL,
  BAIDU_BASE_URL,
  BYTEDANCE_BASE_URL,
  GEMINI_BASE_URL,
  IFLYTEK_BASE_URL,
  MOONSHOT_BASE_URL,
  OPENAI_BASE_URL,
  ProxyPath,
  SILICONFLOW_BASE_URL,
  STABILITY_BASE_URL,
  SafetyThreshold,
  StoreName,
  TENCENT_BASE_URL,
  XAI_BASE_URL,
} from "./constants";
import { splitModelKey } from "./models";
import { makePersistedStore } from "./persist";

/** Every credential field; stored sealed. */
export const ACCESS_SECRET_FIELDS = [
  "accessCode",
  "openaiApiKey",
  "azureApiKey",
  "googleApiKey",
  "anthropicApiKey",
  "baiduApiKey",
  "baiduSecretKey",
  "bytedanceApiKey",
  "alibabaApiKey",
  "moonshotApiKey",
  "stabilityApiKey",
  "tencentSecretKey",
  "tencentSecretId",
  "iflytekApiKey",
  "iflytekApiSecret",
  "deepseekApiKey",
  "xaiApiKey",
  "chatglmApiKey",
  "siliconflowApiKey",
  "ai302ApiKey",
] as const;

/** The service's own endpoint in an export build, its proxy path otherwise. */
function endpoint(own: string, proxy: string): string {
  return isExportBuild() ? own : proxy;
}

/** The DeepSeek endpoint of this build: the vendor model gateway. */
export function deepseekEndpoint(): string {
  return MODEL_GATEWAY_URL;
}

export function makeDefaultAccessState() {
  return {
    accessCode: "",
    useCustomConfig: isExportBuild(),
    provider: "DeepSeek" as string,

    openaiUrl: endpoint(OPENAI_BASE_URL, ProxyPath.OpenAI),
    openaiApiKey: "",

    azureUrl: "",
    azureApiKey: "",
    azureApiVersion: "2023-08-01-preview",

    googleUrl: endpoint(GEMINI_BASE_URL, ProxyPath.Google),
    googleApiKey: "",
    googleApiVersion: "v1",
    googleSafetySettings: SafetyThreshold.BlockOnlyHigh as string,

    anthropicUrl: endpoint(ANTHROPIC_BASE_URL, ProxyPath.Anthropic),
    anthropicApiKey: "",
    anthropicApiVersion: "2023-06-01",

    baiduUrl: endpoint(BAIDU_BASE_URL, ProxyPath.Baidu),
    baiduApiKey: "",
    baiduSecretKey: "",

    bytedanceUrl: endpoint(BYTEDANCE_BASE_URL, ProxyPath.ByteDance),
    bytedanceApiKey: "",

    alibabaUrl: endpoint(ALIBABA_BASE_URL, ProxyPath.Alibaba),
    alibabaApiKey: "",

    moonshotUrl: endpoint(MOONSHOT_BASE_URL, ProxyPath.Moonshot),
    moonshotApiKey: "",

    stabilityUrl: endpoint(STABILITY_BASE_URL, ProxyPath.Stability),
    stabilityApiKey: "",

    tencentUrl: endpoint(TENCENT_BASE_URL, ProxyPath.Tencent),
    tencentSecretKey: "",
    tencentSecretId: "",

    iflytekUrl: endpoint(IFLYTEK_BASE_URL, ProxyPath.Iflytek),
    iflytekApiKey: "",
    iflytekApiSecret: "",

    deepseekUrl: deepseekEndpoint(),
    deepseekApiKey: "",

    xaiUrl: endpoint(XAI_BASE_URL, ProxyPath.XAI),
    xaiApiKey: "",

    chatglmUrl: CHATGLM_ENTRY_URL,
    chatglmApiKey: DEPLOYMENT_CHATGLM_API_KEY,

    siliconflowUrl: endpoint(SILICONFLOW_BASE_URL, ProxyPath.SiliconFlow),
    siliconflowApiKey: "",

    ai302Url: endpoint(AI302_BASE_URL, ProxyPath["302.AI"]),
    ai302ApiKey: "",

    needCode: true,
    hideUserApiKey: false,
    hideBalanceQuery: false,
    disableGPT4: false,
    disableFastLink: false,
    customModels: "",
    defaultModel: "",
    visionModels: "",
    edgeTTSVoiceName: "zh-CN-YunxiNeural",
  };
}

export type AccessState = ReturnType<typeof makeDefaultAccessState>;

export const DEFAULT_ACCESS_STATE: AccessState = makeDefaultAccessState();

/** True when every named field is present (not missing, not null, not empty text). */
export function ensure<T extends object>(obj: T, keys: readonly (keyof T)[]): boolean {
  return keys.every((k) => obj[k] !== undefined && obj[k] !== null && (obj[k] as unknown) !== "");
}

// Headers of the server-configuration request; the client layer supplies its common header builder.
let configRequestHeaders: () => Record<string, string> = () => ({
  "Content-Type": "application/json",
});

/** Lets the client layer supply the common request headers for the configuration load. */
export function setConfigRequestHeaders(fn: () => Record<string, string>): void {
  configRequestHeaders = fn;
}

type FetchState = 0 | 1 | 2; // not started, running, finished
let fetchState: FetchState = 0;

/** The server-configuration load state (tests and diagnostics). */
export function serverConfigLoadState(): FetchState {
  return fetchState;
}

export const ACCESS_VERSION = 4;

/** Upgrades a stored access state of an older version. */
export function migrateAccess(persistedState: unknown, version: number): AccessState {
  const state = (persistedState ?? {}) as AccessState & { token?: string };
  if (version < 2) {
    state.openaiApiKey = state.token ?? "";
    state.azureApiVersion = "2023-08-01-preview";
  }
  if (version < 3) {
    state.deepseekApiKey = "";
  }
  if (version < 4) {
    state.deepseekApiKey = "";
    // The build's DeepSeek service endpoint: the model gateway in an export build, the proxy path otherwise.
    state.deepseekUrl = endpoint(deepseekEndpoint(), ProxyPath.DeepSeek);
  }
  return state;
}

/** Validity checks: each is true when its credential fields are present. */
export const validityChecks = {
  isValidOpenAI: (s: AccessState) => ensure(s, ["openaiApiKey"]),
  isValidAzure: (s: AccessState) => ensure(s, ["azureUrl", "azureApiKey", "azureApiVersion"]),
  isValidGoogle: (s: AccessState) => ensure(s, ["googleApiKey"]),
  isValidAnthropic: (s: AccessState) => ensure(s, ["anthropicApiKey"]),
  isValidBaidu: (s: AccessState) => ensure(s, ["baiduApiKey", "baiduSecretKey"]),
  isValidByteDance: (s: AccessState) => ensure(s, ["bytedanceApiKey"]),
  isValidAlibaba: (s: AccessState) => ensure(s, ["alibabaApiKey"]),
  isValidTencent: (s: AccessState) => ensure(s, ["tencentSecretKey", "tencentSecretId"]),
  isValidMoonshot: (s: AccessState) => ensure(s, ["moonshotApiKey"]),
  isValidIflytek: (s: AccessState) => ensure(s, ["iflytekApiKey"]),
  isValidDeepSeek: (s: AccessState) => ensure(s, ["deepseekApiKey"]),
  isValidXAI: (s: AccessState) => ensure(s, ["xaiApiKey"]),
  isValidChatGLM: (s: AccessState) => ensure(s, ["chatglmApiKey"]),
  isValidSiliconFlow: (s: AccessState) => ensure(s, ["siliconflowApiKey"]),
} as const;

export const useAccessStore = makePersistedStore(
  { ...DEFAULT_ACCESS_STATE },
  (set, get) => {
    /** Loads the server configuration once per page life; never in an export build. */
    const fetchServerConfig = () => {
      if (fetchState > 0 || isExportBuild()) return;
      fetchState = 1;
      fetch("/api/config", {
        method: "post",
        body: null,
        headers: { ...configRequestHeaders() },
      })
        .then((res) => res.json())
        .then((res: Partial<AccessState>) => {
          const defaultModel = res.defaultModel ?? "";
          if (defaultModel !== "") {
            const [model, providerName] = splitModelKey(defaultModel);
            DEFAULT_CONFIG.modelConfig.model = model;
            DEFAULT_CONFIG.modelConfig.providerName = providerName ?? "";
          }
          console.log("[Config] got config from server", res);
          set(() => ({ ...res }));
        })
        .catch(() => {
          console.error("[Config] failed to fetch config");
        })
        .finally(() => {
          fetchState = 2;
        });
    };
    const valid = (check: (s: AccessState) => boolean) => () => check(get());

    return {
      enabledAccessControl() {
        fetchServerConfig();
        return get().needCode;
      },
      getVisionModels() {
        fetchServerConfig();
        return get().visionModels;
      },
      edgeVoiceName() {
        fetchServerConfig();
        return get().edgeTTSVoiceName;
      },

      isValidOpenAI: valid(validityChecks.isValidOpenAI),
      isValidAzure: valid(validityChecks.isValidAzure),
      isValidGoogle: valid(validityChecks.isValidGoogle),
      isValidAnthropic: valid(validityChecks.isValidAnthropic),
      isValidBaidu: valid(validityChecks.isValidBaidu),
      isValidByteDance: valid(validityChecks.isValidByteDance),
      isValidAlibaba: valid(validityChecks.isValidAlibaba),
      isValidTencent: valid(validityChecks.isValidTencent),
      isValidMoonshot: valid(validityChecks.isValidMoonshot),
      isValidIflytek: valid(validityChecks.isValidIflytek),
      isValidDeepSeek: valid(validityChecks.isValidDeepSeek),
      isValidXAI: valid(validityChecks.isValidXAI),
      isValidChatGLM: valid(validityChecks.isValidChatGLM),
      isValidSiliconFlow: valid(validityChecks.isValidSiliconFlow),

      /** Any service credential, access control off, or an access code entered. */
      isAuthorized() {
        fetchServerConfig();
        const s = get();
        return (
          Object.values(validityChecks).some((check) => check(s)) ||
          !s.needCode ||
          (s.needCode && ensure(s, ["accessCode"]))
        );
      },

      fetch: fetchServerConfig,
    };
  },
  {
    name: StoreName.Access,
    version: ACCESS_VERSION,
    migrate: migrateAccess as never,
    secretFields: ACCESS_SECRET_FIELDS,
  },
);

export type AccessStore = ReturnType<typeof useAccessStore.getState>;
