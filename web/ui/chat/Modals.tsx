// Dialogs of the chat screen: session settings, message editor, shortcut list and model choice.
import { useState } from "react";
import { strings } from "../../foundation/i18n";
import { useAppConfig } from "../../foundation/config";
import { useChatStore } from "../../store/chat";
import type { Conversation, ConversationMessage } from "../../store/records";
import { askConfirm, Icons, ModalDialog, ModalOverlay, SettingsList, SettingsRow, ToolButton } from "../kit";
import { ContextPrompts } from "../mask/ContextPrompts";
import { MaskConfig } from "../mask/MaskConfig";
import type { ModelChoice } from "./logic";
import styles from "./ChatScreen.module.css";

function updateSession(session: Conversation, change: (s: Conversation) => void) {
  useChatStore.getState().updateTargetSession(session, change);
}

/** The conversation's own mask, memory summary and reset. */
export function SessionConfigModel(props: { session: Conversation; onClose: () => void }) {
  const { session } = props;
  const M = strings.Memory;
  return (
    <ModalOverlay onClose={props.onClose}>
      <ModalDialog
        title={strings.Context.Edit}
        onClose={props.onClose}
        actions={[
          <ToolButton key="ok" text="确认" type="primary" icon={<Icons.ConfirmIcon />} onClick={props.onClose} />,
        ]}
      >
        <MaskConfig
          mask={session.mask}
          shouldSyncFromGlobal
          onChange={(mask) => updateSession(session, (s) => void (s.mask = mask))}
          extraListItems={
            session.mask.modelConfig.sendMemory ? (
              <SettingsRow
                title={`${M.Title} (${session.lastSummarizeIndex} of ${session.messages.length})`}
                subTitle={session.memoryPrompt || M.EmptyContent}
              >
                <ToolButton
                  text={M.Reset}
                  bordered
                  onClick={async () => {
                    if (await askConfirm(M.ResetConfirm)) updateSession(session, (s) => void (s.memoryPrompt = ""));
                  }}
                />
              </SettingsRow>
            ) : undefined
          }
        />
      </ModalDialog>
    </ModalOverlay>
  );
}

/** The topic and a working copy of the messages; "确认" replaces the conversation's messages. */
export function EditMessageModal(props: { session: Conversation; onClose: () => void }) {
  const { session } = props;
  const [messages, setMessages] = useState<ConversationMessage[]>(() => session.messages.slice());
  const E = strings.Chat.EditMessage;
  return (
    <ModalOverlay onClose={props.onClose}>
      <ModalDialog
        title={E.Title}
        onClose={props.onClose}
        actions={[
          <ToolButton key="cancel" text="取消" icon={<Icons.CancelIcon />} bordered onClick={props.onClose} />,
          <ToolButton
            key="ok"
            text="确认"
            type="primary"
            icon={<Icons.ConfirmIcon />}
            onClick={() => {
              updateSession(session, (s) => void (s.messages = messages));
              props.onClose();
            }}
          />,
        ]}
      >
        <SettingsList>
          <SettingsRow title={E.Topic.Title} subTitle={E.Topic.SubTitle}>
            <input
              type="text"
              aria-label={E.Topic.Title}
              defaultValue={session.topic}
              onInput={(e) => {
                const topic = e.currentTarget.value;
                updateSession(session, (s) => void (s.topic = topic));
              }}
            />
          </SettingsRow>
        </SettingsList>
        <ContextPrompts
          context={messages}
          updateContext={(fn) => {
            const copy = messages.slice();
            fn(copy);
            setMessages(copy);
          }}
        />
      </ModalDialog>
    </ModalOverlay>
  );
}

export function ShortcutKeyModal(props: { mac: boolean; onClose: () => void }) {
  const mod = props.mac ? "⌘" : "Ctrl";
  const S = strings.Chat.ShortcutKey;
  const rows: [string, string[]][] = [
    [S.newChat, [mod, "Shift", "O"]],
    [S.focusInput, ["Shift", "Esc"]],
    [S.copyLastCode, [mod, "Shift", ";"]],
    [S.copyLastMessage, [mod, "Shift", "C"]],
    [S.showShortcutKey, [mod, "/"]],
    [S.clearContext, [mod, "Shift", "Backspace"]],
  ];
  return (
    <ModalOverlay onClose={props.onClose}>
      <ModalDialog
        title={S.Title}
        onClose={props.onClose}
        actions={[<ToolButton key="ok" text="确认" type="primary" icon={<Icons.ConfirmIcon />} onClick={props.onClose} autoFocus />]}
      >
        <dl className={styles.shortcuts}>
          {rows.map(([title, keys]) => (
            <div key={title} className={styles.shortcutRow}>
              <dt>{title}</dt>
              <dd>
                {keys.map((k) => (
                  <kbd key={k}>{k}</kbd>
                ))}
              </dd>
            </div>
          ))}
        </dl>
      </ModalDialog>
    </ModalOverlay>
  );
}

export interface MenuOption {
  key: string;
  title: string;
  detail?: string;
}

/** A keyboard-usable list of choices (models, image sizes...); arrow keys move, Enter picks, Escape closes. */
export function OptionMenu(props: {
  label: string;
  options: MenuOption[];
  current: string;
  onChoose: (key: string) => void;
  onClose: () => void;
}) {
  const fontSize = useAppConfig((s) => s.fontSize);
  return (
    <ModalOverlay onClose={props.onClose}>
      <div
        className={styles.modelMenu}
        role="listbox"
        aria-label={props.label}
        style={{ fontSize }}
        onKeyDown={(e) => {
          if (e.key === "Escape") props.onClose();
          if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
          e.preventDefault();
          const items = [...e.currentTarget.querySelectorAll<HTMLElement>("[role=option]")];
          const at = items.indexOf(document.activeElement as HTMLElement);
          items[Math.max(0, Math.min(items.length - 1, at + (e.key === "ArrowDown" ? 1 : -1)))]?.focus();
        }}
      >
        {props.options.map((o, i) => {
          const selected = o.key === props.current;
          return (
            <button
              key={o.key}
              type="button"
              role="option"
              aria-selected={selected}
              className={styles.modelOption}
              autoFocus={selected || (i === 0 && !props.options.some((x) => x.key === props.current))}
              onClick={() => props.onChoose(o.key)}
            >
              <span className={styles.modelOptionName}>{o.title}</span>
              {o.detail && <span className={styles.modelOptionProvider}>{o.detail}</span>}
              {selected && <Icons.CheckIcon />}
            </button>
          );
        })}
      </div>
    </ModalOverlay>
  );
}

/** The available models; values are the model name, "@" and the provider name. */
export function modelOptions(models: ModelChoice[]): MenuOption[] {
  return models.map((m) => ({
    key: `${m.name}@${m.provider?.providerName}`,
    title: m.displayName || m.name,
    detail: m.provider?.providerName,
  }));
}
