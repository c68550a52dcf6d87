// Features of other screens the chat screen opens when they exist; main.tsx fills these in.
import type { Conversation } from "../../store/records";

export interface SpeechHook {
  /** Reads the text aloud; resolves when it has finished or was stopped. */
  speak(text: string): Promise<void>;
  stop(): void;
}

let speech: SpeechHook | undefined;
let exportOpener: ((session: Conversation) => void) | undefined;

/** The read-aloud engine; until one is set, "朗读" does nothing. */
export function setSpeechHook(hook: SpeechHook | undefined): void {
  speech = hook;
}

export function getSpeechHook(): SpeechHook | undefined {
  return speech;
}

/** The export dialog; until one is set, "导出聊天记录" downloads the conversation as Markdown. */
export function setChatExportOpener(fn: ((session: Conversation) => void) | undefined): void {
  exportOpener = fn;
}

export function getChatExportOpener(): ((session: Conversation) => void) | undefined {
  return exportOpener;
}
