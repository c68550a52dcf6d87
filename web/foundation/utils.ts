// Shared browser helpers: messages, model classification, topics, versions,
// clipboard, downloads, files and platform detection.

import { useAccessStore } from "./access";
import {
  NARROW_MAX_WIDTH,
  ProviderName,
  standardTimeoutMs,
  thinkingTimeoutMs,
  visionExclusions,
  visionPatterns,
} from "./constants";
import { fetchViaHost, getHostBridge } from "./host";

export { guardedLocalStorage } from "./local-storage";
export { fetchViaHost, hostFetch, getHostBridge } from "./host";

// ---------------------------------------------------------------------------
// Notices: the UI kit installs its toast here; without it notices go to the console.

export type Notifier = (text: string) => void;
let notifier: Notifier = (text) => console.log("[Notice]", text);

export function setNotifier(fn: Notifier): void {
  notifier = fn;
}
export function notify(text: string): void {
  notifier(text);
}

// ---------------------------------------------------------------------------
// Messages

export interface MultimodalPart {
  type: "text" | "image_url" | string;
  text?: string;
  image_url?: { url?: string };
}

export interface MessageLike {
  content: string | MultimodalPart[];
}

export function getMessageText(message: MessageLike): string {
  if (typeof message.content === "string") return message.content;
  for (const part of message.content ?? []) {
    if (part.type === "text") return part.text ?? "";
  }
  return "";
}

export function getMessageTextWithoutThinking(message: MessageLike): string {
  return getMessageText(message)
    .split("\n")
    .filter((line) => !line.startsWith("> ") && line.trim() !== "")
    .join("\n")
    .trim();
}

export function listMessageImages(message: MessageLike): string[] {
  if (typeof message.content === "string") return [];
  const urls: string[] = [];
  for (const part of message.content ?? []) {
    if (part.type === "image_url") urls.push(part.image_url?.url ?? "");
  }
  return urls;
}

// ---------------------------------------------------------------------------
// Models

export function acceptsImages(model: string): boolean {
  const listed = (useAccessStore.getState().visionModels ?? "")
    .split(",")
    .map((v) => v.trim())
    .filter(Boolean);
  if (listed.includes(model)) return true;
  return !visionExclusions.some((r) => r.test(model)) && visionPatterns.some((r) => r.test(model));
}

export function isDallE3Model(model: string): boolean {
  return model === "dall-e-3";
}

export function getTimeoutMsForModel(model: string): number {
  const m = model.toLowerCase();
  if (
    m.startsWith("dall-e") ||
    m.startsWith("dalle") ||
    m.startsWith("o1") ||
    m.startsWith("o3") ||
    m.includes("deepseek-r") ||
    m.includes("-thinking")
  ) {
    return thinkingTimeoutMs;
  }
  return standardTimeoutMs;
}

export function imageSizesFor(model: string): string[] {
  if (model === "dall-e-3") return ["1024x1024", "1792x1024", "1024x1792"];
  if (model.toLowerCase().includes("cogview")) {
    return ["1024x1024", "768x1344", "864x1152", "1344x768", "1152x864", "1440x720", "720x1440"];
  }
  return [];
}

export function hasImageSizes(model: string): boolean {
  return imageSizesFor(model).length > 0;
}

