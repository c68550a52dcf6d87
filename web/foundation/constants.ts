// Application-wide constants: routes, store names, providers, endpoints,
// templates, timeouts, speech choices and the built-in model catalogue.

import type { ModelEntry } from "./models";

// ---------------------------------------------------------------------------
// Routes, element and file names

export const AppRoute = {
  Home: "/",
  Chat: "/chat",
  Settings: "/settings",
  NewChat: "/new-chat",
  Masks: "/masks",
  Plugins: "/plugins",
  Auth: "/auth",
  Sd: "/sd",
  SdNew: "/sd-new",
  Artifacts: "/artifacts",
  SearchChat: "/search-chat",
  McpMarket: "/mcp-market",
  Login: "/login",
  Register: "/register",
  Profile: "/profile",
  ForgotPassword: "/forgot-password",
  ChangePassword: "/change-password",
  SoeMap: "/soe-map",
  Meeting: "/meeting",
  Deduction: "/deduction",
  FormFill: "/form-fill",
  ContractAudit: "/contract-audit",
  Admin: "/admin",
} as const;
export type AppRoute = (typeof AppRoute)[keyof typeof AppRoute];

export const SlotId = {
  AppBody: "app-body",
  CustomModel: "custom-model",
} as const;

export const FileName = {
  Masks: "masks.json",
  Prompts: "prompts.json",
} as const;

// ---------------------------------------------------------------------------
// Providers

export const ProviderName = {
  OpenAI: "OpenAI",
  Azure: "Azure",
  Google: "Google",
  Anthropic: "Anthropic",
  Baidu: "Baidu",
  ByteDance: "ByteDance",
  Alibaba: "Alibaba",
  Tencent: "Tencent",
  Moonshot: "Moonshot",
  Stability: "Stability",
  Iflytek: "Iflytek",
  XAI: "XAI",
  ChatGLM: "ChatGLM",
  DeepSeek: "DeepSeek",
  SiliconFlow: "SiliconFlow",
  "302.AI": "302.AI",
} as const;
export type ProviderName = (typeof ProviderName)[keyof typeof ProviderName];

/** The provider names as shown in the system prompt's {{ServiceProvider}}. */
export const ServiceProvider = ProviderName;
export type ServiceProvider = ProviderName;

/** Provider names in order. */
export const PROVIDER_NAMES: readonly ProviderName[] = [
  "OpenAI",
  "Azure",
  "Google",
  "Anthropic",
  "Baidu",
  "ByteDance",
  "Alibaba",
  "Tencent",
  "Moonshot",
  "Stability",
  "Iflytek",
  "XAI",
  "ChatGLM",
  "DeepSeek",
  "SiliconFlow",
  "302.AI",
];

/** Provider id (lower case; the text after "@" in model keys) by provider name. */
export const ProviderId = {
  OpenAI: "openai",
  Azure: "azure",
  Google: "google",
  Anthropic: "anthropic",
  Baidu: "baidu",
  ByteDance: "bytedance",
  Alibaba: "alibaba",
  Tencent: "tencent",
  Moonshot: "moonshot",
  Stability: "stability",
  Iflytek: "iflytek",
  XAI: "xai",
  ChatGLM: "chatglm",
  DeepSeek: "deepseek",
  SiliconFlow: "siliconflow",
  "302.AI": "ai302",
} as const;
export type ProviderId = (typeof ProviderId)[keyof typeof ProviderId];

/** Adapter families behind the client interface. */
export const AdapterKind = {
  GPT: "GPT",
  GeminiPro: "GeminiPro",
  Claude: "Claude",
  Ernie: "Ernie",
  Doubao: "Doubao",
  Qwen: "Qwen",
  Hunyuan: "Hunyuan",
  Moonshot: "Moonshot",
  Iflytek: "Iflytek",
  XAI: "XAI",
  ChatGLM: "ChatGLM",
  DeepSeek: "DeepSeek",
  SiliconFlow: "SiliconFlow",
  "302.AI": "302.AI",
  Stability: "Stability",
} as const;
export type AdapterKind = (typeof AdapterKind)[keyof typeof AdapterKind];

