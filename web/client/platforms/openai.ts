// OpenAI and Azure OpenAI.
import {
  accessState,
  acceptsImages,
  appConfigState,
  AzurePath,
  buildModelTable,
  getMessageText,
  getTimeoutMsForModel,
  hostFetch,
  inDesktopBuild,
  isDallE3Model,
  OPENAI_BASE_URL,
  OpenaiPath,
  ProviderName,
  ProxyPath,
  builtinModels,
  unauthorizedHint,
} from "../deps";
import { streamWithReasoning } from "../engine";
import { buildRequestHeaders } from "../headers";
import { base64ToBlob, inlineCachedImages, uploadImage } from "../images";
import type { ChatCallOptions, LLMUsage, ModelEntryLike, ProviderAdapter, SpeechOptions } from "../types";
import {
  appendToMessages,
  effectiveModelConfig,
  failChat,
  fetchWithTimeout,
  newController,
  openAiChunkParser,
  toolsOf,
} from "./common";
import { guardCall } from "./streamGuard";

export const AI_GATEWAY_HOST = "gateway.ai.cloudflare.com";

/** Shortens addresses of the AI gateway to the form the gateway expects. */
export function rewriteGatewayUrl(fetchUrl: string): string {
  let host = "";
  try {
    host = new URL(fetchUrl).host;
  } catch {
    return fetchUrl;
  }
  if (host !== AI_GATEWAY_HOST) return fetchUrl;
  const segs = fetchUrl.split("/");
  if (segs[6] === "azure-openai") return [...segs.slice(0, 8), ...segs.slice(-3)].join("/");
  if (segs[6] === "openai" || segs[6] === "anthropic") {
    return [...segs.slice(0, 7), ...segs.slice(-2)].join("/");
  }
  return fetchUrl;
}

export function isOSeriesModel(model: string): boolean {
  return model.startsWith("o1") || model.startsWith("o3") || model.startsWith("o4-mini");
}

export function isGpt5Model(model: string): boolean {
  return model.startsWith("gpt-5");
}

