// Avatars of masks and models: an emoji by its code, the product's persona
// pictures, or a provider badge chosen from the model name.
import type { CSSProperties } from "react";
import styles from "./Avatar.module.css";

export type ModelIconKind =
  | "persona"
  | "writer"
  | "openai"
  | "claude"
  | "gemini"
  | "gemma"
  | "meta"
  | "mistral"
  | "deepseek"
  | "moonshot"
  | "qwen"
  | "wenxin"
  | "grok"
  | "hunyuan"
  | "doubao"
  | "chatglm"
  | "bot";

/** Which picture stands for a model name. */
export function modelIconKind(model: string | undefined | null): ModelIconKind {
  const raw = model ?? "";
  const name = raw.toLowerCase();
  if (name.includes("agent:veyra") || raw.includes("Veyra") || raw.includes("国企助手")) return "persona";
  if (raw.includes("所有事项审计") || raw.includes("Moryx")) return "persona";
  if (raw.includes("国企公文写作专家") || raw.includes("Lissel")) return "writer";
  const starts = (...p: string[]) => p.some((x) => name.startsWith(x));
  if (starts("gpt", "chatgpt", "dall-e", "dalle", "o1", "o3")) return "openai";
  if (starts("claude")) return "claude";
  if (starts("gemini")) return "gemini";
  if (starts("gemma")) return "gemma";
  if (name.includes("llama")) return "meta";
  if (starts("mixtral", "codestral")) return "mistral";
  if (name.includes("deepseek")) return "deepseek";
  if (starts("moonshot")) return "moonshot";
  if (starts("qwen")) return "qwen";
  if (starts("ernie")) return "wenxin";
  if (starts("grok")) return "grok";
  if (starts("hunyuan")) return "hunyuan";
  if (starts("doubao", "ep-")) return "doubao";
  if (name.includes("glm") || starts("cogview-", "cogvideox-")) return "chatglm";
  return "bot";
}

/** Badge of each provider: its mark and colour (kept in the dark theme too). */
const BADGES: Record<Exclude<ModelIconKind, "persona" | "writer">, { label: string; bg: string; title: string }> = {
  openai: { label: "AI", bg: "#10a37f", title: "OpenAI" },
  claude: { label: "C", bg: "#d97757", title: "Claude" },
  gemini: { label: "G", bg: "#4285f4", title: "Gemini" },
  gemma: { label: "Gm", bg: "#3367d6", title: "Gemma" },
  meta: { label: "M", bg: "#0668e1", title: "Meta" },
  mistral: { label: "Mi", bg: "#f25d1c", title: "Mistral" },
  deepseek: { label: "D", bg: "#4d6bfe", title: "DeepSeek" },
  moonshot: { label: "K", bg: "#16191e", title: "Moonshot" },
  qwen: { label: "Q", bg: "#615ced", title: "Qwen" },
  wenxin: { label: "文", bg: "#2932e1", title: "Wenxin" },
  grok: { label: "X", bg: "#111111", title: "Grok" },
  hunyuan: { label: "混", bg: "#0052d9", title: "Hunyuan" },
  doubao: { label: "豆", bg: "#1e6bff", title: "Doubao" },
  chatglm: { label: "智", bg: "#3859ff", title: "ChatGLM" },
  bot: { label: "", bg: "#8a94a6", title: "AI" },
};

/** The product's persona picture. */
export function PersonaPicture(props: { size?: number }) {
  const size = props.size ?? 30;
  return (
    <svg className={styles.round} width={size} height={size} viewBox="0 0 30 30" role="img" aria-label="Veyra" data-icon="persona">
      <defs>
        <linearGradient id="veyra-persona" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#2b6ff2" />
          <stop offset="1" stopColor="#13a6c9" />
        </linearGradient>
      </defs>
      <circle cx="15" cy="15" r="15" fill="url(#veyra-persona)" />
      <path d="M8.5 9.5 L15 21 L21.5 9.5" fill="none" stroke="#fff" strokeWidth="2.6" strokeLinecap="round" strokeLinejoin="round" />
      <circle cx="15" cy="8.6" r="1.6" fill="#fff" />
    </svg>
  );
}

/** The writing persona's picture. */
export function WriterPicture(props: { size?: number }) {
  const size = props.size ?? 30;
  return (
    <svg className={styles.round} width={size} height={size} viewBox="0 0 30 30" role="img" aria-label="Lissel" data-icon="writer">
      <circle cx="15" cy="15" r="15" fill="#b45309" />
      <path d="M10 20.5 L11 16.5 L18.5 9 L21 11.5 L13.5 19 Z" fill="#fff" />
      <path d="M9 22 H21" stroke="#fde68a" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

/** A provider badge or persona picture for a model name (30 × 30, round). */
export function ModelIcon(props: { model?: string | null; size?: number }) {
  const size = props.size ?? 30;
  const kind = modelIconKind(props.model);
  if (kind === "persona") return <PersonaPicture size={size} />;
  if (kind === "writer") return <WriterPicture size={size} />;
  const badge = BADGES[kind];
  const style: CSSProperties = { width: size, height: size, background: badge.bg, fontSize: size * (badge.label.length > 1 ? 0.36 : 0.46) };
  return (
    <span className={styles.badge} style={style} role="img" aria-label={badge.title} data-icon={kind}>
      {badge.label || (
        <svg width={size * 0.6} height={size * 0.6} viewBox="0 0 24 24" aria-hidden="true">
          <rect x="5" y="8" width="14" height="11" rx="3" fill="#fff" />
          <circle cx="9.5" cy="13.5" r="1.5" fill={badge.bg} />
          <circle cx="14.5" cy="13.5" r="1.5" fill={badge.bg} />
          <path d="M12 4 V8" stroke="#fff" strokeWidth="2" strokeLinecap="round" />
        </svg>
      )}
    </span>
  );
}

/** An emoji code ("1f638", "1f469-200d-2695-fe0f") as its text, or null when it is not one. */
export function emojiFromCode(code: string): string | null {
  if (!/^[0-9a-f]{2,6}(-[0-9a-f]{2,6})*$/i.test(code)) return null;
  try {
    return String.fromCodePoint(...code.split("-").map((h) => parseInt(h, 16)));
  } catch {
    return null;
  }
}

/** An avatar given by code: the persona picture for "agent-moryx", else the emoji with that code. */
export function AvatarIcon(props: { avatar: string; size?: number }) {
  const size = props.size ?? 18;
  if (props.avatar === "agent-moryx") return <PersonaPicture size={Math.max(size, 18)} />;
  const emoji = emojiFromCode(props.avatar);
  return (
    <span className={styles.emoji} style={{ width: size, height: size, fontSize: size * 0.9 }} role="img" aria-label={emoji ?? props.avatar}>
      {emoji ?? "🙂"}
    </span>
  );
}

/** A mask's avatar: "gpt-bot" shows the model's icon, anything else the avatar itself. */
export function MaskAvatar(props: { avatar: string; model?: string; size?: number }) {
  if (props.avatar === "gpt-bot") return <ModelIcon model={props.model} size={props.size ?? 30} />;
  return <AvatarIcon avatar={props.avatar} size={props.size} />;
}

/** The kit's model-avatar renderer (installed by the composition root). */
export function renderModelAvatar(model: string) {
  return <ModelIcon model={model} />;
}
