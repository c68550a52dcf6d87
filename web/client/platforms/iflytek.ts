// iFlytek Spark (OpenAI-compatible HTTP interface).
import { getMessageText, getTimeoutMsForModel, IFLYTEK_BASE_URL, IflytekPath, ProxyPath } from "../deps";
import { buildRequestHeaders } from "../headers";
import { runOwnLoop } from "../ownLoop";
import type { ChatCallOptions, LLMUsage, ModelEntryLike, ProviderAdapter, SpeechOptions } from "../types";
import {
  effectiveModelConfig,
  errorRecordText,
  failChat,
  fetchWithTimeout,
  joinPath,
  newController,
  resolveBaseUrl,
} from "./common";
import { guardCall, StreamError } from "./streamGuard";

/** One stream event: its delta text, or the error it reports (a non-zero `code`, or an `error` record). */
export function readSparkEvent(json: any): string | undefined {
  if (typeof json?.code === "number" && json.code !== 0) {
    throw new StreamError(json.message ? `${json.code}: ${json.message}` : String(json.code));
  }
  if (json?.error) throw new StreamError(errorRecordText(json.error));
  return json?.choices?.[0]?.delta?.content;
}

export class SparkApi implements ProviderAdapter {
  path(path: string): string {
    return joinPath(
      resolveBaseUrl({ urlField: "iflytekUrl", endpoint: IFLYTEK_BASE_URL, proxy: ProxyPath.Iflytek }),
      path,
    );
  }

  extractMessage(res: any): any {
    return res?.choices?.[0]?.message?.content ?? "";
  }

  async speech(_options: SpeechOptions): Promise<ArrayBuffer> {
    throw new Error("Method not implemented.");
  }

  async chat(options: ChatCallOptions): Promise<void> {
    const controller = newController(options);
    try {
      const modelConfig = effectiveModelConfig(options.config);
      const payload = {
        messages: options.messages.map((v) => ({ role: v.role, content: getMessageText(v) })),
        stream: options.config.stream,
        model: modelConfig.model,
        temperature: modelConfig.temperature,
        presence_penalty: modelConfig.presence_penalty,
        frequency_penalty: modelConfig.frequency_penalty,
        top_p: modelConfig.top_p,
      };
      console.log("[Request] Spark payload: ", payload);
      const chatPath = this.path(IflytekPath.ChatPath);
      const timeoutMs = getTimeoutMsForModel(modelConfig.model);
      if (options.config.stream) {
        const call = guardCall(options, controller);
        runOwnLoop(
          {
            tag: "[Spark]",
            url: chatPath,
            body: JSON.stringify(payload),
            headers: buildRequestHeaders(),
            controller,
            readEvent: call.guardEvent(readSparkEvent),
            errorsAsCallbacks: true,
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
        if (!res.ok) {
          const body = await res.text();
          options.onError?.(new Error(`Request failed with status ${res.status}: ${body}`));
          return;
        }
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