function ymd(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export class ChatGPTApi implements ProviderAdapter {
  disableListModels = true;

  path(path: string): string {
    const access = accessState();
    const isAzure = path.includes("deployments");
    let baseUrl = "";
    if (access.useCustomConfig) {
      if (isAzure && !(access.azureUrl && access.azureApiKey && access.azureApiVersion)) {
        throw Error("incomplete azure config, please check it in your settings page");
      }
      baseUrl = (isAzure ? access.azureUrl : access.openaiUrl) ?? "";
    }
    if (baseUrl.length === 0) {
      baseUrl = inDesktopBuild() ? OPENAI_BASE_URL : isAzure ? ProxyPath.Azure : ProxyPath.OpenAI;
    }
    if (baseUrl.endsWith("/")) baseUrl = baseUrl.slice(0, -1);
    if (!baseUrl.startsWith("http") && !isAzure && !baseUrl.startsWith(ProxyPath.OpenAI)) {
      baseUrl = "https://" + baseUrl;
    }
    console.debug("[Proxy Endpoint] ", baseUrl, path);
    return rewriteGatewayUrl([baseUrl, path].join("/"));
  }

  async extractMessage(res: any): Promise<any> {
    if (res?.error) return "```\n" + JSON.stringify(res, null, 4) + "\n```";
    if (res?.data) {
      let url: string = res.data?.[0]?.url ?? "";
      const b64 = res.data?.[0]?.b64_json;
      if (!url && b64) url = await uploadImage(base64ToBlob(b64, "image/png"));
      return [{ type: "image_url", image_url: { url } }];
    }
    return res?.choices?.[0]?.message?.content ?? res;
  }

  async speech(options: SpeechOptions): Promise<ArrayBuffer> {
    const requestPayload = {
      model: options.model,
      input: options.input,
      voice: options.voice,
      response_format: options.response_format,
      speed: options.speed,
    };
    console.log("[Request] openai speech payload: ", requestPayload);
    const controller = new AbortController();
    options.onController?.(controller);
    try {
      const res = await fetchWithTimeout(
        this.path(OpenaiPath.SpeechPath),
        { method: "POST", body: JSON.stringify(requestPayload), headers: buildRequestHeaders() },
        controller,
        60000,
      );
      return await res.arrayBuffer();
    } catch (e) {
      console.log("[Request] failed to make a speech request", e);
      throw e;
    }
  }

  /** Builds the request payload of a chat call. */
  async buildPayload(options: ChatCallOptions): Promise<{ payload: any; isDalle3: boolean }> {
    const modelConfig = effectiveModelConfig(options.config);
    const model = modelConfig.model;
    const isDalle3 = isDallE3Model(model);
    if (isDalle3) {
      const prompt = getMessageText(options.messages.slice(-1)[0] ?? { content: "" });
      return {
        isDalle3,
        payload: {
          model,
          prompt,
          response_format: "b64_json",
          n: 1,
          size: options.config.size ?? "1024x1024",
          quality: options.config.quality ?? "standard",
          style: options.config.style ?? "vivid",
        },
      };
    }
    const isO = isOSeriesModel(model);
    const isGpt5 = isGpt5Model(model);
    const vision = acceptsImages(model);
    const messages: any[] = [];
    for (const v of options.messages) {
      const content = vision ? await inlineCachedImages(v.content) : getMessageText(v);
      if (!(isO && v.role === "system")) messages.push({ role: v.role, content });
    }
    const payload: any = {
      messages,
      stream: options.config.stream,
      model,
      temperature: isO || isGpt5 ? 1 : modelConfig.temperature,
      presence_penalty: isO ? 0 : modelConfig.presence_penalty,
      frequency_penalty: isO ? 0 : modelConfig.frequency_penalty,
      top_p: isO ? 1 : modelConfig.top_p,
    };
    if (isGpt5) {
      payload.max_completion_tokens = modelConfig.max_tokens;
    } else if (isO) {
      payload.messages.unshift({ role: "developer", content: "Formatting re-enabled" });
      payload.max_completion_tokens = modelConfig.max_tokens;
    } else if (vision) {
      payload.max_tokens = Math.max(modelConfig.max_tokens, 4000);
    }
    return { payload, isDalle3 };
  }

  /** Address of a chat call for the given model and provider. */
  chatPath(model: string, providerName: string | undefined, isDalle3: boolean): string {
    if (providerName === ProviderName.Azure) {
      const access = accessState();
      const config = appConfigState();
      const table = buildModelTable(
        config.models ?? builtinModels,
        [config.customModels, access.customModels].filter(Boolean).join(","),
        access.defaultModel ?? "",
      );
      const entry = table.find(
        (m) => m.name === model && m.provider?.providerName === ProviderName.Azure,
      );
      const deployment = entry?.displayName || entry?.name || model;
      const version = access.useCustomConfig ? (access.azureApiVersion ?? "") : "";
      return this.path((isDalle3 ? AzurePath.ImagePath : AzurePath.ChatPath)(deployment, version));
    }
    return this.path(isDalle3 ? OpenaiPath.ImagePath : OpenaiPath.ChatPath);
  }

  async chat(options: ChatCallOptions): Promise<void> {
    const controller = newController(options);
    try {
      const modelConfig = effectiveModelConfig(options.config);
      const { payload, isDalle3 } = await this.buildPayload(options);
      console.log("[Request] openai payload: ", payload);
      const shouldStream = !isDalle3 && !!options.config.stream;
      const chatPath = this.chatPath(modelConfig.model, modelConfig.providerName, isDalle3);
      if (shouldStream) {
        const [tools, funcs] = await toolsOf();
        const parser = openAiChunkParser({ reasoning: true, byIndex: false });
        const call = guardCall(options, controller);
        streamWithReasoning(
          chatPath,
          payload,
          buildRequestHeaders(),
          tools,
          funcs,
          controller,
          call.guard(parser),
          (p, a, r) => {
            parser.reset();
            appendToMessages(p, a, r);
          },
          call.options,
        );
      } else {
        const res = await fetchWithTimeout(
          chatPath,
          { method: "POST", body: JSON.stringify(payload), headers: buildRequestHeaders() },
          controller,
          getTimeoutMsForModel(modelConfig.model),
        );
        const resJson = await res.json();
        const message = await this.extractMessage(resJson);
        options.onFinish(message, res);
      }
    } catch (e) {
      failChat(options, e);
    }
  }

  async usage(): Promise<LLMUsage> {
    const now = new Date();
    const start = new Date(now.getFullYear(), now.getMonth(), 1);
    const end = new Date(now.getTime() + 24 * 60 * 60 * 1000);
    const [used, subs] = await Promise.all([
      hostFetch(
        this.path(`${OpenaiPath.UsagePath}?start_date=${ymd(start)}&end_date=${ymd(end)}`),
        { method: "GET", headers: buildRequestHeaders() },
      ),
      hostFetch(this.path(OpenaiPath.SubsPath), { method: "GET", headers: buildRequestHeaders() }),
    ]);
    if (used.status === 401) throw new Error(unauthorizedHint());
    if (!used.ok || !subs.ok) throw new Error("Failed to query usage from openai");
    const response = (await used.json()) as { total_usage?: number; error?: { type: string; message: string } };
    const total = (await subs.json()) as { hard_limit_usd?: number };
    if (response.error && response.error.type) throw Error(response.error.message);
    return {
      used: Math.round(response.total_usage ?? 0) / 100,
      total: Math.round((total.hard_limit_usd ?? 0) * 100) / 100,
    };
  }

  async models(): Promise<ModelEntryLike[]> {
    return [...builtinModels] as ModelEntryLike[];
  }
}
