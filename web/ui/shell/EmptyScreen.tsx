import { useLocation, useNavigate } from "react-router-dom";
import { strings } from "../../foundation/i18n";
import { AppRoute } from "../../foundation/constants";
import { ToolButton } from "../kit";
import { useChatStore } from "../../store/chat";
import { BrandLogo } from "./BrandLogo";
import styles from "./Shell.module.css";

/** The pane of a screen that is not open yet. */
export function ComingSoon(props: { title?: string }) {
  const { pathname } = useLocation();
  return (
    <section className={styles.empty} aria-label={props.title ?? pathname}>
      <BrandLogo size={56} decorative />
      <h2 className={styles.emptyTitle}>{props.title ? `${props.title} 即将开放` : "即将开放"}</h2>
      <p className={styles.emptyText}>{strings.WIP}</p>
    </section>
  );
}

/** Until the assistant gallery opens: a new conversation straight away. */
export function NewChatStart() {
  const navigate = useNavigate();
  const start = () => {
    useChatStore.getState().newSession();
    navigate(AppRoute.Chat);
  };
  return (
    <section className={styles.empty} aria-label={strings.Home.NewChat}>
      <BrandLogo size={56} decorative />
      <h2 className={styles.emptyTitle}>{strings.Home.NewChat}</h2>
      <p className={styles.emptyText}>助手广场即将开放，现在可以直接开始一段新的对话。</p>
      <ToolButton type="primary" text={strings.NewChat.Skip} autoFocus onClick={start} />
    </section>
  );
}