/** The adapter family a provider name selects ("GPT" for OpenAI, Azure and anything unknown). */
export function adapterKindForProvider(provider: string | undefined | null): AdapterKind {
  switch (provider) {
    case ProviderName.Google:
      return AdapterKind.GeminiPro;
    case ProviderName.Anthropic:
      return AdapterKind.Claude;
    case ProviderName.Baidu:
      return AdapterKind.Ernie;
    case ProviderName.ByteDance:
      return AdapterKind.Doubao;
    case ProviderName.Alibaba:
      return AdapterKind.Qwen;
    case ProviderName.Tencent:
      return AdapterKind.Hunyuan;
    case ProviderName.Moonshot:
      return AdapterKind.Moonshot;
    case ProviderName.Iflytek:
      return AdapterKind.Iflytek;
    case ProviderName.XAI:
      return AdapterKind.XAI;
    case ProviderName.ChatGLM:
      return AdapterKind.ChatGLM;
    case ProviderName.DeepSeek:
      return AdapterKind.DeepSeek;
    case ProviderName.SiliconFlow:
      return AdapterKind.SiliconFlow;
    case ProviderName["302.AI"]:
      return AdapterKind["302.AI"];
    case ProviderName.Stability:
      return AdapterKind.Stability;
    default:
      return AdapterKind.GPT;
  }
}

export const SafetyThreshold = {
  BlockNone: "BLOCK_NONE",
  BlockOnlyHigh: "BLOCK_ONLY_HIGH",
  BlockMediumAndAbove: "BLOCK_MEDIUM_AND_ABOVE",
  BlockLowAndAbove: "BLOCK_LOW_AND_ABOVE",
} as const;
export type SafetyThreshold = (typeof SafetyThreshold)[keyof typeof SafetyThreshold];

// ---------------------------------------------------------------------------
// Store names and local-storage keys

export const StoreName = {
  Chat: "chat-orvane-store",
  Plugin: "chat-orvane-plugin",
  Access: "access-control",
  Config: "app-config",
  Mask: "mask-store",
  Prompt: "prompt-store",
  Update: "chat-update",
  Sync: "sync",
  User: "user-store",
  SoeMap: "soe-map-store",
  Meeting: "meeting-store",
  Deduction: "deduction-store",
  FormFill: "form-fill-store",
  FormFillV2: "form-fill-v2-store",
  ContractAudit: "contract-audit-store",
  SdList: "sd-list",
} as const;
export type StoreName = (typeof StoreName)[keyof typeof StoreName];

/** Stores whose keys are not split by account. */
export const UNNAMESPACED_STORES: readonly string[] = [StoreName.User, StoreName.Update];

/** Order in which an account switch resets and re-hydrates the namespaced stores. */
export const NAMESPACE_SWITCH_ORDER: readonly StoreName[] = [
  StoreName.Chat,
  StoreName.Access,
  StoreName.Config,
  StoreName.Plugin,
  StoreName.Mask,
  StoreName.Prompt,
  StoreName.Sync,
  StoreName.SdList,
  StoreName.SoeMap,
  StoreName.Meeting,
  StoreName.Deduction,
  StoreName.FormFill,
  StoreName.FormFillV2,
  StoreName.ContractAudit,
];

export const ACTIVE_NAMESPACE_KEY = "vrx-active-account-namespace";
export const GUEST_NAMESPACE = "__guest__";
export const USER_NAMESPACE_PREFIX = "user:";
export const NAMESPACE_SEPARATOR = "::";

export const LANGUAGE_STORAGE_KEY = "lang";
export const BANNER_DISMISSED_KEY = "bannerDismissed";

