import { memo, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { useNavigate } from "react-router-dom";
import { controllerPool } from "../../client/controller";
import { AppRoute } from "../../foundation/constants";
import { strings } from "../../foundation/i18n";
import { getMessageText, measureTextareaRows } from "../../foundation/utils";
import { useChatStore } from "../../store/chat";
import { botGreeting, type Conversation, type ConversationMessage } from "../../store/records";
import { Icons, useMobileScreen } from "../kit";
import { cx } from "../kit/ToolButton";
import { MaskAvatar } from "../mask/AvatarIcon";
import styles from "./ChatView.module.css";

const MIN_ROWS = 2;
const MAX_ROWS = 8;

/** Near enough to the end of the list to keep following new text. */
const FOLLOW_SLACK_PX = 80;

function useCurrentSession(): Conversation | undefined {
  return useChatStore((s) => {
    const count = s.sessions.length;
    if (count === 0) return undefined;
    const index = Math.min(Math.max(0, s.currentSessionIndex), count - 1);
    return s.sessions[index];
  });
}

/** One message; re-rendered only when it changes, so a streaming reply does not redraw the whole list. */
const MessageRow = memo(function MessageRow(props: { message: ConversationMessage; avatar: string; model?: string }) {
  const { message } = props;
  const user = message.role === "user";
  const text = getMessageText(message as never);
  const waiting = message.streaming && text.length === 0;
  return (
    <div
      className={cx(styles.row, user ? styles.userRow : styles.botRow)}
      data-role={message.role}
      data-error={message.isError ? "true" : undefined}
    >
      {!user && (
        <div className={styles.avatar}>
          <MaskAvatar avatar={props.avatar} model={message.model ?? props.model} size={28} />
        </div>
      )}
      <div className={styles.bubbleColumn}>
        <div className={cx(styles.bubble, user ? styles.userBubble : styles.botBubble, message.isError && styles.errorBubble)}>
          {message.isError && (
            <span className={styles.errorMark} role="img" aria-label={strings.Sd.Status.Error} title={strings.Sd.Status.Error}>
              !
            </span>
          )}
          {waiting ? (
            <span className={styles.typing} aria-label={strings.Chat.Typing}>
              <span />
              <span />
              <span />
            </span>
          ) : (
            <span className={styles.text}>{text}</span>
          )}
          {message.streaming && !waiting && <span className={styles.caret} aria-hidden="true" />}
        </div>
        <div className={styles.meta}>
          {message.streaming ? strings.Chat.Typing : message.date}
        </div>
      </div>
    </div>
  );
});

function ConversationPane(props: { session: Conversation }) {
  const { session } = props;
  const navigate = useNavigate();
  const narrowScreen = useMobileScreen();
  const [input, setInput] = useState("");
  const [rows, setRows] = useState(MIN_ROWS);
  const composing = useRef(false);
  const listRef = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const inputRef = useRef<HTMLTextAreaElement>(null);

  const messages = session.messages;
  const shown = messages.length > 0 ? messages : [botGreeting];
  const streaming = messages.filter((m) => m.streaming);
  const lastText = messages.length ? getMessageText(messages[messages.length - 1] as never) : "";

  useLayoutEffect(() => {
    const list = listRef.current;
    if (list && following.current) list.scrollTop = list.scrollHeight;
  }, [messages.length, lastText]);

  useEffect(() => {
    if (!narrowScreen) inputRef.current?.focus();
  }, [narrowScreen]);

  // A reply left "streaming" by an earlier page (nothing is running now) is closed on opening;
  // one that never received text becomes an error.
  useEffect(() => {
    if (controllerPool.hasPending() || !session.messages.some((m) => m.streaming)) return;
    useChatStore.getState().updateTargetSession(session, (s) => {
      s.messages = s.messages.map((m) =>
        m.streaming ? { ...m, streaming: false, isError: m.isError || getMessageText(m as never).length === 0 } : m,
      );
    });
    // Only when the conversation is opened.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onScroll = () => {
    const list = listRef.current;
    if (!list) return;
    following.current = list.scrollHeight - list.scrollTop - list.clientHeight < FOLLOW_SLACK_PX;
  };

  const send = () => {
    const text = input.trim();
    if (!text) return;
    setInput("");
    setRows(MIN_ROWS);
    following.current = true;
    const chat = useChatStore.getState();
    chat.setLastInput(text);
    chat.onUserInput(text).catch((e) => console.error("[Chat] send failed", e));
  };

  const stop = () => {
    for (const m of streaming) controllerPool.stop(session.id, m.id);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
    // Enter that confirms an input-method candidate is not a send.
    if (composing.current || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    send();
  };

  return (
    <div className={styles.chat}>
      <header className={styles.header} data-host-drag-region="">
        {narrowScreen && (
          <button
            type="button"
            className={styles.iconButton}
            aria-label={strings.Auth.Return}
            title={strings.Auth.Return}
            onClick={() => navigate(AppRoute.Home, { state: { showSidebar: true } })}
          >
            <Icons.ArrowLeftIcon width={18} height={18} />
          </button>
        )}
        <div className={styles.titles}>
          <h1 className={styles.topic} title={session.topic}>
            {session.topic}
          </h1>
          <div className={styles.subTitle}>{strings.Chat.SubTitle(messages.length)}</div>
        </div>
      </header>

      <div className={styles.messages} ref={listRef} onScroll={onScroll} role="log" aria-live="polite">
        <div className={styles.messagesInner}>
          {shown.map((m) => (
            <MessageRow key={m.id} message={m} avatar={session.mask?.avatar ?? "gpt-bot"} model={session.mask?.modelConfig?.model} />
          ))}
        </div>
      </div>

      <div className={styles.inputPanel}>
        <div className={styles.inputBox}>
          <textarea
            ref={inputRef}
            className={styles.textarea}
            value={input}
            rows={rows}
            placeholder={strings.Chat.Input("Enter")}
            aria-label={strings.Chat.Send}
            onChange={(e) => {
              setInput(e.currentTarget.value);
              setRows(Math.min(MAX_ROWS, Math.max(MIN_ROWS, measureTextareaRows(e.currentTarget))));
            }}
            onKeyDown={onKeyDown}
            onCompositionStart={() => (composing.current = true)}
            onCompositionEnd={() => (composing.current = false)}
          />
          <div className={styles.inputActions}>
            {streaming.length > 0 && (
              <button type="button" className={styles.stopButton} onClick={stop}>
                <Icons.StopIcon />
                <span>{strings.Chat.InputActions.Stop}</span>
              </button>
            )}
            <button type="button" className={styles.sendButton} disabled={!input.trim()} onClick={send}>
              <Icons.SendIcon />
              <span>{strings.Chat.Send}</span>
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

/** The current conversation as plain text with a box to write the next message. */
export function ChatView() {
  const session = useCurrentSession();
  if (!session) return null;
  return <ConversationPane key={session.id} session={session} />;
}

export default ChatView;
