import { useState, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes, type TextareaHTMLAttributes } from "react";
import { DownIcon, EyeIcon, EyeOffIcon } from "./icons";
import { cx } from "./ToolButton";
import styles from "./Inputs.module.css";

/** An input whose eye button switches between hidden and plain text. */
export function SecretInput(props: InputHTMLAttributes<HTMLInputElement> & { ariaLabel?: string }) {
  const [visible, setVisible] = useState(false);
  const { ariaLabel, className, ...rest } = props;
  return (
    <div className={cx(styles.secretInput, className)}>
      <button
        type="button"
        className={styles.eye}
        aria-label={visible ? "hide" : "show"}
        title={visible ? "hide" : "show"}
        onClick={() => setVisible(!visible)}
      >
        {visible ? <EyeIcon /> : <EyeOffIcon />}
      </button>
      <input {...rest} aria-label={ariaLabel ?? rest["aria-label"]} type={visible ? "text" : "password"} autoComplete="off" spellCheck={false} />
    </div>
  );
}

/** The styled multi-line input. */
export function MultiLineInput(props: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  const { className, ...rest } = props;
  return <textarea {...rest} className={cx(styles.multiLine, className)} />;
}

/** A native drop-down with a chevron. */
export function DropDown(props: SelectHTMLAttributes<HTMLSelectElement> & { align?: "left" | "center" }) {
  const { className, align, children, ...rest } = props;
  return (
    <div className={cx(styles.dropDown, align === "left" && styles.alignLeft, className)}>
      <select {...rest}>{children}</select>
      <span className={styles.chevron}>
        <DownIcon />
      </span>
    </div>
  );
}

/** Content over a mask; a click on the mask closes it. */
export function PopupPanel(props: { open: boolean; children?: ReactNode; content?: ReactNode; onClose: () => void }) {
  if (!props.open) return null;
  return (
    <div
      className={cx("popup-mask", styles.popupMask)}
      onClick={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div className={styles.popup} role="dialog">
        {props.content ?? props.children}
      </div>
    </div>
  );
}
