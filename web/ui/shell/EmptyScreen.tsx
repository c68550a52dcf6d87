import { useLocation } from "react-router-dom";
import { strings } from "../../foundation/i18n";
import { BrandLogo } from "./BrandLogo";
import styles from "./Shell.module.css";

/** The pane of a screen that is not open yet. */
export function ComingSoon(props: { title?: string }) {
  const { pathname } = useLocation();
  return (
    <section className={styles.empty} aria-label={props.title ?? pathname}>
      <BrandLogo size={56} decorative />
      <h2 className={styles.emptyTitle}>{props.title ? `${props.title} 即将开放` : "即将开放"}</h2>
      <p className={styles.emptyText}>{strings.WIP}</p>
    </section>
  );
}