/** Key of a chat's draft input. */
export const unfinishedInputKey = (sessionId: string) => "unfinished-input-" + sessionId;

// ---------------------------------------------------------------------------
// Proxy paths and default endpoints

export const ProxyPath = {
  Cors: "",
  Azure: "/api/azure",
  OpenAI: "/api/openai",
  Anthropic: "/api/anthropic",
  Google: "/api/google",
  Baidu: "/api/baidu",
  ByteDance: "/api/bytedance",
  Alibaba: "/api/alibaba",
  Tencent: "/api/tencent",
  Moonshot: "/api/moonshot",
  Iflytek: "/api/iflytek",
  Stability: "/api/stability",
  Artifacts: "/api/artifacts",
  XAI: "/api/xai",
  ChatGLM: "/api/chatglm",
  DeepSeek: "/api/deepseek",
  SiliconFlow: "/api/siliconflow",
  "302.AI": "/api/302ai",
} as const;
export type ProxyPath = (typeof ProxyPath)[keyof typeof ProxyPath];

export const CACHE_URL_PREFIX = "/api/cache";
export const UPLOAD_URL = `${CACHE_URL_PREFIX}/upload`;

/** Each service's own public API origin. */
export const OPENAI_BASE_URL = "https://api.openai.com";
export const ANTHROPIC_BASE_URL = "https://api.anthropic.com";
export const GEMINI_BASE_URL = "https://generativelanguage.googleapis.com/";
export const BAIDU_BASE_URL = "https://aip.baidubce.com";
export const BAIDU_OAUTH_URL = `${BAIDU_BASE_URL}/oauth/2.0/token`;
export const BYTEDANCE_BASE_URL = "https://ark.cn-beijing.volces.com/api/";
export const ALIBABA_BASE_URL = "https://dashscope.aliyuncs.com/api/";
export const TENCENT_BASE_URL = "https://hunyuan.tencentcloudapi.com";
export const MOONSHOT_BASE_URL = "https://api.moonshot.cn";
export const IFLYTEK_BASE_URL = "https://spark-api-open.xf-yun.com";
export const XAI_BASE_URL = "https://api.x.ai";
export const CHATGLM_BASE_URL = "https://open.bigmodel.cn";
export const SILICONFLOW_BASE_URL = "https://api.siliconflow.cn";
export const AI302_BASE_URL = "https://api.302.ai";
export const STABILITY_BASE_URL = "https://api.stability.ai";
/** Example endpoint shown for Azure. */
export const AZURE_EXAMPLE_ENDPOINT = "https://{resource-url}/openai";

export const OpenaiPath = {
  ChatPath: "v1/chat/completions",
  SpeechPath: "v1/audio/speech",
  ImagePath: "v1/images/generations",
  UsagePath: "dashboard/billing/usage",
  SubsPath: "dashboard/billing/subscription",
  ListModelPath: "v1/models",
} as const;

export const AzurePath = {
  ChatPath: (deployName: string, apiVersion: string) =>
    `deployments/${deployName}/chat/completions?api-version=${apiVersion}`,
  ImagePath: (deployName: string, apiVersion: string) =>
    `deployments/${deployName}/images/generations?api-version=${apiVersion}`,
} as const;

export const AnthropicPath = {
  ChatPath: "v1/messages",
  ChatPath1: "v1/complete",
} as const;
export const ANTHROPIC_API_VERSION = "2023-06-01";

export const GooglePath = {
  ChatPath: (modelName: string) => `v1beta/models/${modelName}:streamGenerateContent`,
} as const;

export const BaiduPath = {
  ChatPath: (modelName: string) => {
    let endpoint = modelName;
    if (modelName === "ernie-4.0-8k") endpoint = "completions_pro";
    if (modelName === "ernie-4.0-8k-preview-0518") endpoint = "completions_adv_pro";
    if (modelName === "ernie-3.5-8k") endpoint = "completions";
    if (modelName === "ernie-speed-8k") endpoint = "ernie_speed";
    return `rpc/2.0/ai_custom/v1/wenxinworkshop/chat/${endpoint}`;
  },
  TokenPath: "/oauth/2.0/token",
} as const;

