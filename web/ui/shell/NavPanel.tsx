import { memo, useCallback, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import {
  DragDropContext,
  Draggable,
  Droppable,
  type DragStart,
  type DragUpdate,
  type DraggableProvided,
  type DropResult,
  type ResponderProvided,
} from "@hello-pangea/dnd";
import { AppRoute, MAX_SIDEBAR_WIDTH, NARROW_SIDEBAR_WIDTH } from "../../foundation/constants";
import { useAppConfig } from "../../foundation/config";
import { strings } from "../../foundation/i18n";
import { useUserStore } from "../../account/user";
import { useSyncStatus } from "../../account/sync";
import { useChatStore } from "../../store/chat";
import { askConfirm, ChoiceList, Icons, ToolButton, useMobileScreen, type ChoiceItem } from "../kit";
import { cx } from "../kit/ToolButton";
import { BrandLogo } from "./BrandLogo";
import { isMcpEnabled } from "../../store/hooks";
import { MaskAvatar } from "../mask/AvatarIcon";
import { useAdminFlag } from "./useAdminFlag";
import { useNavPanelDrag } from "./useNavPanelDrag";
import { useSessionHotkeys } from "./useSessionHotkeys";
import styles from "./NavPanel.module.css";

/** Entries of the "功能" selector, in order. */
export const FEATURES: { title: string; path: string; inDevelopment?: boolean }[] = [
  { title: "一键填表", path: AppRoute.FormFill },
  { title: "智能会议", path: AppRoute.Meeting },
  { title: "合同智能审核", path: AppRoute.ContractAudit },
  { title: "搜索聊天记录", path: AppRoute.SearchChat },
];

/** The sidebar's container with the drag handle along its right edge. */
export function NavPanelFrame(props: {
  children?: ReactNode;
  className?: string;
  shouldNarrow: boolean;
  width: number;
  onDragStart: (e: PointerEvent) => void;
  onDragKey: (e: KeyboardEvent) => void;
}) {
  return (
    <nav
      className={cx(styles.frame, props.shouldNarrow && styles.narrow, props.className)}
      aria-label="侧边栏"
    >
      {props.children}
      <div
        className={styles.dragHandle}
        onPointerDown={props.onDragStart}
        onKeyDown={props.onDragKey}
        tabIndex={0}
        role="separator"
        aria-orientation="vertical"
        aria-label="调整侧边栏宽度"
        aria-valuenow={props.width}
        aria-valuemin={NARROW_SIDEBAR_WIDTH}
        aria-valuemax={MAX_SIDEBAR_WIDTH}
      />
    </nav>
  );
}

/** Title, subtitle, logo and the header buttons; the desktop host moves the window by this area. */
export function NavPanelHeader(props: {
  title: string;
  subTitle: string;
  logo: ReactNode;
  shouldNarrow: boolean;
  children?: ReactNode;
}) {
  return (
    <header className={styles.header} data-host-drag-region="">
      <div className={styles.brand}>
        {!props.shouldNarrow && (
          <div className={styles.titles}>
            <div className={styles.title}>{props.title}</div>
            <div className={styles.subTitle}>{props.subTitle}</div>
          </div>
        )}
        <div className={styles.logo}>{props.logo}</div>
      </div>
      <div className={styles.headerButtons}>{props.children}</div>
    </header>
  );
}

/** The scrolling middle of the sidebar; a click on its empty area goes home. */
export function NavPanelBody(props: { children?: ReactNode }) {
  const navigate = useNavigate();
  const onClick = (e: MouseEvent) => {
    if (e.target === e.currentTarget) navigate(AppRoute.Home);
  };
  return (
    <div className={styles.body} onClick={onClick}>
      {props.children}
    </div>
  );
}

let timeFormat: Intl.DateTimeFormat | undefined;
/** A local date and time; one formatter for the whole list (making one per entry is slow). */
function formatTime(ms: number): string {
  if (!ms) return "";
  timeFormat ??= new Intl.DateTimeFormat(undefined, { dateStyle: "short", timeStyle: "medium" });
  return timeFormat.format(ms);
}

/** Read to screen readers on a focused entry: how to move it with the keyboard. */
export const DRAG_INSTRUCTIONS = "按空格键拿起会话，用上下方向键移动，再按空格键放下；按 Esc 键取消。";

/** What screen readers hear while an entry is moved (positions count from 1). */
export const dragAnnouncements = {
  lifted: (at: number) => `已拿起第 ${at} 个会话`,
  over: (at: number) => `移到第 ${at} 个位置`,
  outside: "不在会话列表内，放下将回到原处",
  moved: (from: number, to: number) => `会话已从第 ${from} 个位置移到第 ${to} 个位置`,
  stayed: (at: number) => `会话留在第 ${at} 个位置`,
};

function announceStart(start: DragStart, provided: ResponderProvided) {
  provided.announce(dragAnnouncements.lifted(start.source.index + 1));
}

function announceUpdate(update: DragUpdate, provided: ResponderProvided) {
  const to = update.destination?.index;
  provided.announce(to === undefined ? dragAnnouncements.outside : dragAnnouncements.over(to + 1));
}

/**
 * The conversation list: one entry per conversation, the current one highlighted on the chat routes.
 * Entries are dragged by their main button (mouse, touch, or space and the arrow keys); a drop at
 * another place moves the conversation in the store, and the selection follows as the store defines.
 */
export function ChatList(props: { narrow: boolean }) {
  const sessions = useChatStore((s) => s.sessions);
  const selectedIndex = useChatStore((s) => s.currentSessionIndex);
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const narrowScreen = useMobileScreen();
  const onChatRoute = pathname === AppRoute.Home || pathname === AppRoute.Chat;

  const askFirst = props.narrow || narrowScreen;
  // The router hands out a new navigate function when the route changes; the entries need not re-render for that.
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  const select = useCallback((index: number) => {
    navigateRef.current(AppRoute.Chat);
    useChatStore.getState().selectSession(index);
  }, []);
  const remove = useCallback(
    async (index: number) => {
      if (askFirst && !(await askConfirm(strings.Home.DeleteChat))) return;
      useChatStore.getState().deleteSession(index);
    },
    [askFirst],
  );
  const onDragEnd = useCallback((result: DropResult, provided: ResponderProvided) => {
    const from = result.source.index;
    const to = result.destination?.index;
    if (to === undefined || to === from) {
      provided.announce(dragAnnouncements.stayed(from + 1));
      return;
    }
    useChatStore.getState().moveSession(from, to);
    provided.announce(dragAnnouncements.moved(from + 1, to + 1));
  }, []);

  return (
    <DragDropContext
      onDragStart={announceStart}
      onDragUpdate={announceUpdate}
      onDragEnd={onDragEnd}
      dragHandleUsageInstructions={DRAG_INSTRUCTIONS}
    >
      <Droppable droppableId="chat-list">
        {(drop) => (
          <ul ref={drop.innerRef} {...drop.droppableProps} className={styles.list} aria-label="会话列表">
            {sessions.map((session, i) => (
              <ChatListEntry
                key={session.id}
                id={session.id}
                index={i}
                topic={session.topic}
                count={session.messages.length}
                lastUpdate={session.lastUpdate}
                avatar={session.mask?.avatar}
                model={session.mask?.modelConfig?.model}
                selected={onChatRoute && i === selectedIndex}
                narrow={props.narrow}
                onSelect={select}
                onDelete={remove}
              />
            ))}
            {drop.placeholder}
          </ul>
        )}
      </Droppable>
    </DragDropContext>
  );
}

type EntryProps = {
  id: string;
  index: number;
  topic: string;
  count: number;
  lastUpdate: number;
  avatar?: string;
  model?: string;
  selected: boolean;
  narrow: boolean;
  onSelect: (index: number) => void;
  onDelete: (index: number) => unknown;
};

/** One entry; re-rendered only when its own fields change, so long lists stay quick. */
const ChatListEntry = memo(function ChatListEntry(props: EntryProps) {
  return (
    // The main button is the drag handle: a press that moves drags, one that does not is a click.
    <Draggable draggableId={props.id} index={props.index} disableInteractiveElementBlocking>
      {(drag, snapshot) => <ChatListEntryBody {...props} drag={drag} dragging={snapshot.isDragging} />}
    </Draggable>
  );
});

function ChatListEntryBody(props: EntryProps & { drag: DraggableProvided; dragging: boolean }) {
  const ref = useRef<HTMLLIElement | null>(null);
  const { drag } = props;
  const innerRef = drag.innerRef;
  useEffect(() => {
    if (props.selected) ref.current?.scrollIntoView?.({ block: "center" });
  }, [props.selected]);
  const setRef = useCallback(
    (el: HTMLLIElement | null) => {
      ref.current = el;
      innerRef(el);
    },
    [innerRef],
  );
  const countText = strings.ChatItem.ChatItemCount(props.count);

  return (
    <li
      ref={setRef}
      {...drag.draggableProps}
      className={cx(styles.entry, props.selected && styles.selected, props.dragging && styles.dragging)}
    >
      <button
        type="button"
        {...drag.dragHandleProps}
        className={styles.entryMain}
        title={`${props.topic}\n${countText}`}
        aria-current={props.selected ? "true" : undefined}
        onClick={() => props.onSelect(props.index)}
      >
        {props.narrow ? (
          <span className={styles.entryNarrow}>
            <MaskAvatar avatar={props.avatar ?? "gpt-bot"} model={props.model} size={30} />
            <span className={styles.entryCount}>{props.count}</span>
            <span className={styles.srOnly}>{props.topic}</span>
          </span>
        ) : (
          <>
            <span className={styles.entryTitle}>{props.topic}</span>
            <span className={styles.entryInfo}>
              <span>{countText}</span>
              <span>{formatTime(props.lastUpdate)}</span>
            </span>
          </>
        )}
      </button>
      <button
        type="button"
        className={styles.entryDelete}
        aria-label={`${strings.Chat.Actions.Delete} ${props.topic}`}
        title={strings.Chat.Actions.Delete}
        onClick={() => void props.onDelete(props.index)}
      >
        <Icons.CloseIcon width={12} height={12} />
      </button>
    </li>
  );
}

const SYNC_DOTS = {
  syncing: { color: "#f0ad4e", label: "同步中" },
  success: { color: "#5cb85c", label: "已同步" },
  error: { color: "#d9534f", label: "同步失败" },
} as const;

/** The sync state as a small dot; nothing while signed out or idle. */
export function SyncDot() {
  const status = useSyncStatus((s) => s.status);
  const loggedIn = useUserStore((s) => s.isLoggedIn());
  if (!loggedIn || status === "idle" || !(status in SYNC_DOTS)) return null;
  const dot = SYNC_DOTS[status as keyof typeof SYNC_DOTS];
  return (
    <span
      className={cx(styles.syncDot, status === "syncing" && styles.syncing)}
      style={{ background: dot.color }}
      title={dot.label}
      role="img"
      aria-label={dot.label}
    />
  );
}

/** The action rows at the foot of the sidebar. */
export function NavPanelTail(props: { shouldNarrow: boolean }) {
  const navigate = useNavigate();
  const narrowScreen = useMobileScreen();
  const loggedIn = useUserStore((s) => s.isLoggedIn());
  const nickname = useUserStore((s) => s.user?.nickname);
  const admin = useAdminFlag();
  const accountText = loggedIn ? nickname || "我的" : "登录";
  const compact = props.shouldNarrow;

  const deleteCurrent = async () => {
    if (!(await askConfirm(strings.Home.DeleteChat))) return;
    const chat = useChatStore.getState();
    chat.deleteSession(chat.currentSessionIndex);
  };

  return (
    <footer className={styles.tail}>
      <div className={styles.tailActions}>
        {narrowScreen && (
          <ToolButton
            icon={<Icons.DeleteIcon />}
            title={strings.Chat.Actions.Delete}
            onClick={() => void deleteCurrent()}
          />
        )}
        <span className={styles.account}>
          <ToolButton
            icon={<Icons.UserIcon />}
            text={compact ? undefined : accountText}
            title={compact ? accountText : undefined}
            className={styles.accountButton}
            onClick={() => navigate(loggedIn ? AppRoute.Profile : AppRoute.Login)}
          />
          <SyncDot />
        </span>
        <ToolButton icon={<Icons.GearIcon />} title="设置" onClick={() => navigate(AppRoute.Settings)} />
        {admin && <ToolButton icon={<Icons.ShieldIcon />} title="权限管理" onClick={() => navigate(AppRoute.Admin)} />}
      </div>
      <ToolButton
        icon={<Icons.AddIcon />}
        text={compact ? undefined : strings.Home.NewChat}
        title={compact ? strings.Home.NewChat : undefined}
        type="primary"
        className={styles.newChat}
        onClick={() => navigate(AppRoute.NewChat)}
      />
    </footer>
  );
}

/** The assembled sidebar. */
export function NavPanel(props: { className?: string }) {
  useSessionHotkeys();
  const navigate = useNavigate();
  const { onDragStart, onDragKey, shouldNarrow } = useNavPanelDrag();
  const width = useAppConfig((s) => s.sidebarWidth);
  const [featuresOpen, setFeaturesOpen] = useState(false);
  const [mcpEnabled, setMcpEnabled] = useState(false);
  useEffect(() => {
    let live = true;
    void isMcpEnabled().then((on) => live && setMcpEnabled(on));
    return () => {
      live = false;
    };
  }, []);

  const featureItems: ChoiceItem<string>[] = FEATURES.map((f) => ({
    title: f.title + (f.inDevelopment ? "（开发中）" : ""),
    value: f.path,
    icon: <BrandLogo size={30} round decorative />,
  }));
  const headerButton = (text: string, icon: ReactNode, onClick: () => void) => (
    <ToolButton
      icon={icon}
      text={shouldNarrow ? undefined : text}
      title={shouldNarrow ? text : undefined}
      bordered
      className={styles.headerButton}
      onClick={onClick}
    />
  );

  return (
    <NavPanelFrame
      className={props.className}
      shouldNarrow={shouldNarrow}
      width={shouldNarrow ? NARROW_SIDEBAR_WIDTH : Math.min(MAX_SIDEBAR_WIDTH, width)}
      onDragStart={onDragStart}
      onDragKey={onDragKey}
    >
      <NavPanelHeader
        title="Veyra"
        subTitle="国企智能对话助手"
        logo={<BrandLogo size={43} round />}
        shouldNarrow={shouldNarrow}
      >
        {headerButton("助手", <Icons.MaskIcon />, () => navigate(AppRoute.NewChat))}
        {mcpEnabled && headerButton("MCP", <Icons.PlugIcon />, () => navigate(AppRoute.McpMarket))}
        {headerButton("功能", <Icons.GridIcon />, () => setFeaturesOpen(true))}
      </NavPanelHeader>
      <NavPanelBody>
        <ChatList narrow={shouldNarrow} />
      </NavPanelBody>
      <NavPanelTail shouldNarrow={shouldNarrow} />
      {featuresOpen && (
        <ChoiceList
          items={featureItems}
          onClose={() => setFeaturesOpen(false)}
          onSelection={(picked) => {
            if (picked[0]) navigate(picked[0]);
          }}
        />
      )}
    </NavPanelFrame>
  );
}

