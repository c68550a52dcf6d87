// Small controls of the settings rows: slider with its value, a number input
// that stores every keystroke through a guard, a switch and a text field.
import { useState, type ReactNode } from "react";
import { SettingsRow } from "../kit";
import styles from "./Settings.module.css";

/** A slider preceded by its title, or by its value when there is no title. */
export function RangeSlider(props: {
  title?: string;
  value: number;
  min: number;
  max: number;
  step: number;
  digits?: number;
  onChange: (value: number) => void;
  ariaLabel: string;
  disabled?: boolean;
}) {
  const shown = props.title ?? props.value.toFixed(props.digits ?? 0);
  return (
    <div className={styles.range}>
      <span className={styles.rangeValue} aria-hidden="true">
        {shown}
      </span>
      <input
        type="range"
        aria-label={props.ariaLabel}
        aria-valuetext={shown}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.currentTarget.valueAsNumber)}
      />
    </div>
  );
}

/**
 * A number input whose every change goes to the store through `onChange` (the
 * store's guard clamps it); while focused it keeps what the user typed, so a
 * cleared field can be typed into, and on leaving it shows the stored value.
 */
export function NumberField(props: {
  value: number;
  min: number;
  max: number;
  step?: number;
  ariaLabel: string;
  disabled?: boolean;
  onChange: (value: number) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      type="number"
      className={styles.number}
      aria-label={props.ariaLabel}
      min={props.min}
      max={props.max}
      step={props.step ?? 1}
      value={draft ?? String(props.value)}
      disabled={props.disabled}
      onChange={(e) => {
        setDraft(e.currentTarget.value);
        props.onChange(e.currentTarget.valueAsNumber);
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

/** A row with a checkbox named by the row's title. */
export function SwitchRow(props: {
  title: string;
  subTitle?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <SettingsRow title={props.title} subTitle={props.subTitle}>
      <input
        type="checkbox"
        className={styles.switch}
        role="switch"
        aria-label={props.title}
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.currentTarget.checked)}
      />
    </SettingsRow>
  );
}

/** A one-line text input named by its row. */
export function TextField(props: {
  value: string;
  ariaLabel: string;
  placeholder?: string;
  type?: "text" | "url";
  wide?: boolean;
  disabled?: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <input
      type={props.type ?? "text"}
      className={props.wide ? styles.wideText : styles.text}
      aria-label={props.ariaLabel}
      placeholder={props.placeholder}
      value={props.value}
      disabled={props.disabled}
      spellCheck={false}
      onChange={(e) => props.onChange(e.currentTarget.value)}
    />
  );
}
