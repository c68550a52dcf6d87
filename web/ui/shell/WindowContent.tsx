import type { ReactNode } from "react";
import styles from "./Shell.module.css";

/** The content pane beside the sidebar. */
export function WindowContent(props: { children?: ReactNode }) {
  return (
    <main className={styles.windowContent} id="app-body">
      {props.children}
    </main>
  );
}