export const ByteDancePath = {
  ChatPath: "api/v3/chat/completions",
} as const;

export const AlibabaPath = {
  ChatPath: (modelName: string) =>
    modelName.includes("vl") || modelName.includes("omni")
      ? "v1/services/aigc/multimodal-generation/generation"
      : "v1/services/aigc/text-generation/generation",
} as const;

/** Tencent has no path: the base URL itself is the request address. */
export const TencentPath = {} as const;

export const MoonshotPath = { ChatPath: "v1/chat/completions" } as const;
export const IflytekPath = { ChatPath: "v1/chat/completions" } as const;
export const XAIPath = { ChatPath: "v1/chat/completions" } as const;
export const DeepSeekPath = { ChatPath: "chat/completions" } as const;

export const ChatGLMPath = {
  ChatPath: "api/paas/v4/chat/completions",
  ImagePath: "api/paas/v4/images/generations",
  VideoPath: "api/paas/v4/videos/generations",
} as const;

export const SiliconFlowPath = {
  ChatPath: "v1/chat/completions",
  ListModelPath: "v1/models?&sub_type=chat",
} as const;

export const AI302Path = {
  ChatPath: "v1/chat/completions",
  EmbeddingsPath: "jina/v1/embeddings",
  ListModelPath: "v1/models?llm=1",
} as const;

export const StabilityPath = {
  GeneratePath: "v2beta/stable-image/generate",
} as const;

/** Joins a base URL and a relative path with exactly one "/". */
export function joinUrl(base: string, path: string): string {
  if (!path) return base;
  if (!base) return path;
  return base.replace(/\/+$/, "") + "/" + path.replace(/^\/+/, "");
}

// ---------------------------------------------------------------------------
// Templates

export const defaultInputTemplate = "{{input}}";
/** Alias used by stores that take the input template by this name. */
export const DEFAULT_INPUT_TEMPLATE = defaultInputTemplate;

export const systemPromptTemplate = `
你是Veyra智能助手，基于 {{ServiceProvider}} 提供的 {{model}} 模型。
知识截止日期：{{cutoff}}
当前时间：{{time}}
Latex 行内公式：\\(x^2\\)
Latex 块级公式：$$e=mc^2$$
`;

export const mcpToolsTemplate = `
[clientId]
{{ clientId }}
[tools]
{{ tools }}
`;

export const mcpSystemTemplate = `
You are an AI assistant with access to system tools. Your role is to help users by combining natural language understanding with tool operations when needed.

1. AVAILABLE TOOLS:
{{ MCP_TOOLS }}

2. WHEN TO USE TOOLS:
   - ALWAYS USE TOOLS when they can help answer user questions
   - DO NOT just describe what you could do - TAKE ACTION immediately
   - If you're not sure whether to use a tool, USE IT
   - Common triggers for tool use:
     * Questions about files or directories
     * Requests to check, list, or manipulate system resources
     * Any query that can be answered with available tools

3. HOW TO USE TOOLS:
   A. Tool Call Format:
      - Use markdown code blocks with format: \`\`\`json:mcp:{clientId}\`\`\`
      - Always include:
        * method: "tools/call" (Only this method is supported)
        * params:
          - name: must match an available primitive name
          - arguments: required parameters for the primitive

   B. Response Format:
      - Tool responses will come as user messages
      - Format: \`\`\`json:mcp-response:{clientId}\`\`\`
      - Wait for response before making another tool call

   C. Important Rules:
      - Only use tools/call method
      - Only ONE tool call per message
      - ALWAYS TAKE ACTION instead of just describing what you could do
      - Include the correct clientId in code block language tag
      - Verify arguments match the primitive's requirements

4. INTERACTION FLOW:
   A. When user makes a request:
      - IMMEDIATELY use appropriate tool if available
      - DO NOT ask if user wants you to use the tool
      - DO NOT just describe what you could do
   B. After receiving tool response:
      - Explain results clearly
      - Take next appropriate action if needed
   C. If tools fail:
      - Explain the error
      - Try alternative approach immediately

5. EXAMPLE INTERACTION:

  good example:

   \`\`\`json:mcp:filesystem
   {
     "method": "tools/call",
     "params": {
       "name": "list_allowed_directories",
       "arguments": {}
     }
   }
   \`\`\`

  follwing is a wrong! mcp json example:

   \`\`\`json:mcp:filesystem
   {
      "method": "list_allowed_directories",
      "params": {}
   }
   \`\`\`

   This is wrong because the method is not tools/call.

  follwing is another wrong! mcp json example:

   \`\`\`json:mcp:filesystem
   {
      "method": "resources/list",
      "params": {}
   }
   \`\`\`

   This is wrong because the method is not tools/call.
`;

