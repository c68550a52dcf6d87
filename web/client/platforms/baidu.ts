// Baidu ERNIE.
import {
  accessState,
  BAIDU_BASE_URL,
  BAIDU_OAUTH_URL,
  BaiduPath,
  getMessageText,
  getTimeoutMsForModel,
  ProxyPath,
} from "../deps";
import { buildRequestHeaders } from "../headers";
import { runOwnLoop } from "../ownLoop";
import type { ChatCallOptions, LLMUsage, ModelEntryLike, ProviderAdapter, SpeechOptions } from "../types";
import {
  effectiveModelConfig,
  failChat,
  fetchWithTimeout,
  inDesktop,
  joinPath,
  newController,
  resolveBaseUrl,
  withQuery,
} from "./common";
import { guardCall, StreamError } from "./streamGuard";

/** Fetches an access token with the stored API key and secret. */
export async function getBaiduAccessToken(
  apiKey: string,
  secretKey: string,
): Promise<{ access_token: string; expires_in: number }> {
  const res = await fetch(
    BAIDU_OAUTH_URL +
      "?" +
      new URLSearchParams({ grant_type: "client_credentials", client_id: apiKey, client_secret: secretKey }).toString(),
    { method: "POST", mode: "cors" },
  );
  const json = await res.json();
  if (!res.ok || !json?.access_token) {
    throw new Error(json?.error_description || json?.error || `token request failed (${res.status})`);
  }
  return json;
}

/** ERNIE wants alternating turns starting with a user message and an odd count. */
export function shapeBaiduMessages(messages: ChatCallOptions["messages"]): Array<{ role: string; content: string }> {
  const out = messages.map((v) => ({
    role: v.role === "system" ? "user" : v.role,
    content: getMessageText(v),
  }));
  if (out.length % 2 === 0) {
    if (out[0]?.role === "user") out.splice(1, 0, { role: "assistant", content: " " });
    else out.unshift({ role: "user", content: " " });
  }
  return out;
}

/**
 * One stream event: its `result`; or the error it reports ({error_code,
 * error_msg}); or a question the safety review refused (`need_clear_history`,
 * with `ban_round` naming the turn), whose canned `result` is shown before the error.
 */
export function readErnieEvent(json: any): string | undefined {
  if (json?.error_code) {
    throw new StreamError(json.error_msg ? `${json.error_code}: ${json.error_msg}` : String(json.error_code));
  }
  if (json?.need_clear_history === true) {
    throw new StreamError(
      `Message is being blocked by the service's safety review (ban_round: ${json.ban_round ?? -1})`,
      typeof json.result === "string" ? json.result : "",
    );
  }
  return json?.result;
}

export class ErnieApi implements ProviderAdapter {
  path(path: string): string {
    return joinPath(resolveBaseUrl({ urlField: "baiduUrl", endpoint: BAIDU_BASE_URL, proxy: ProxyPath.Baidu }), path);
  }

  extractMessage(res: any): any {
    return res?.result ?? "";
  }

  async speech(_options: SpeechOptions): Promise<ArrayBuffer> {
    throw new Error("Method not implemented.");
  }

  async chat(options: ChatCallOptions): Promise<void> {
    const controller = newController(options);
    try {
      const modelConfig = effectiveModelConfig(options.config);
      const payload = {
        messages: shapeBaiduMessages(options.messages),
        stream: options.config.stream,
        model: modelConfig.model,
        temperature: modelConfig.temperature,
        presence_penalty: modelConfig.presence_penalty,
        frequency_penalty: modelConfig.frequency_penalty,
        top_p: modelConfig.top_p,
      };
      console.log("[Request] Baidu payload: ", payload);
      let chatPath = this.path(BaiduPath.ChatPath(modelConfig.model));
      const access = accessState();
      if (inDesktop() && access.useCustomConfig && access.baiduApiKey && access.baiduSecretKey) {
        const { access_token } = await getBaiduAccessToken(access.baiduApiKey, access.baiduSecretKey);
        chatPath = withQuery(chatPath, "access_token=" + access_token);
      }
      const timeoutMs = getTimeoutMsForModel(modelConfig.model);
      if (options.config.stream) {
        const call = guardCall(options, controller);
        runOwnLoop(
          {
            tag: "[Baidu]",
            url: chatPath,
            body: JSON.stringify(payload),
            headers: buildRequestHeaders(),
            controller,
            readEvent: call.guardEvent(readErnieEvent),
            errorsAsCallbacks: false,
            timeoutMs: options.requestTimeoutMs ?? timeoutMs,
          },
          call.options,
        );
      } else {
        const res = await fetchWithTimeout(
          chatPath,
          { method: "POST", body: JSON.stringify(payload), headers: buildRequestHeaders() },
          controller,
          timeoutMs,
        );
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
