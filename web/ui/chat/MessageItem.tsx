import { memo } from "react";
import { strings } from "../../foundation/i18n";
import { getMessageText, listMessageImages } from "../../foundation/utils";
import type { ConversationMessage } from "../../store/records";
import { Icons } from "../kit";
import { cx } from "../kit/ToolButton";
import { Markdown } from "../markdown";
import { AvatarIcon, MaskAvatar } from "../mask/AvatarIcon";
import styles from "./ChatScreen.module.css";

export interface MessageActions {
  retry(id: string): void;
  remove(id: string): void;
  pin(message: ConversationMessage): void;
  copy(message: ConversationMessage): void;
  edit(message: ConversationMessage): void;
  stop(id: string): void;
  speak(message: ConversationMessage): void;
  fillInput(message: ConversationMessage): void;
}

export interface MessageItemProps {
  message: ConversationMessage;
  actions: MessageActions;
  /** Retry, delete, pin, copy (or stop while streaming) are offered. */
  showActions: boolean;
  isContext: boolean;
  isPreview: boolean;
  userAvatar: string;
  maskAvatar: string;
  modelName?: string;
  /** The display name of the message's model, when the model list has one. */
  modelLabel?: string;
  fontSize: number;
  fontFamily: string;
  speechEnabled: boolean;
  speaking: boolean;
  narrow: boolean;
}

function ActionButton(props: { label: string; icon: React.ReactNode; onClick: () => void }) {
  return (
    <button type="button" className={styles.msgAction} onClick={props.onClick} aria-label={props.label} title={props.label}>
      {props.icon}
      <span className={styles.msgActionText}>{props.label}</span>
    </button>
  );
}

/** One message of the list; re-rendered only when it changes, so a streaming reply does not redraw the rest. */
export const MessageItem = memo(function MessageItem(props: MessageItemProps) {
  const { message: m, actions: a } = props;
  const user = m.role === "user";
  const text = getMessageText(m as never);
  const images = listMessageImages(m as never);
  const waiting = (m.streaming || props.isPreview) && !user && text.length === 0;
  const A = strings.Chat.Actions;
  const avatar = user ? (
    <AvatarIcon avatar={props.userAvatar} size={30} />
  ) : m.role === "system" ? (
    <AvatarIcon avatar="2699-fe0f" size={30} />
  ) : (
    <MaskAvatar avatar={props.maskAvatar} model={m.model ?? props.modelName} size={30} />
  );
  return (
    <div
      className={cx(styles.message, user ? styles.userMessage : styles.botMessage)}
      data-role={m.role}
      data-message-id={m.id}
      data-error={m.isError ? "true" : undefined}
      data-preview={props.isPreview ? "true" : undefined}
    >
      <div className={styles.messageHeader}>
        <div className={styles.avatar}>{avatar}</div>
        {!user && <span className={styles.modelName}>{props.modelLabel ?? m.model ?? props.modelName}</span>}
        {!user && !props.isPreview && (
          <button
            type="button"
            className={styles.editButton}
            aria-label={A.Edit}
            title={A.Edit}
            onClick={() => a.edit(m)}
          >
            <EditGlyph />
          </button>
        )}
      </div>
      {(m.tools?.length ?? 0) > 0 && (
        <div className={styles.tools}>
          {m.tools!.map((t) => (
            <span key={t.id} className={styles.tool} title={t.errorMsg ?? ""}>
              {t.isError === false ? "✓" : t.isError ? "✗" : "…"} {t.function?.name}
            </span>
          ))}
        </div>
      )}
      {(m.streaming || props.isPreview) && !user && (m.tools?.length ?? 0) === 0 && text.length === 0 && (
        <div className={styles.typing}>{strings.Chat.Typing}</div>
      )}
      <div
        className={cx(styles.bubble, m.isError && styles.errorBubble)}
        onDoubleClick={props.narrow ? () => a.fillInput(m) : undefined}
      >
        {m.isError && (
          <span className={styles.errorMark} role="img" aria-label="error" title="error">
            !
          </span>
        )}
        <Markdown
          key={m.streaming ? "live" : "done"}
          content={text}
          loading={waiting}
          fontSize={props.fontSize}
          fontFamily={props.fontFamily}
        />
        {images.length === 1 && <img className={styles.image} src={images[0]} alt="" />}
        {images.length > 1 && (
          <div className={styles.imageGrid}>
            {images.map((src, i) => (
              <img key={i} className={styles.gridImage} src={src} alt="" />
            ))}
          </div>
        )}
        {m.audio_url && <audio className={styles.audio} src={m.audio_url} controls />}
      </div>
      <div className={styles.messageFooter}>
        <span className={styles.date}>{props.isContext ? strings.Chat.IsContext : m.date}</span>
        {props.showActions && (
          <div className={styles.msgActions} role="group">
            {m.streaming ? (
              <ActionButton label={A.Stop} icon={<Icons.StopIcon />} onClick={() => a.stop(m.id)} />
            ) : (
              <>
                <ActionButton label={A.Retry} icon={<Icons.ReloadIcon />} onClick={() => a.retry(m.id)} />
                <ActionButton label={A.Delete} icon={<Icons.DeleteIcon />} onClick={() => a.remove(m.id)} />
                <ActionButton label={A.Pin} icon={<PinGlyph />} onClick={() => a.pin(m)} />
                <ActionButton label={A.Copy} icon={<Icons.CopyIcon />} onClick={() => a.copy(m)} />
                {props.speechEnabled && (
                  <ActionButton
                    label={props.speaking ? A.StopSpeech : A.Speech}
                    icon={<SpeakGlyph />}
                    onClick={() => a.speak(m)}
                  />
                )}
              </>
            )}
          </div>
        )}
        {user && !props.isPreview && (
          <button type="button" className={styles.editButton} aria-label={A.Edit} title={A.Edit} onClick={() => a.edit(m)}>
            <EditGlyph />
          </button>
        )}
      </div>
    </div>
  );
});

function EditGlyph() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
      <path d="M10.5 2.5l3 3L6 13H3v-3z" strokeLinejoin="round" />
    </svg>
  );
}

function PinGlyph() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
      <path d="M6 2h4l-.5 4 2.5 2.5H4L6.5 6zM8 8.5V14" strokeLinejoin="round" />
    </svg>
  );
}

function SpeakGlyph() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
      <path d="M3 6h2.5L9 3v10L5.5 10H3zM11.5 5.5a3.5 3.5 0 010 5" strokeLinejoin="round" />
    </svg>
  );
}