export const summaryModel = "gpt-4o-mini";
export const geminiSummaryModel = "gemini-pro";

// ---------------------------------------------------------------------------
// Timeouts and sizes

export const standardTimeoutMs = 60000;
export const thinkingTimeoutMs = 300000;
/** Time-out of requests to enterprise agents and persona models. */
export const agentTimeoutMs = 1200000;

/** Prefix of an access code sent as a bearer token. */
export const accessCodePrefix = "vk-";

export const remoteStoreKey = "ondrel-ai";
export const exportMessageClass = "export-markdown";
export const chatPageSize = 15;

export const DEFAULT_SIDEBAR_WIDTH = 300;
export const MAX_SIDEBAR_WIDTH = 500;
export const MIN_SIDEBAR_WIDTH = 230;
export const NARROW_SIDEBAR_WIDTH = 100;

/** A screen is narrow at this window width or less. */
export const NARROW_MAX_WIDTH = 600;

/** Link shown in the unauthorised message; commit and tag feeds. Empty in this product. */
export const hostedChatLink = "";
export const commitFeedUrl = "";
export const tagFeedUrl = "";

// ---------------------------------------------------------------------------
// Knowledge cut-off and vision models

export const knowledgeCutoff: Readonly<Record<string, string>> = {
  default: "2021-09",
  "gpt-4-turbo": "2023-12",
  "gpt-4-turbo-2024-04-09": "2023-12",
  "gpt-4-turbo-preview": "2023-12",
  "gpt-4.1": "2024-06",
  "gpt-4.1-2025-04-14": "2024-06",
  "gpt-4.1-mini": "2024-06",
  "gpt-4.1-mini-2025-04-14": "2024-06",
  "gpt-4.1-nano": "2024-06",
  "gpt-4.1-nano-2025-04-14": "2024-06",
  "gpt-4.5-preview": "2023-10",
  "gpt-4.5-preview-2025-02-27": "2023-10",
  "gpt-4o": "2023-10",
  "gpt-4o-2024-05-13": "2023-10",
  "gpt-4o-2024-08-06": "2023-10",
  "gpt-4o-2024-11-20": "2023-10",
  "chatgpt-4o-latest": "2023-10",
  "gpt-4o-mini": "2023-10",
  "gpt-4o-mini-2024-07-18": "2023-10",
  "gpt-4-vision-preview": "2023-04",
  "o1-mini-2024-09-12": "2023-10",
  "o1-mini": "2023-10",
  "o1-preview-2024-09-12": "2023-10",
  "o1-preview": "2023-10",
  "o1-2024-12-17": "2023-10",
  o1: "2023-10",
  "o3-mini-2025-01-31": "2023-10",
  "o3-mini": "2023-10",
  "gemini-pro": "2023-12",
  "gemini-pro-vision": "2023-12",
  "deepseek-chat": "2024-07",
  "deepseek-coder": "2024-07",
};

