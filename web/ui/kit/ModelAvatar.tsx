import type { ReactNode } from "react";

// Screens that own the product's avatar pictures install their renderer here;
// until then a letter badge stands in.
let renderer: ((model: string) => ReactNode) | undefined;

export function setModelAvatarRenderer(fn: (model: string) => ReactNode): void {
  renderer = fn;
}

function hue(text: string): number {
  let h = 0;
  for (const ch of text) h = (h * 31 + ch.codePointAt(0)!) % 360;
  return h;
}

/** The avatar of a model: the installed renderer, or a round letter badge. */
export function ModelAvatar(props: { model: string; size?: number }) {
  if (renderer) return <>{renderer(props.model)}</>;
  const size = props.size ?? 24;
  const letter = [...(props.model || "?")][0]?.toUpperCase() ?? "?";
  return (
    <span
      aria-hidden="true"
      style={{
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        width: size,
        height: size,
        borderRadius: "50%",
        flexShrink: 0,
        fontSize: size * 0.5,
        fontWeight: 600,
        color: "#fff",
        background: `hsl(${hue(props.model)} 55% 48%)`,
      }}
    >
      {letter}
    </span>
  );
}
