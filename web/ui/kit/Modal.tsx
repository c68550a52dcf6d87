import {
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type ReactElement,
  type ReactNode,
} from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { CancelIcon, CloseIcon, ConfirmIcon, MaxIcon, MinIcon } from "./icons";
import { MultiLineInput } from "./Inputs";
import { ToolButton, cx } from "./ToolButton";
import styles from "./Modal.module.css";

const openDialogs: object[] = [];

export interface ModalDialogProps {
  title: ReactNode;
  children?: ReactNode;
  actions?: ReactElement[];
  footer?: ReactNode;
  defaultMax?: boolean;
  onClose?: () => void;
}

/** Header with title, maximise/restore and close; body; footer with the actions. Escape closes. */
export function ModalDialog(props: ModalDialogProps) {
  const [isMax, setMax] = useState(!!props.defaultMax);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;

  useEffect(() => {
    // Escape closes only the topmost dialog.
    const token = {};
    openDialogs.push(token);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && openDialogs[openDialogs.length - 1] === token) {
        e.stopPropagation();
        onClose.current?.();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      const i = openDialogs.indexOf(token);
      if (i >= 0) openDialogs.splice(i, 1);
    };
  }, []);

  return (
    <div className={cx(styles.modal, isMax && styles.max, "modal-container")} role="dialog" aria-modal="true">
      <div className={styles.header}>
        <div className={styles.title}>{props.title}</div>
        <div className={styles.headerActions}>
          <button
            type="button"
            className={styles.headerAction}
            aria-label={isMax ? "restore" : "maximize"}
            onClick={() => setMax(!isMax)}
          >
            {isMax ? <MinIcon /> : <MaxIcon />}
          </button>
          <button type="button" className={styles.headerAction} aria-label="close" onClick={() => props.onClose?.()}>
            <CloseIcon />
          </button>
        </div>
      </div>
      <div className={styles.content}>{props.children}</div>
      {(props.footer || (props.actions && props.actions.length > 0)) && (
        <div className={styles.footer}>
          <div className={styles.footerCustom}>{props.footer}</div>
          <div className={styles.actions}>
            {props.actions?.map((action, i) => (
              <div key={i}>{action}</div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

/** The dimmed overlay of a dialog rendered in place; a click beside the dialog closes it. */
export function ModalOverlay(props: { children?: ReactNode; onClose?: () => void }) {
  return (
    <div
      className={cx("modal-mask", styles.mask)}
      onClick={(e) => {
        if (e.target === e.currentTarget) props.onClose?.();
      }}
    >
      {props.children}
    </div>
  );
}

export interface OpenModalOptions extends ModalDialogProps {
  /** A click on the overlay beside the dialog closes it (default true). */
  closeOnMask?: boolean;
}

export interface ModalHandle {
  close(): void;
}

/** Mounts a ModalDialog in a fresh overlay ("modal-mask") appended to the page. */
export function openModalDialog(options: OpenModalOptions): ModalHandle {
  const div = document.createElement("div");
  div.className = cx("modal-mask", styles.mask);
  document.body.appendChild(div);
  const root = createRoot(div);
  let closed = false;

  const close = () => {
    if (closed) return;
    closed = true;
    options.onClose?.();
    root.unmount();
    div.remove();
  };

  div.addEventListener("click", (e) => {
    if (e.target === div && options.closeOnMask !== false) close();
  });

  flushSync(() => {
    root.render(<ModalDialog {...options} onClose={close} />);
  });
  return { close };
}

/**
 * Asks for confirmation. Yields true for "确认", false for "取消"; closing the
 * dialog any other way yields nothing, so neither branch of the caller runs.
 */
export function askConfirm(content: ReactNode): Promise<boolean> {
  return new Promise((resolve) => {
    let handle: ModalHandle | undefined;
    const answer = (value: boolean) => {
      resolve(value);
      handle?.close();
    };
    handle = openModalDialog({
      title: "确认",
      closeOnMask: false,
      children: <div className={styles.confirmText}>{content}</div>,
      actions: [
        <ToolButton key="cancel" text="取消" icon={<CancelIcon />} bordered onClick={() => answer(false)} />,
        <ToolButton
          key="confirm"
          text="确认"
          type="primary"
          icon={<ConfirmIcon />}
          autoFocus
          bordered
          onClick={() => answer(true)}
        />,
      ],
    });
  });
}

function PromptInput(props: { value: string; rows: number; onChange: (v: string) => void }) {
  const [value, setValue] = useState(props.value);
  return (
    <MultiLineInput
      className={styles.prompt}
      autoFocus
      value={value}
      rows={props.rows}
      onChange={(e) => {
        setValue(e.currentTarget.value);
        props.onChange(e.currentTarget.value);
      }}
    />
  );
}

/** Asks for a text; yields the edited text on "确认", nothing on "取消". */
export function askText(title: ReactNode, value = "", rows = 3): Promise<string> {
  return new Promise((resolve) => {
    let current = value;
    let handle: ModalHandle | undefined;
    handle = openModalDialog({
      title,
      children: <PromptInput value={value} rows={rows} onChange={(v) => (current = v)} />,
      actions: [
        <ToolButton key="cancel" text="取消" icon={<CancelIcon />} bordered onClick={() => handle?.close()} />,
        <ToolButton
          key="confirm"
          text="确认"
          type="primary"
          icon={<ConfirmIcon />}
          bordered
          onClick={() => {
            resolve(current);
            handle?.close();
          }}
        />,
      ],
    });
  });
}

/** Shows an image centred in a modal. */
export function openImageViewer(
  src: string,
  defaultMax?: boolean,
  imageStyle?: CSSProperties,
  boxStyle?: CSSProperties,
): ModalHandle {
  return openModalDialog({
    title: "长按或右键保存图片",
    defaultMax,
    children: (
      <div className={styles.imageBox} style={boxStyle}>
        <img src={src} alt="" className={imageStyle ? undefined : styles.image} style={imageStyle} />
      </div>
    ),
  });
}
