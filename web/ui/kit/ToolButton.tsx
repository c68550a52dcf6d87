import type { CSSProperties, MouseEvent, ReactNode } from "react";
import styles from "./ToolButton.module.css";

export interface ToolButtonProps {
  icon?: ReactNode;
  text?: ReactNode;
  type?: "primary" | "danger";
  bordered?: boolean;
  shadow?: boolean;
  disabled?: boolean;
  title?: string;
  ariaLabel?: string;
  tabIndex?: number;
  autoFocus?: boolean;
  className?: string;
  style?: CSSProperties;
  onClick?: (e: MouseEvent<HTMLButtonElement>) => void;
}

function cx(...names: (string | false | undefined)[]) {
  return names.filter(Boolean).join(" ");
}

/** One button with an optional icon and text. */
export function ToolButton(props: ToolButtonProps) {
  return (
    <button
      type="button"
      className={cx(
        "clickable",
        styles.button,
        props.type === "primary" && styles.primary,
        props.type === "danger" && styles.danger,
        props.bordered && styles.bordered,
        props.shadow && styles.shadow,
        !props.text && styles.iconOnly,
        props.className,
      )}
      style={props.style}
      title={props.title}
      aria-label={props.ariaLabel ?? props.title}
      tabIndex={props.tabIndex}
      autoFocus={props.autoFocus}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.icon && <span className={cx(styles.icon, props.type === "primary" && "no-dark")}>{props.icon}</span>}
      {props.text && <span className={styles.text}>{props.text}</span>}
    </button>
  );
}

export { cx };
