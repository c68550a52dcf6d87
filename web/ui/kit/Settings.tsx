import type { ReactNode } from "react";
import { cx } from "./ToolButton";
import styles from "./Settings.module.css";

/** A card holding settings rows. */
export function SettingsList(props: { children?: ReactNode; id?: string; className?: string }) {
  return (
    <div className={cx("list", styles.list, props.className)} id={props.id}>
      {props.children}
    </div>
  );
}

export interface SettingsRowProps {
  title: ReactNode;
  subTitle?: ReactNode;
  icon?: ReactNode;
  vertical?: boolean;
  children?: ReactNode;
  className?: string;
}

/** Title and subtitle on the left, the control on the right (below it when vertical). */
export function SettingsRow(props: SettingsRowProps) {
  return (
    <div className={cx("list-item", styles.row, props.vertical && styles.vertical, props.className)}>
      <div className={styles.header}>
        {props.icon && <div className={styles.icon}>{props.icon}</div>}
        <div className={styles.texts}>
          <div className={styles.title}>{props.title}</div>
          {props.subTitle && <div className={styles.subTitle}>{props.subTitle}</div>}
        </div>
      </div>
      <div className={styles.control}>{props.children}</div>
    </div>
  );
}
