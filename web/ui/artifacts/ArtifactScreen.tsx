// The viewer of a shared HTML page ("/artifacts/:id"): the document in the
// same sandboxed frame as the chat's previews.
import { useCallback, useEffect, useRef, useState } from "react";
import { useParams } from "react-router-dom";
import { flashToast, Icons, ToolButton } from "../kit";
import { ArtifactsShareButton, SHARE_FAILED } from "../markdown/ArtifactsShareButton";
import { fetchArtifact, artifactStoreUrl } from "../markdown/artifacts";
import { HTMLPreview, type HTMLPreviewHandle } from "../markdown/HTMLPreview";
import { Loading } from "../shell/Loading";
import styles from "./ArtifactScreen.module.css";

type State = { phase: "loading" } | { phase: "ready"; html: string } | { phase: "error"; detail: string };

export interface ArtifactScreenProps {
  /** Address of the artifact store; the backend's by default. */
  storeUrl?: string;
}

export default function ArtifactScreen(props: ArtifactScreenProps) {
  const { id = "" } = useParams<{ id: string }>();
  const storeUrl = props.storeUrl ?? artifactStoreUrl();
  const [state, setState] = useState<State>({ phase: "loading" });
  const [loaded, setLoaded] = useState(false);
  const [title, setTitle] = useState<string>();
  const [attempt, setAttempt] = useState(0);
  const preview = useRef<HTMLPreviewHandle>(null);

  useEffect(() => {
    let alive = true;
    setState({ phase: "loading" });
    setLoaded(false);
    fetchArtifact(id, storeUrl).then(
      (html) => alive && setState({ phase: "ready", html }),
      (error: unknown) => {
        console.error("[Artifacts] load failed:", error);
        if (!alive) return;
        flashToast(SHARE_FAILED);
        setState({ phase: "error", detail: error instanceof Error ? error.message : String(error) });
      },
    );
    return () => {
      alive = false;
    };
  }, [id, storeUrl, attempt]);

  const reload = useCallback(() => {
    if (state.phase === "ready") {
      setLoaded(false);
      preview.current?.reload();
    } else {
      setAttempt((n) => n + 1);
    }
  }, [state.phase]);

  const html = state.phase === "ready" ? state.html : "";

  return (
    <div className={styles.screen}>
      <header className={styles.header}>
        <ToolButton bordered title="刷新" icon={<Icons.ReloadIcon />} onClick={reload} />
        <h1 className={styles.title}>Veyra</h1>
        {state.phase === "ready" ? (
          <ArtifactsShareButton id={id} getCode={() => html} fileName={title} />
        ) : (
          <span className={styles.placeholder} />
        )}
      </header>
      <main className={styles.body}>
        {state.phase === "error" && (
          <div className={styles.error} role="alert">
            <div className={styles.errorTitle}>{SHARE_FAILED}</div>
            <div className={styles.errorDetail}>{state.detail}</div>
            <ToolButton bordered text="重试" icon={<Icons.ReloadIcon />} onClick={reload} />
          </div>
        )}
        {state.phase !== "error" && !loaded && (
          <div className={styles.loading}>
            <Loading />
          </div>
        )}
        {state.phase === "ready" && (
          <div className={styles.frame} style={{ visibility: loaded ? "visible" : "hidden" }}>
            <HTMLPreview
              ref={preview}
              code={html}
              height="100%"
              autoHeight={false}
              onLoad={(t) => {
                setTitle(t || undefined);
                setLoaded(true);
              }}
            />
          </div>
        )}
      </main>
    </div>
  );
}
