// Tencent Hunyuan.
import {
  accessCodePrefix,
  accessState,
  acceptsImages,
  getMessageText,
  getTimeoutMsForModel,
  ProxyPath,
  TENCENT_BASE_URL,
} from "../deps";
import { bearerValue } from "../headers";
import { runOwnLoop } from "../ownLoop";
import type { ChatCallOptions, LLMUsage, ModelEntryLike, ProviderAdapter, SpeechOptions } from "../types";
import { effectiveModelConfig, failChat, fetchWithTimeout, newController, resolveBaseUrl } from "./common";
import { guardCall, StreamError } from "./streamGuard";
import { tencentSignedHeaders } from "./tencentSign";

export const HUNYUAN_SERVICE = "hunyuan";
export const HUNYUAN_ACTION = "ChatCompletions";
export const HUNYUAN_VERSION = "2023-09-01";

/** "top_p" → "TopP", "model" → "Model". */
export function capitalizeKey(key: string): string {
  return key
    .split("_")
    .map((p) => (p ? p[0].toUpperCase() + p.slice(1) : p))
    .join("");
}

/** Converts every key, also inside nested records and lists, to its capitalised form. */
export function capitalizeKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(capitalizeKeys);
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[capitalizeKey(k)] = capitalizeKeys(v);
    return out;
  }
  return value;
}

/**
 * One stream event: its delta text, or the error it reports — `ErrorMsg` (a
 * failure while streaming), a `Response.Error` record, or the finish reason
 * "sensitive" (an answer stopped by the content review).
 */
export function readHunyuanEvent(json: any): string | undefined {
  const streamError = json?.ErrorMsg;
  if (streamError && (streamError.Msg || streamError.Code)) {
    throw new StreamError(streamError.Code ? `${streamError.Code}: ${streamError.Msg ?? ""}` : String(streamError.Msg));
  }
  const error = json?.Response?.Error;
  if (error) throw new StreamError(error.Code ? `${error.Code}: ${error.Message ?? ""}` : String(error.Message));
  const choice = json?.Choices?.[0];
  const content: string | undefined = choice?.Delta?.Content;
  if (choice?.FinishReason === "sensitive") {
    throw new StreamError("Response blocked by the service's content review (FinishReason: sensitive)", content ?? "");
  }
  return content;
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return new URL(TENCENT_BASE_URL).host;
  }
}

export class HunyuanApi implements ProviderAdapter {
  path(): string {
    const base = resolveBaseUrl({ urlField: "tencentUrl", endpoint: TENCENT_BASE_URL, proxy: ProxyPath.Tencent });
    console.debug("[Proxy Endpoint] ", base);
    return base;
  }

  extractMessage(res: any): any {
    return res?.Choices?.[0]?.Message?.Content ?? "";
  }

  async speech(_options: SpeechOptions): Promise<ArrayBuffer> {
    throw new Error("Method not implemented.");
  }

  buildPayload(options: ChatCallOptions): any {
    const modelConfig = effectiveModelConfig(options.config);
    const vision = acceptsImages(modelConfig.model);
    const messages = options.messages.map((v, index) => ({
      role: index !== 0 && v.role === "system" ? "user" : v.role,
      content: vision ? v.content : getMessageText(v),
    }));
    return capitalizeKeys({
      model: modelConfig.model,
      messages,
      temperature: modelConfig.temperature,
      top_p: modelConfig.top_p,
      stream: options.config.stream,
    });
  }

  /**
   * Signed headers when a secret id and key are stored. Without them the request
   * carries no key of another service: only the access code of a protected deployment.
   */
  async headers(url: string, body: string): Promise<Record<string, string>> {
    const access = accessState();
    if (!access.tencentSecretId || !access.tencentSecretKey) {
      const headers: Record<string, string> = { "Content-Type": "application/json", Accept: "application/json" };
      if (access.needCode && access.accessCode) {
        headers["Authorization"] = bearerValue(accessCodePrefix + access.accessCode);
      }
      return headers;
    }
    const signed = await tencentSignedHeaders({
      secretId: String(access.tencentSecretId).trim(),
      secretKey: String(access.tencentSecretKey).trim(),
      host: hostOf(url),
      service: HUNYUAN_SERVICE,
      action: HUNYUAN_ACTION,
      version: HUNYUAN_VERSION,
      payload: body,
      timestamp: Math.floor(Date.now() / 1000),
    });
    return { Accept: "application/json", ...signed };
  }

  async chat(options: ChatCallOptions): Promise<void> {
    const controller = newController(options);
    try {
      const model = effectiveModelConfig(options.config).model;
      const payload = this.buildPayload(options);
      console.log("[Request] Tencent payload: ", payload);
      const url = this.path();
      const body = JSON.stringify(payload);
      const headers = await this.headers(url, body);
      const timeoutMs = getTimeoutMsForModel(model);
      if (options.config.stream) {
        const call = guardCall(options, controller);
        runOwnLoop(
          {
            tag: "[Tencent]",
            url,
            body,
            headers,
            controller,
            readEvent: call.guardEvent(readHunyuanEvent),
            errorsAsCallbacks: false,
            timeoutMs: options.requestTimeoutMs ?? timeoutMs,
          },
          call.options,
        );
      } else {
        const res = await fetchWithTimeout(url, { method: "POST", body, headers }, controller, timeoutMs);
        const resJson = await res.json();
        options.onFinish(this.extractMessage(resJson), res);
      }
    } catch (e) {
      failChat(options, e);
    }
  }

  async usage(): Promise<LLMUsage> {
    return { used: 0, total: 0 };
  }

  async models(): Promise<ModelEntryLike[]> {
    return [];
  }
}
