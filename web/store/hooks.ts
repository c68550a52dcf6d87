// What the conversation store needs of higher layers, handed in by the
// composition root. An unset hook does nothing.

export interface ToastAction {
  text: string;
  onClick: () => void;
}

export type SyncTrigger = () => void;
export type ToastPresenter = (text: string, action?: ToastAction, ms?: number) => void;

/** MCP clients of the page; absent (disabled) in the desktop build. */
export interface McpBridge {
  isEnabled(): boolean | Promise<boolean>;
  /** Tools of every client that reports some, by client id. */
  clientTools(): Promise<Array<{ clientId: string; tools: unknown }>>;
  execute(clientId: string, request: unknown): Promise<unknown>;
}

let syncTrigger: SyncTrigger | undefined;
let toastPresenter: ToastPresenter | undefined;
let mcpBridge: McpBridge | undefined;

export function setSyncTrigger(fn: SyncTrigger | undefined): void {
  syncTrigger = fn;
}

export function setToastPresenter(fn: ToastPresenter | undefined): void {
  toastPresenter = fn;
}

export function setMcpBridge(bridge: McpBridge | undefined): void {
  mcpBridge = bridge;
}

export function triggerSync(): void {
  try {
    syncTrigger?.();
  } catch (e) {
    console.error("[Chat] sync trigger failed", e);
  }
}

export function showToast(text: string, action?: ToastAction, ms?: number): void {
  try {
    toastPresenter?.(text, action, ms);
  } catch (e) {
    console.error("[Chat] toast failed", e);
  }
}

export function getMcpBridge(): McpBridge | undefined {
  return mcpBridge;
}

export async function isMcpEnabled(): Promise<boolean> {
  try {
    return !!mcpBridge && !!(await mcpBridge.isEnabled());
  } catch {
    return false;
  }
}
