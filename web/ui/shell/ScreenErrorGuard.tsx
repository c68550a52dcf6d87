import { Component, type ErrorInfo, type ReactNode } from "react";
import { askConfirm } from "../kit";
import { exportBackup } from "../../account/sync";
import { useChatStore } from "../../store/chat";
import { getBackupExporter } from "./registry";
import styles from "./ScreenErrorGuard.module.css";

interface State {
  error: Error | null;
  info: ErrorInfo | null;
}

/** Saves the local backup file, then clears everything and reloads, even if the export failed. */
export async function clearAllDataAfterBackup(): Promise<void> {
  try {
    await (getBackupExporter() ?? exportBackup)();
  } catch (e) {
    console.error("[ErrorGuard] backup export failed", e);
  }
  await useChatStore.getState().clearAllData();
}

/** Shows what went wrong when a screen throws while rendering, with a way out. */
export class ScreenErrorGuard extends Component<{ children?: ReactNode }, State> {
  state: State = { error: null, info: null };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("[ErrorGuard]", error);
    this.setState({ error, info });
  }

  private clearAll = async () => {
    if (await askConfirm("确认重置所有设置？")) await clearAllDataAfterBackup();
  };

  render() {
    const { error, info } = this.state;
    if (!error) return this.props.children;
    return (
      <div className={styles.guard} role="alert">
        <h2 className={styles.heading}>Oops, something went wrong!</h2>
        <p className={styles.message}>{String(error.message || error)}</p>
        {info?.componentStack && <pre className={styles.stack}>{info.componentStack.trim()}</pre>}
        <div className={styles.actions}>
          <button type="button" className={styles.danger} onClick={this.clearAll}>
            Clear All Data
          </button>
        </div>
      </div>
    );
  }
}