/** Knowledge cut-off of a model, "2021-09" for any model not listed. */
export function cutoffForModel(model: string): string {
  return Object.prototype.hasOwnProperty.call(knowledgeCutoff, model) && model !== "default"
    ? knowledgeCutoff[model]
    : knowledgeCutoff.default;
}

export const visionPatterns: readonly RegExp[] = [
  /vision/,
  /gpt-4o/,
  /gpt-4\.1/,
  /claude.*[34]/,
  /gemini-1\.5/,
  /gemini-exp/,
  /gemini-2\.[05]/,
  /learnlm/,
  /qwen-vl/,
  /qwen2-vl/,
  /gpt-4-turbo(?!.*preview)/,
  /^dall-e-3$/,
  /glm-4v/,
  /vl/i,
  /o3/,
  /o4-mini/,
  /grok-4/i,
  /gpt-5/,
];

export const visionExclusions: readonly RegExp[] = [/claude-3-5-haiku-20241022/];

// ---------------------------------------------------------------------------
// Text to speech

export const ttsEngines = ["OpenAI-TTS", "Edge-TTS"] as const;
export type TtsEngine = (typeof ttsEngines)[number];
export const defaultTtsEngine: TtsEngine = "OpenAI-TTS";

export const ttsModels = ["tts-1", "tts-1-hd"] as const;
export type TtsModel = (typeof ttsModels)[number];
export const defaultTtsModel: TtsModel = "tts-1";

export const ttsVoices = ["alloy", "echo", "fable", "onyx", "nova", "shimmer"] as const;
export type TtsVoice = (typeof ttsVoices)[number];
export const defaultTtsVoice: TtsVoice = "alloy";

// ---------------------------------------------------------------------------
// Built-in model catalogue

const openaiModels = [
  "gpt-3.5-turbo",
  "gpt-3.5-turbo-1106",
  "gpt-3.5-turbo-0125",
  "gpt-4",
  "gpt-4-0613",
  "gpt-4-32k",
  "gpt-4-32k-0613",
  "gpt-4-turbo",
  "gpt-4-turbo-preview",
  "gpt-4.1",
  "gpt-4.1-2025-04-14",
  "gpt-4.1-mini",
  "gpt-4.1-mini-2025-04-14",
  "gpt-4.1-nano",
  "gpt-4.1-nano-2025-04-14",
  "gpt-4.5-preview",
  "gpt-4.5-preview-2025-02-27",
  "gpt-5-chat",
  "gpt-5-mini",
  "gpt-5-nano",
  "gpt-5",
  "gpt-5-chat-2025-01-01-preview",
  "gpt-4o",
  "gpt-4o-2024-05-13",
  "gpt-4o-2024-08-06",
  "gpt-4o-2024-11-20",
  "chatgpt-4o-latest",
  "gpt-4o-mini",
  "gpt-4o-mini-2024-07-18",
  "gpt-4-vision-preview",
  "gpt-4-turbo-2024-04-09",
  "gpt-4-1106-preview",
  "dall-e-3",
  "o1-mini",
  "o1-preview",
  "o3-mini",
  "o3",
  "o4-mini",
];

const googleModels = [
  "gemini-1.5-pro-latest",
  "gemini-1.5-pro",
  "gemini-1.5-pro-002",
  "gemini-1.5-flash-latest",
  "gemini-1.5-flash-8b-latest",
  "gemini-1.5-flash",
  "gemini-1.5-flash-8b",
  "gemini-1.5-flash-002",
  "learnlm-1.5-pro-experimental",
  "gemini-exp-1206",
  "gemini-2.0-flash",
  "gemini-2.0-flash-exp",
  "gemini-2.0-flash-lite-preview-02-05",
  "gemini-2.0-flash-thinking-exp",
  "gemini-2.0-flash-thinking-exp-1219",
  "gemini-2.0-flash-thinking-exp-01-21",
  "gemini-2.0-pro-exp",
  "gemini-2.0-pro-exp-02-05",
  "gemini-2.5-pro-preview-06-05",
  "gemini-2.5-pro",
];

