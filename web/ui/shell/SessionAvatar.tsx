import { ModelAvatar } from "../kit";
import { BrandLogo } from "./BrandLogo";

/** An emoji code ("1f638", "1f468-200d-1f4bb") as its text, or null when it is not one. */
export function emojiOf(code: string): string | null {
  if (!/^[0-9a-f]{2,6}(-[0-9a-f]{2,6})*$/i.test(code)) return null;
  try {
    return String.fromCodePoint(...code.split("-").map((h) => parseInt(h, 16)));
  } catch {
    return null;
  }
}

/** A conversation's mask avatar: its emoji, the product picture, or the model's icon. */
export function SessionAvatar(props: { avatar?: string; model?: string; size?: number }) {
  const size = props.size ?? 28;
  const avatar = props.avatar ?? "gpt-bot";
  if (avatar === "agent-moryx") return <BrandLogo size={size} round decorative />;
  const emoji = avatar === "gpt-bot" ? null : emojiOf(avatar);
  if (!emoji) return <ModelAvatar model={props.model ?? ""} size={size} />;
  return (
    <span
      aria-hidden="true"
      style={{
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        width: size,
        height: size,
        fontSize: size * 0.68,
        lineHeight: 1,
        flexShrink: 0,
        fontFamily: '"Apple Color Emoji", "Segoe UI Emoji", "Noto Color Emoji", sans-serif',
      }}
    >
      {emoji}
    </span>
  );
}
