import { BrandLogo } from "./BrandLogo";
import styles from "./Loading.module.css";

/** The loading view: the logo above three pulsing dots; `noLogo` shows the dots alone. */
export function Loading(props: { noLogo?: boolean }) {
  return (
    <div className={styles.loading} role="status" aria-live="polite" aria-label="加载中">
      {!props.noLogo && <BrandLogo size={80} />}
      <div className={styles.dots} aria-hidden="true">
        <span />
        <span />
        <span />
      </div>
    </div>
  );
}
