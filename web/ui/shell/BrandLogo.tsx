import logoUrl from "./logo.svg";

/** The product logo; `round` draws it as a circle, `decorative` keeps it out of the accessible text. */
export function BrandLogo(props: { size: number; round?: boolean; decorative?: boolean; className?: string }) {
  return (
    <img
      src={logoUrl}
      alt={props.decorative ? "" : "Veyra"}
      width={props.size}
      height={props.size}
      className={props.className}
      draggable={false}
      style={{ borderRadius: props.round ? "50%" : Math.round(props.size * 0.22), flexShrink: 0, display: "block" }}
    />
  );
}