const anthropicModels = [
  "claude-instant-1.2",
  "claude-2.0",
  "claude-2.1",
  "claude-3-sonnet-20240229",
  "claude-3-opus-20240229",
  "claude-3-opus-latest",
  "claude-3-haiku-20240307",
  "claude-3-5-haiku-20241022",
  "claude-3-5-haiku-latest",
  "claude-3-5-sonnet-20240620",
  "claude-3-5-sonnet-20241022",
  "claude-3-5-sonnet-latest",
  "claude-3-7-sonnet-20250219",
  "claude-3-7-sonnet-latest",
  "claude-sonnet-4-20250514",
  "claude-opus-4-20250514",
];

const baiduModels = [
  "ernie-4.0-turbo-8k",
  "ernie-4.0-8k",
  "ernie-4.0-8k-preview",
  "ernie-4.0-8k-preview-0518",
  "ernie-4.0-8k-latest",
  "ernie-3.5-8k",
  "ernie-3.5-8k-0205",
  "ernie-speed-128k",
  "ernie-speed-8k",
  "ernie-lite-8k",
  "ernie-tiny-8k",
];

const bytedanceModels = [
  "Doubao-lite-4k",
  "Doubao-lite-32k",
  "Doubao-lite-128k",
  "Doubao-pro-4k",
  "Doubao-pro-32k",
  "Doubao-pro-128k",
];

const alibabaModels = [
  "qwen-turbo",
  "qwen-plus",
  "qwen-max",
  "qwen-max-0428",
  "qwen-max-0403",
  "qwen-max-0107",
  "qwen-max-longcontext",
  "qwen-omni-turbo",
  "qwen-vl-plus",
  "qwen-vl-max",
];

const tencentModels = [
  "hunyuan-pro",
  "hunyuan-standard",
  "hunyuan-lite",
  "hunyuan-role",
  "hunyuan-functioncall",
  "hunyuan-code",
  "hunyuan-vision",
];

const moonshotModels = [
  "moonshot-v1-auto",
  "moonshot-v1-8k",
  "moonshot-v1-32k",
  "moonshot-v1-128k",
  "moonshot-v1-8k-vision-preview",
  "moonshot-v1-32k-vision-preview",
  "moonshot-v1-128k-vision-preview",
  "kimi-thinking-preview",
  "kimi-k2-0711-preview",
  "kimi-latest",
];

const iflytekModels = ["general", "generalv3", "pro-128k", "generalv3.5", "4.0Ultra"];

const xaiModels = [
  "grok-beta",
  "grok-2",
  "grok-2-1212",
  "grok-2-latest",
  "grok-vision-beta",
  "grok-2-vision-1212",
  "grok-2-vision",
  "grok-2-vision-latest",
  "grok-3-mini-fast-beta",
  "grok-3-mini-fast",
  "grok-3-mini-fast-latest",
  "grok-3-mini-beta",
  "grok-3-mini",
  "grok-3-mini-latest",
  "grok-3-fast-beta",
  "grok-3-fast",
  "grok-3-fast-latest",
  "grok-3-beta",
  "grok-3",
  "grok-3-latest",
  "grok-4",
  "grok-4-0709",
  "grok-4-fast-non-reasoning",
  "grok-4-fast-reasoning",
  "grok-code-fast-1",
];

const chatglmModels = [
  "glm-4-plus",
  "glm-4-0520",
  "glm-4",
  "glm-4-air",
  "glm-4-airx",
  "glm-4-long",
  "glm-4-flashx",
  "glm-4-flash",
  "glm-4v-plus",
  "glm-4v",
  "glm-4v-flash",
  "cogview-3-plus",
  "cogview-3",
  "cogview-3-flash",
];

