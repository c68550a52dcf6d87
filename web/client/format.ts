// Small text helpers of the client layer.

/** Formats a value as a fenced JSON block for display inside a reply. */
export function formatErrorBlock(value: unknown): string {
  let text: string;
  if (typeof value === "string") {
    text = value;
  } else {
    text = JSON.stringify(value, null, 2);
    if (text === "{}" || text === undefined) text = String(value);
  }
  if (text.startsWith("```json")) return text;
  return ["```json", text, "```"].join("\n");
}

export function emptyReplyText(status: number | undefined): string {
  if (typeof status === "number" && status >= 400) {
    return "请求失败（HTTP " + status + "），上游未返回错误正文。";
  }
  return "模型已连接，但本次没有返回正文。请稍后重试，或切换模型/知识库后再试。";
}

export function tryParseJson(text: string): { ok: true; value: any } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

/** The service's own error message of a reply: `message`, else `error.message`. */
export function replyMessage(json: any): string | undefined {
  if (!json || typeof json !== "object") return undefined;
  const m = json.message ?? json.error?.message;
  return typeof m === "string" && m.length > 0 ? m : undefined;
}
