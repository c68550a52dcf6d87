// Common request headers with the credential rules of each provider.
import { accessCodePrefix, accessState, appConfigState, getHostBridge, ProviderName } from "./deps";
import { maskModelConfig } from "./session";

/** "Bearer " + the trimmed key, or the trimmed key alone when bare; empty without a key. */
export function bearerValue(key: string | undefined | null, bare = false): string {
  const k = (key ?? "").trim();
  if (!k) return "";
  return bare ? k : "Bearer " + k;
}

/** The provider of the current conversation (its mask), else of the configuration. */
export function currentProviderName(): string {
  return (
    (maskModelConfig()?.providerName as string | undefined) ??
    appConfigState().modelConfig.providerName ??
    ProviderName.OpenAI
  );
}

function providerKey(provider: string, access: Record<string, any>): string {
  switch (provider) {
    case ProviderName.Google:
      return access.googleApiKey;
    case ProviderName.Azure:
      return access.azureApiKey;
    case ProviderName.Anthropic:
      return access.anthropicApiKey;
    case ProviderName.ByteDance:
      return access.bytedanceApiKey;
    case ProviderName.Alibaba:
      return access.alibabaApiKey;
    case ProviderName.Moonshot:
      return access.moonshotApiKey;
    case ProviderName.XAI:
      return access.xaiApiKey;
    case ProviderName.DeepSeek:
      return access.useCustomConfig ? access.deepseekApiKey : "";
    case ProviderName.ChatGLM:
      return access.chatglmApiKey;
    case ProviderName.SiliconFlow:
      return access.siliconflowApiKey;
    case ProviderName.Iflytek:
      return access.iflytekApiKey && access.iflytekApiSecret
        ? access.iflytekApiKey + ":" + access.iflytekApiSecret
        : "";
    case ProviderName["302.AI"]:
      return access.ai302ApiKey;
    default:
      return access.openaiApiKey;
  }
}

export function buildRequestHeaders(ignoreHeaders = false): Record<string, string> {
  const headers: Record<string, string> = ignoreHeaders
    ? {}
    : { "Content-Type": "application/json", Accept: "application/json" };
  const access = accessState();
  const provider = currentProviderName();
  const apiKey = providerKey(provider, access) ?? "";

  if (provider === ProviderName.Baidu && getHostBridge()) return headers;

  const isAzure = provider === ProviderName.Azure;
  const isAnthropic = provider === ProviderName.Anthropic;
  const isGoogle = provider === ProviderName.Google;
  const headerName = isAzure
    ? "api-key"
    : isAnthropic
      ? "x-api-key"
      : isGoogle
        ? "x-goog-api-key"
        : "Authorization";
  const value = bearerValue(apiKey, isAzure || isAnthropic || isGoogle);
  if (value) {
    headers[headerName] = value;
  } else if (access.needCode && access.accessCode) {
    headers["Authorization"] = bearerValue(accessCodePrefix + access.accessCode);
  }
  return headers;
}
