import { useState, type ReactNode } from "react";
import { ModelAvatar } from "./ModelAvatar";
import { cx } from "./ToolButton";
import styles from "./ChoiceList.module.css";

export interface ChoiceItem<T> {
  title: string;
  subTitle?: string;
  value: T;
  icon?: ReactNode;
  disable?: boolean;
}

export interface ChoiceListProps<T> {
  items: ChoiceItem<T>[];
  defaultSelectedValue?: T | T[];
  multiple?: boolean;
  onSelection?: (selection: T[]) => void;
  onClose?: () => void;
}

function initialSelection<T>(v: T | T[] | undefined): T[] {
  if (v === undefined) return [];
  return Array.isArray(v) ? v : [v];
}

/**
 * A list overlay. Single mode: a click selects and closes. Multiple mode: a
 * click toggles and reports the whole selection; the list stays open.
 */
export function ChoiceList<T>(props: ChoiceListProps<T>) {
  const [selected, setSelected] = useState<T[]>(() => initialSelection(props.defaultSelectedValue));

  const choose = (item: ChoiceItem<T>) => {
    if (item.disable) return;
    if (props.multiple) {
      const next = selected.includes(item.value)
        ? selected.filter((v) => v !== item.value)
        : [...selected, item.value];
      setSelected(next);
      props.onSelection?.(next);
    } else {
      props.onSelection?.([item.value]);
      props.onClose?.();
    }
  };

  return (
    <div
      className={cx("choice-list", styles.mask)}
      onClick={(e) => {
        if (e.target === e.currentTarget) props.onClose?.();
      }}
    >
      <div className={styles.content}>
        <ul className={styles.list} role="listbox" aria-multiselectable={!!props.multiple}>
          {props.items.map((item, i) => {
            const isSelected = selected.includes(item.value);
            return (
              <li
                key={i}
                role="option"
                aria-selected={isSelected}
                aria-disabled={!!item.disable}
                className={cx(styles.item, isSelected && styles.selected, item.disable && styles.disabled)}
                onClick={() => choose(item)}
              >
                <div className={styles.head}>
                  {item.icon ?? <ModelAvatar model={String(item.value)} />}
                  <div className={styles.texts}>
                    <div className={styles.title}>{item.title}</div>
                    {item.subTitle && <div className={styles.subTitle}>{item.subTitle}</div>}
                  </div>
                </div>
                {isSelected && <span className={styles.mark} aria-hidden="true" />}
              </li>
            );
          })}
        </ul>
      </div>
    </div>
  );
}
