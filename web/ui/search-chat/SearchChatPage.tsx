import { useEffect, useRef, useState, type ReactNode } from "react";
import { useNavigate } from "react-router-dom";
import { AppRoute } from "../../foundation/constants";
import { strings } from "../../foundation/i18n";
import { useChatStore } from "../../store/chat";
import { searchConversations, type SearchResult } from "../chat/logic";
import { Icons } from "../kit";
import styles from "./SearchChatPage.module.css";

/** How often the search box is looked at for a changed query. */
export const SEARCH_POLL_MS = 1000;

/** Searches every conversation's text messages; a result opens its conversation. */
export default function SearchChatPage() {
  const navigate = useNavigate();
  const P = strings.SearchChat.Page;
  const [results, setResults] = useState<SearchResult[]>([]);
  const [searched, setSearched] = useState<string | null>(null);
  const box = useRef<HTMLInputElement>(null);
  const lastPolled = useRef("");

  const search = (text: string) => {
    setResults(searchConversations(useChatStore.getState().sessions, text));
    setSearched(text);
  };

  useEffect(() => {
    box.current?.focus();
    const timer = setInterval(() => {
      const value = box.current?.value ?? "";
      if (value !== lastPolled.current && value !== "") search(value);
      lastPolled.current = value;
    }, SEARCH_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  const open = (index: number) => {
    navigate(AppRoute.Chat);
    useChatStore.getState().selectSession(index);
  };

  return (
    <div className={styles.page}>
      <header className={styles.header} data-host-drag-region="">
        <div className={styles.titles}>
          <h1 className={styles.title}>{P.Title}</h1>
          <div className={styles.subTitle}>{P.SubTitle(results.length)}</div>
        </div>
        <button type="button" className={styles.close} aria-label="关闭" title="关闭" onClick={() => navigate(-1)}>
          <Icons.CloseIcon />
        </button>
      </header>
      <div className={styles.body}>
        <input
          ref={box}
          type="search"
          className={styles.input}
          placeholder={P.Search}
          aria-label={P.Search}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              search(e.currentTarget.value);
            }
          }}
        />
        <p className={styles.state} role="status">
          {searched && results.length === 0 ? P.NoResult : ""}
        </p>
        <ul className={styles.results}>
          {results.map((r) => (
            <li key={r.index} className={styles.result}>
              <button type="button" className={styles.resultMain} onClick={() => open(r.index)}>
                <span className={styles.topic} title={r.topic}>
                  {r.topic}
                </span>
                <span className={styles.excerpt}>{marked(r.text.slice(0, 70), searched ?? "")}</span>
              </button>
              <button type="button" className={styles.view} onClick={() => open(r.index)} aria-label={`${strings.SearchChat.Item.View} ${r.topic}`}>
                {strings.SearchChat.Item.View}
              </button>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}

/** The text with every case-insensitive occurrence of `query` marked. */
function marked(text: string, query: string): ReactNode[] {
  if (!query) return [text];
  const lower = text.toLowerCase();
  const q = query.toLowerCase();
  const parts: ReactNode[] = [];
  let from = 0;
  for (let at = lower.indexOf(q); at >= 0; at = lower.indexOf(q, at + q.length)) {
    if (at > from) parts.push(text.slice(from, at));
    parts.push(<mark key={at}>{text.slice(at, at + q.length)}</mark>);
    from = at + q.length;
  }
  if (from < text.length) parts.push(text.slice(from));
  return parts;
}

export { SearchChatPage };
