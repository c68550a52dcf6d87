// Request signature of the Tencent Cloud API ("TC3-HMAC-SHA256"), computed with
// WebCrypto from the stored secret id and secret key.

const enc = new TextEncoder();

function hex(buf: ArrayBuffer): string {
  return Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, "0")).join("");
}

async function sha256Hex(text: string): Promise<string> {
  return hex(await crypto.subtle.digest("SHA-256", enc.encode(text)));
}

async function hmac(key: ArrayBuffer | Uint8Array, message: string): Promise<ArrayBuffer> {
  const k = await crypto.subtle.importKey("raw", key as BufferSource, { name: "HMAC", hash: "SHA-256" }, false, [
    "sign",
  ]);
  return crypto.subtle.sign("HMAC", k, enc.encode(message));
}

export interface TencentSignInput {
  secretId: string;
  secretKey: string;
  /** Host name the request goes to, e.g. "hunyuan.tencentcloudapi.com". */
  host: string;
  /** Service name, e.g. "hunyuan". */
  service: string;
  action: string;
  version: string;
  /** The exact request body. */
  payload: string;
  /** Seconds since the epoch. */
  timestamp: number;
  region?: string;
  contentType?: string;
}

export const TC3_ALGORITHM = "TC3-HMAC-SHA256";

/** Headers that authenticate one POST request to a Tencent Cloud API. */
export async function tencentSignedHeaders(input: TencentSignInput): Promise<Record<string, string>> {
  const contentType = input.contentType ?? "application/json";
  const date = new Date(input.timestamp * 1000).toISOString().slice(0, 10);
  const signedHeaders = "content-type;host;x-tc-action";
  const canonicalHeaders =
    `content-type:${contentType}\n` + `host:${input.host}\n` + `x-tc-action:${input.action.toLowerCase()}\n`;
  const canonicalRequest = [
    "POST",
    "/",
    "",
    canonicalHeaders,
    signedHeaders,
    await sha256Hex(input.payload),
  ].join("\n");
  const credentialScope = `${date}/${input.service}/tc3_request`;
  const stringToSign = [
    TC3_ALGORITHM,
    String(input.timestamp),
    credentialScope,
    await sha256Hex(canonicalRequest),
  ].join("\n");
  const secretDate = await hmac(enc.encode("TC3" + input.secretKey), date);
  const secretService = await hmac(secretDate, input.service);
  const secretSigning = await hmac(secretService, "tc3_request");
  const signature = hex(await hmac(secretSigning, stringToSign));
  const headers: Record<string, string> = {
    Authorization: `${TC3_ALGORITHM} Credential=${input.secretId}/${credentialScope}, SignedHeaders=${signedHeaders}, Signature=${signature}`,
    "Content-Type": contentType,
    "X-TC-Action": input.action,
    "X-TC-Timestamp": String(input.timestamp),
    "X-TC-Version": input.version,
  };
  if (input.region) headers["X-TC-Region"] = input.region;
  return headers;
}
