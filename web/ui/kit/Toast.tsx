import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { cx } from "./ToolButton";
import styles from "./Toast.module.css";

export interface ToastAction {
  text: string;
  onClick: () => void;
}

export interface ToastHandle {
  hide(): void;
}

/** Time between starting to hide a toast and removing it. */
export const TOAST_HIDE_MS = 300;

/** Shows a toast at once; it starts to hide after `duration` ms and is removed 300 ms later. */
export function flashToast(content: string, action?: ToastAction, duration = 3000): ToastHandle {
  const div = document.createElement("div");
  div.className = cx("toast-container", styles.toastContainer);
  div.setAttribute("role", "status");
  document.body.appendChild(div);
  const root = createRoot(div);
  let removed = false;
  let hiding = false;

  const remove = () => {
    if (removed) return;
    removed = true;
    clearTimeout(timer);
    root.unmount();
    div.remove();
  };
  const hide = () => {
    if (hiding) return;
    hiding = true;
    div.classList.add(styles.hiding);
    setTimeout(remove, TOAST_HIDE_MS);
  };
  const timer = setTimeout(hide, duration);

  flushSync(() => {
    root.render(
      <div className={styles.toast}>
        <span className={styles.content}>{content}</span>
        {action && (
          <button
            type="button"
            className={styles.action}
            onClick={() => {
              action.onClick();
              remove();
            }}
          >
            {action.text}
          </button>
        )}
      </div>,
    );
  });
  return { hide };
}

