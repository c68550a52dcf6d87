// Client of the artifact store on the backend's origin: POST the HTML and get
// an id back; GET with the id to read the HTML.
import { BACKEND_ORIGIN } from "../../foundation/build";
import { AppRoute, ProxyPath } from "../../foundation/constants";

/** Stores an HTML document and answers its id. */
export type ArtifactUploader = (html: string) => Promise<string>;

/** Address of the artifact store. */
export function artifactStoreUrl(): string {
  return BACKEND_ORIGIN + ProxyPath.Artifacts;
}

/** The address a shared artifact opens at: the page origin + "#/artifacts/" + id. */
export function sharedArtifactAddress(id: string, origin: string = globalThis.location?.origin ?? ""): string {
  return `${origin}#${AppRoute.Artifacts}/${encodeURIComponent(id)}`;
}

function idOf(body: unknown): string | undefined {
  if (!body || typeof body !== "object") return undefined;
  const record = body as { id?: unknown; data?: { id?: unknown } | null };
  const id = record.id ?? record.data?.id;
  return typeof id === "string" && id.length > 0 ? id : undefined;
}

export interface UploaderOptions {
  /** Store address; the backend's by default. */
  url?: string;
  /** The signed-in user's access token; the store accepts uploads only from signed-in users. */
  getToken?: () => string | undefined | null;
  fetchImpl?: typeof fetch;
}

/** An uploader that POSTs to the artifact store and reads {id} (or the backend envelope's data.id). */
export function makeArtifactUploader(options: UploaderOptions = {}): ArtifactUploader {
  return async (html) => {
    const doFetch = options.fetchImpl ?? fetch;
    const headers: Record<string, string> = { "Content-Type": "text/html; charset=utf-8" };
    const token = options.getToken?.();
    if (token) headers.Authorization = `Bearer ${token}`;
    const res = await doFetch(options.url ?? artifactStoreUrl(), { method: "POST", headers, body: html });
    if (!res.ok) throw new Error(`[Artifacts] upload failed: HTTP ${res.status}`);
    const id = idOf(await res.json());
    if (!id) throw new Error("[Artifacts] upload answered no id");
    return id;
  };
}

/** Reads a shared artifact; fails on a status above 300 or a network failure. */
export async function fetchArtifact(id: string, url: string = artifactStoreUrl(), fetchImpl: typeof fetch = fetch): Promise<string> {
  const res = await fetchImpl(`${url}?id=${encodeURIComponent(id)}`, { method: "GET" });
  if (res.status > 300 || !res.ok) throw new Error(`HTTP ${res.status}`);
  return res.text();
}

/** The id to share: the known one, or a fresh one from the uploader. */
export async function shareArtifact(html: string, upload: ArtifactUploader, knownId?: string): Promise<string> {
  if (knownId) return knownId;
  return upload(html);
}