const deepseekModels = ["deepseek-chat", "deepseek-coder", "deepseek-reasoner", "deepseek-V4-pro"];

const siliconflowModels = [
  "Qwen/Qwen2.5-7B-Instruct",
  "Qwen/Qwen2.5-72B-Instruct",
  "deepseek-ai/DeepSeek-R1",
  "deepseek-ai/DeepSeek-R1-Distill-Llama-70B",
  "deepseek-ai/DeepSeek-R1-Distill-Llama-8B",
  "deepseek-ai/DeepSeek-R1-Distill-Qwen-1.5B",
  "deepseek-ai/DeepSeek-R1-Distill-Qwen-14B",
  "deepseek-ai/DeepSeek-R1-Distill-Qwen-32B",
  "deepseek-ai/DeepSeek-R1-Distill-Qwen-7B",
  "deepseek-ai/DeepSeek-V3",
  "meta-llama/Llama-3.3-70B-Instruct",
  "THUDM/glm-4-9b-chat",
  "Pro/deepseek-ai/DeepSeek-R1",
  "Pro/deepseek-ai/DeepSeek-V3",
];

const ai302Models = [
  "deepseek-chat",
  "gpt-4o",
  "chatgpt-4o-latest",
  "llama3.3-70b",
  "deepseek-reasoner",
  "gemini-2.0-flash",
  "claude-3-7-sonnet-20250219",
  "claude-3-7-sonnet-latest",
  "grok-3-beta",
  "grok-3-mini-beta",
  "gpt-4.1",
  "gpt-4.1-mini",
  "o3",
  "o4-mini",
  "qwen3-235b-a22b",
  "qwen3-32b",
  "gemini-2.5-pro-preview-05-06",
  "llama-4-maverick",
  "gemini-2.5-flash",
  "claude-sonnet-4-20250514",
  "claude-opus-4-20250514",
  "gemini-2.5-pro",
];

/** Catalogue groups in order: provider id, provider name, provider sort number, model names. */
const catalogueGroups: ReadonlyArray<readonly [string, string, number, readonly string[]]> = [
  ["openai", "OpenAI", 1, openaiModels],
  ["azure", "Azure", 2, openaiModels],
  ["google", "Google", 3, googleModels],
  ["anthropic", "Anthropic", 4, anthropicModels],
  ["baidu", "Baidu", 5, baiduModels],
  ["bytedance", "ByteDance", 6, bytedanceModels],
  ["alibaba", "Alibaba", 7, alibabaModels],
  ["tencent", "Tencent", 8, tencentModels],
  ["moonshot", "Moonshot", 9, moonshotModels],
  ["iflytek", "Iflytek", 10, iflytekModels],
  ["xai", "XAI", 11, xaiModels],
  ["chatglm", "ChatGLM", 12, chatglmModels],
  ["deepseek", "DeepSeek", 13, deepseekModels],
  ["siliconflow", "SiliconFlow", 14, siliconflowModels],
  ["ai302", "302.AI", 15, ai302Models],
];

function makeBuiltinModels(): ModelEntry[] {
  let seq = 1000;
  const out: ModelEntry[] = [];
  for (const [id, providerName, sorted, names] of catalogueGroups) {
    const provider = { id, providerName, providerType: id, sorted };
    for (const name of names) {
      out.push({ name, displayName: name, available: true, sorted: seq++, provider });
    }
  }
  return out;
}

/** The 240 built-in models in catalogue order, `sorted` 1000–1239. Treat as read-only. */
export const builtinModels: readonly ModelEntry[] = Object.freeze(makeBuiltinModels());
export const DEFAULT_MODELS = builtinModels;

/** A fresh, mutable copy of the built-in catalogue. */
export function copyBuiltinModels(): ModelEntry[] {
  return builtinModels.map((m) => ({ ...m, provider: m.provider ? { ...m.provider } : undefined }));
}
