// The pieces every account screen is made of.

import { useId, type FormEvent, type ReactNode } from "react";
import { Link } from "react-router-dom";
import { cx } from "../kit/ToolButton";
import { ACCOUNT_MAX_LENGTH, normalizeAccount } from "../../account/fields";
import { BrandLogo } from "../shell/BrandLogo";
import styles from "./Account.module.css";

/** The message to show for a failed call: the error's own text, or the screen's fallback. */
export function errorText(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : fallback;
}

/** The navigator's user-agent text ("" outside a browser). */
export function currentUserAgent(): string {
  return typeof navigator !== "undefined" ? navigator.userAgent : "";
}

export function AccountPage(props: {
  back?: { text: string; to: string };
  title: ReactNode;
  subtitle?: ReactNode;
  logo?: boolean;
  wide?: boolean;
  children?: ReactNode;
  footer?: ReactNode;
}) {
  return (
    <main className={styles.page}>
      {props.back && (
        <Link className={styles.back} to={props.back.to}>
          {props.back.text}
        </Link>
      )}
      <section className={cx(styles.column, props.wide && styles.wide)} aria-labelledby="account-title">
        <header className={styles.brand}>
          {props.logo !== false && <BrandLogo size={72} round className={styles.logo} />}
          <h1 className={styles.title} id="account-title">
            {props.title}
          </h1>
          {props.subtitle && <p className={styles.subtitle}>{props.subtitle}</p>}
        </header>
        {props.children}
        {props.footer && <nav className={styles.footer}>{props.footer}</nav>}
      </section>
    </main>
  );
}

export function FooterLink(props: { to: string; children: ReactNode }) {
  return (
    <Link className={styles.link} to={props.to}>
      {props.children}
    </Link>
  );
}

/** A form that submits on its button and on Enter. */
export function AccountForm(props: { onSubmit: () => void; children: ReactNode; label?: string }) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    props.onSubmit();
  };
  return (
    <form className={styles.form} onSubmit={submit} noValidate aria-label={props.label}>
      {props.children}
    </form>
  );
}

export interface TextFieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  type?: "text" | "password" | "tel" | "email";
  maxLength?: number;
  autoComplete?: string;
  inputMode?: "text" | "numeric" | "tel" | "email";
  autoFocus?: boolean;
  /** A control inside the field, at its right end (show/hide). */
  toggle?: ReactNode;
  /** A button beside the field (send code). */
  aside?: ReactNode;
}

export function TextField(props: TextFieldProps) {
  const id = useId();
  return (
    <div className={styles.field}>
      <label className={styles.label} htmlFor={id}>
        {props.label}
      </label>
      <div className={cx(styles.control, !!props.toggle && styles.withToggle)}>
        <input
          id={id}
          className={styles.input}
          type={props.type ?? "text"}
          value={props.value}
          placeholder={props.placeholder}
          maxLength={props.maxLength}
          autoComplete={props.autoComplete}
          inputMode={props.inputMode}
          autoFocus={props.autoFocus}
          spellCheck={false}
          onChange={(e) => props.onChange(e.target.value)}
        />
        {props.toggle}
        {props.aside}
      </div>
    </div>
  );
}

/**
 * The show/hide control of a password field. "text" reads 显示 / 隐藏;
 * "emoji" shows 🙈 while the password is visible and 👁 while it is hidden.
 */
export function VisibilityToggle(props: { visible: boolean; onToggle: () => void; look: "text" | "emoji" }) {
  const emoji = props.look === "emoji";
  return (
    <button
      type="button"
      className={styles.toggle}
      aria-label={emoji ? (props.visible ? "隐藏密码" : "显示密码") : undefined}
      aria-pressed={props.visible}
      onClick={props.onToggle}
    >
      {emoji ? (props.visible ? "🙈" : "👁\uFE0F") : props.visible ? "隐藏" : "显示"}
    </button>
  );
}

export function ErrorLine(props: { text: string }) {
  return (
    <div className={styles.error} role="alert">
      {props.text}
    </div>
  );
}

export function SubmitButton(props: { busy: boolean; text: string; busyText: string }) {
  return (
    <button type="submit" className={styles.submit} disabled={props.busy} aria-busy={props.busy}>
      {props.busy ? props.busyText : props.text}
    </button>
  );
}

/** "手机号 / 邮箱": whitespace dropped as typed, at most 255 characters. */
export function AccountNameField(props: { value: string; onChange: (value: string) => void }) {
  return (
    <TextField
      label="手机号 / 邮箱"
      value={props.value}
      onChange={(v) => props.onChange(normalizeAccount(v))}
      placeholder="请输入手机号或邮箱"
      maxLength={ACCOUNT_MAX_LENGTH}
      autoComplete="username"
      autoFocus
    />
  );
}

/** A password field; with `onToggle` it carries the show/hide control. */
export function PasswordField(props: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  visible: boolean;
  onToggle?: () => void;
  look?: "text" | "emoji";
  autoComplete: "current-password" | "new-password";
  autoFocus?: boolean;
}) {
  return (
    <TextField
      label={props.label}
      type={props.visible ? "text" : "password"}
      value={props.value}
      onChange={props.onChange}
      placeholder={props.placeholder}
      autoComplete={props.autoComplete}
      autoFocus={props.autoFocus}
      toggle={
        props.onToggle && <VisibilityToggle look={props.look ?? "text"} visible={props.visible} onToggle={props.onToggle} />
      }
    />
  );
}
