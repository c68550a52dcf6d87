// The client interface: one ModelClient per provider family.
import { AdapterKind, adapterKindForProvider } from "./deps";
import { buildRequestHeaders } from "./headers";
import { ClaudeApi } from "./platforms/anthropic";
import { QwenApi } from "./platforms/alibaba";
import { ErnieApi } from "./platforms/baidu";
import { Ai302Api, ChatGLMApi, DoubaoApi, MoonshotApi, SiliconflowApi, XAIApi } from "./platforms/compat";
import { DeepSeekApi } from "./platforms/deepseek";
import { GeminiProApi } from "./platforms/google";
import { SparkApi } from "./platforms/iflytek";
import { ChatGPTApi } from "./platforms/openai";
import { HunyuanApi } from "./platforms/tencent";
import type { ModelRequestMessage, ProviderAdapter } from "./types";

export * from "./types";
export { bearerValue, buildRequestHeaders } from "./headers";
export { controllerPool } from "./controller";
export { formatErrorBlock } from "./format";
export { streamPlain, streamWithReasoning } from "./engine";
export {
  base64ToBlob,
  dropCachedImage,
  inlineCachedImages,
  shrinkImage,
  toDashScopeImages,
  uploadImage,
} from "./images";


function createAdapter(kind: string): ProviderAdapter {
  switch (kind) {
    case AdapterKind.GeminiPro:
      return new GeminiProApi();
    case AdapterKind.Claude:
      return new ClaudeApi();
    case AdapterKind.Ernie:
      return new ErnieApi();
    case AdapterKind.Doubao:
      return new DoubaoApi();
    case AdapterKind.Qwen:
      return new QwenApi();
    case AdapterKind.Hunyuan:
      return new HunyuanApi();
    case AdapterKind.Moonshot:
      return new MoonshotApi();
    case AdapterKind.Iflytek:
      return new SparkApi();
    case AdapterKind.DeepSeek:
      return new DeepSeekApi();
    case AdapterKind.XAI:
      return new XAIApi();
    case AdapterKind.ChatGLM:
      return new ChatGLMApi();
    case AdapterKind.SiliconFlow:
      return new SiliconflowApi();
    case AdapterKind["302.AI"]:
      return new Ai302Api();
    default:
      return new ChatGPTApi();
  }
}

export class ModelClient {
  readonly llm: ProviderAdapter;

  constructor(kind: string = AdapterKind.GPT) {
    this.llm = createAdapter(kind);
  }

  /** Conversations leave the program only through export. */
  share(_messages: ModelRequestMessage[], _avatar?: string): void {
    console.log("[Share] 外部分享已禁用，请使用导出功能");
  }
}

export function getModelClient(providerName: string | undefined | null): ModelClient {
  return new ModelClient(adapterKindForProvider(providerName));
}
