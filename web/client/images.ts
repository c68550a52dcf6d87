// Image helpers for multimodal messages: compression, the service worker's
// image cache under "/api/cache", and uploads for agent conversations.
import { CACHE_URL_PREFIX, UPLOAD_URL } from "./deps";
import { backendBaseUrl, getAccessToken, getSessionProvider } from "./session";
import type { ContentPart } from "./types";

/** Longest data URL sent to a model. */
export const MAX_IMAGE_DATA_URL = 262144;

function readAsDataURL(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(blob);
  });
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("image decode failed"));
    img.src = src;
  });
}

function isHeic(file: Blob): boolean {
  const name = (file as File).name?.toLowerCase() ?? "";
  return /image\/hei[cf]/i.test(file.type) || name.endsWith(".heic") || name.endsWith(".heif");
}

async function heicToJpeg(file: Blob): Promise<Blob> {
  const { default: heic2any } = await import("heic2any");
  const out = await heic2any({ blob: file, toType: "image/jpeg" });
  return Array.isArray(out) ? out[0] : out;
}

/**
 * Encodes the image as JPEG so that its data URL is shorter than `maxLength`:
 * the quality drops from 0.9 by 0.1 down to 0.5, then the size shrinks by 0.9 a round.
 */
export async function shrinkImage(file: Blob, maxLength: number): Promise<string> {
  const source = isHeic(file) ? await heicToJpeg(file) : file;
  const dataUrl = await readAsDataURL(source);
  const img = await loadImage(dataUrl);
  const canvas = document.createElement("canvas");
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("canvas unavailable");
  let width = img.naturalWidth || img.width;
  let height = img.naturalHeight || img.height;
  let quality = 0.9;
  for (;;) {
    canvas.width = Math.max(1, Math.round(width));
    canvas.height = Math.max(1, Math.round(height));
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    const encoded = canvas.toDataURL("image/jpeg", quality);
    if (encoded.length < maxLength) return encoded;
    if (quality > 0.5) {
      quality = Math.round((quality - 0.1) * 10) / 10;
    } else {
      width *= 0.9;
      height *= 0.9;
      if (width < 1 && height < 1) return encoded;
    }
  }
}

export function base64ToBlob(data: string, type: string): Blob {
  const bin = atob(data);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type });
}

declare global {
  interface Window {
    _SW_ENABLED?: boolean;
  }
}

async function uploadToBackend(dataUrl: string, agentId: string): Promise<string> {
  const provider = getSessionProvider();
  let url: string | undefined;
  if (provider?.uploadImage) {
    url = (await provider.uploadImage(dataUrl, { agentId }))?.url;
  } else {
    const token = getAccessToken();
    const res = await fetch(backendBaseUrl() + "/upload/image", {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        ...(token ? { Authorization: "Bearer " + token } : {}),
      },
      body: JSON.stringify({ dataUrl, agentId }),
    });
    const json = await res.json().catch(() => undefined);
    url = res.ok && json?.code === 0 ? json?.data?.url : undefined;
  }
  if (!url) throw new Error("图片上传失败");
  return url;
}

/** Uploads an image: to the backend for an agent, else to the worker's cache (or inline). */
export async function uploadImage(file: Blob, options: { agentId?: string } = {}): Promise<string> {
  if (options.agentId) {
    const dataUrl = await shrinkImage(file, MAX_IMAGE_DATA_URL);
    return uploadToBackend(dataUrl, options.agentId);
  }
  if (!window._SW_ENABLED) return shrinkImage(file, MAX_IMAGE_DATA_URL);
  const body = new FormData();
  body.append("file", file);
  const res = await fetch(UPLOAD_URL, { method: "post", body, mode: "cors", credentials: "include" });
  const json = await res.json();
  if (json?.code === 0 && json?.data) return json.data as string;
  throw Error(`upload Error: ${json?.msg}`);
}

export async function dropCachedImage(address: string): Promise<Response> {
  return fetch(address, { method: "DELETE", mode: "cors", credentials: "include" });
}

const imageCache = new Map<string, string>();

async function cachedImageAsDataUrl(url: string): Promise<string> {
  const hit = imageCache.get(url);
  if (hit) return hit;
  const res = await fetch(url, { method: "GET", mode: "cors", credentials: "include" });
  const blob = await res.blob();
  const dataUrl = await shrinkImage(blob, MAX_IMAGE_DATA_URL);
  imageCache.set(url, dataUrl);
  return dataUrl;
}

async function mapImages(
  content: string | ContentPart[],
  toPart: (url: string) => any,
): Promise<string | any[]> {
  if (typeof content === "string") return content;
  const out: any[] = [];
  for (const part of content) {
    if (part?.type === "image_url" && part.image_url?.url) {
      let url = part.image_url.url;
      try {
        if (url.includes(CACHE_URL_PREFIX)) url = await cachedImageAsDataUrl(url);
        out.push(toPart(url));
      } catch (error) {
        console.error("Error processing image URL:", error);
      }
    } else {
      out.push({ ...part });
    }
  }
  return out;
}

/** Replaces cached image addresses by compressed data URLs. */
export function inlineCachedImages(content: string | ContentPart[]): Promise<string | ContentPart[]> {
  return mapImages(content, (url) => ({ type: "image_url", image_url: { url } })) as Promise<
    string | ContentPart[]
  >;
}

/** The same, in the DashScope form {image: address}. */
export function toDashScopeImages(content: string | ContentPart[]): Promise<string | any[]> {
  return mapImages(content, (url) => ({ image: url }));
}