export function providerSupportsTools(provider: string, model: string): boolean {
  switch (provider) {
    case ProviderName.OpenAI:
    case ProviderName.Azure:
    case ProviderName.Moonshot:
    case ProviderName.ChatGLM:
      return true;
    case ProviderName.Anthropic:
      return !model.includes("claude-2");
    case ProviderName.Google:
      return !model.includes("vision");
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Texts and versions

export function cleanTopic(topic: string): string {
  return topic
    .replace(/^["“”*]+|["“”*]+$/g, "")
    .replace(/[，。！？”“"、,.!?*]*$/, "");
}

export function compareVersions(a: string, b: string): number {
  if (a.startsWith(b + "-")) return -1;
  if (b.startsWith(a + "-")) return 1;
  return a.localeCompare(b, undefined, { numeric: true, sensitivity: "case", caseFirst: "upper" });
}

// ---------------------------------------------------------------------------
// Clipboard, downloads and files

export async function copyText(text: string): Promise<void> {
  try {
    const bridge = getHostBridge();
    if (bridge?.writeText) {
      await bridge.writeText(text);
    } else {
      await navigator.clipboard.writeText(text);
    }
    notify("已写入剪贴板");
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.focus();
    area.select();
    try {
      document.execCommand("copy");
      notify("已写入剪贴板");
    } catch {
      notify("复制失败，请赋予剪贴板权限");
    }
    document.body.removeChild(area);
  }
}

export async function downloadTextFile(text: string, fileName: string): Promise<void> {
  const bridge = getHostBridge();
  if (bridge?.dialog && bridge.fs) {
    const ext = fileName.includes(".") ? fileName.slice(fileName.lastIndexOf(".") + 1) : "";
    try {
      const path = await bridge.dialog.save({
        defaultPath: fileName,
        filters: [
          { name: `${ext} files`, extensions: [ext] },
          { name: "All Files", extensions: ["*"] },
        ],
      });
      if (!path) {
        notify("下载失败。");
        return;
      }
      await bridge.fs.writeTextFile(path, text);
      notify("内容已下载到您的目录。");
    } catch {
      notify("下载失败。");
    }
    return;
  }
  const link = document.createElement("a");
  link.setAttribute("href", "data:text/plain;charset=utf-8," + encodeURIComponent(text));
  link.setAttribute("download", fileName);
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  document.body.removeChild(link);
}

export function readJsonFile(): Promise<string> {
  return new Promise((resolve, reject) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = "application/json";
    input.onchange = () => {
      const file = input.files?.[0];
      if (!file) return;
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result ?? ""));
      reader.onerror = () => reject(reader.error ?? new Error("read error"));
      reader.readAsText(file);
    };
    input.click();
  });
}

// ---------------------------------------------------------------------------
// Platform and screen

export type PlatformKind = "desktop" | "android" | "web";

interface MobileContainer {
  isNativePlatform?: () => boolean;
  getPlatform?: () => string;
}

let platformCache: PlatformKind | undefined;

export function detectPlatform(): PlatformKind {
  if (platformCache) return platformCache;
  if (getHostBridge()) {
    platformCache = "desktop";
    return platformCache;
  }
  const w = typeof window !== "undefined" ? (window as unknown as { Capacitor?: MobileContainer }) : undefined;
  const container = w?.Capacitor;
  const ua = typeof navigator !== "undefined" ? navigator.userAgent.toLowerCase() : "";
  if (container && (container.isNativePlatform?.() || ua.includes("android"))) {
    platformCache = "android";
  } else {
    platformCache = "web";
  }
  return platformCache;
}

/** Forgets the cached platform kind (tests). */
export function resetPlatformCache(): void {
  platformCache = undefined;
}

export function isAppleMobile(): boolean {
  if (typeof navigator === "undefined") return false;
  const ua = navigator.userAgent.toLowerCase();
  return ua.includes("iphone") || ua.includes("ipad") || ua.includes("ipod");
}

export function isMobileScreen(width = typeof window !== "undefined" ? window.innerWidth : 1024): boolean {
  return width <= NARROW_MAX_WIDTH;
}

export function readStyleVar(name: string): string {
  return getComputedStyle(document.body).getPropertyValue(name).trim();
}

let measureText: HTMLDivElement | undefined;
let measureLine: HTMLDivElement | undefined;

function makeMeasurer(): HTMLDivElement {
  const div = document.createElement("div");
  div.style.position = "absolute";
  div.style.top = "-9999px";
  div.style.left = "0";
  div.style.visibility = "hidden";
  div.style.whiteSpace = "pre-wrap";
  div.style.wordBreak = "break-word";
  div.style.overflowWrap = "break-word";
  div.style.fontSize = "14px";
  document.body.appendChild(div);
  return div;
}

/** Rows a text area needs for its current value. */
export function measureTextareaRows(textarea: HTMLTextAreaElement): number {
  if (!measureText || !measureText.isConnected) measureText = makeMeasurer();
  if (!measureLine || !measureLine.isConnected) {
    measureLine = makeMeasurer();
    measureLine.innerText = "TEXT_FOR_MEASURE";
  }
  const style = getComputedStyle(textarea);
  const padding = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
  measureText.style.width = `${textarea.clientWidth - padding}px`;
  measureText.style.fontSize = style.fontSize;
  measureText.style.fontFamily = style.fontFamily;
  measureLine.style.fontSize = style.fontSize;
  measureLine.style.fontFamily = style.fontFamily;
  const value = textarea.value;
  measureText.innerText = value || "1";
  const lineHeight = measureLine.getBoundingClientRect().height || measureLine.offsetHeight;
  const height = measureText.getBoundingClientRect().height || measureText.offsetHeight;
  const rows = lineHeight > 0 ? Math.round(height / lineHeight) : 1;
  return rows + (value.endsWith("\n") ? 1 : 0);
}

// ---------------------------------------------------------------------------
// OpenAPI client support

export interface OpenApiRequest {
  baseURL?: string;
  url?: string;
  method?: string;
  headers?: Record<string, string>;
  params?: Record<string, unknown>;
  data?: unknown;
  signal?: AbortSignal;
}

export interface OpenApiResponse {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  data: string;
}

export async function openApiFetchAdapter(request: OpenApiRequest): Promise<OpenApiResponse> {
  let url = (request.baseURL ?? "") + (request.url ?? "");
  const params = request.params ?? {};
  const query = Object.entries(params)
    .filter(([, v]) => v !== undefined && v !== null)
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`)
    .join("&");
  if (query) url += "?" + query;
  const body =
    request.data === undefined || request.data === null
      ? undefined
      : typeof request.data === "string"
        ? request.data
        : JSON.stringify(request.data);
  const res = await fetchViaHost(url, {
    method: request.method ?? "GET",
    headers: request.headers,
    body,
    signal: request.signal,
  });
  const headers: Record<string, string> = {};
  res.headers.forEach((v, k) => (headers[k] = v));
  return { status: res.status, statusText: res.statusText, headers, data: await res.text() };
}

export interface OpenApiOperation {
  operationId?: string;
  method: string;
  path: string;
}

export function operationName(operation: OpenApiOperation): string {
  return operation.operationId || `${operation.method.toUpperCase()}${operation.path.replaceAll("/", "_")}`;
}
