// "/new-chat": start a conversation with one of the enterprise agents granted
// to the account, or — through "?mask=<id>" — with a shared mask.
import { useEffect, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router-dom";
import { useUserStore } from "../../account/user";
import { useAppConfig } from "../../foundation/config";
import { AppRoute } from "../../foundation/constants";
import { activeLanguage, strings } from "../../foundation/i18n";
import { agentModelName, loadAgents, type Agent } from "../../store/agents";
import { useChatStore } from "../../store/chat";
import { builtinMaskRegistry, useMaskLibrary } from "../../store/mask";
import type { Mask } from "../../store/records";
import { ToolButton } from "../kit";
import { PersonaPicture } from "../mask/AvatarIcon";
import { BackIcon } from "../mask/icons";
import styles from "./NewChat.module.css";

/** The mask a conversation with an agent runs under. */
export function agentMask(agent: Agent): Mask {
  return {
    id: "agent-" + agent.id,
    avatar: "agent-moryx",
    name: agent.name,
    hideContext: true,
    context: [],
    syncGlobalConfig: false,
    modelConfig: { ...useAppConfig.getState().modelConfig, model: agentModelName(agent), providerName: "DeepSeek" },
    lang: activeLanguage(),
    builtin: true,
    createdAt: Date.now(),
    plugin: [],
  };
}

type AgentsView = { state: "loading" } | { state: "signed-out" } | { state: "failed" } | { state: "ready"; agents: Agent[] };

function whenHydrated(): Promise<void> {
  if (useMaskLibrary.getState()._hasHydrated) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useMaskLibrary.subscribe((s) => {
      if (s._hasHydrated) {
        stop();
        resolve();
      }
    });
  });
}

function AgentAvatar(props: { agent: Agent }) {
  const url = typeof props.agent.avatarUrl === "string" ? props.agent.avatarUrl : "";
  const [broken, setBroken] = useState(false);
  if (!url || broken) return <PersonaPicture size={40} />;
  return <img className={styles.agentImage} src={url} alt="" width={40} height={40} onError={() => setBroken(true)} />;
}

export default function NewChat() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const newSession = useChatStore((s) => s.newSession);
  const signedIn = useUserStore((s) => s.loginStatus === "logged_in" && s.accessToken !== "");
  const accessToken = useUserStore((s) => s.accessToken);
  const loginStatus = useUserStore((s) => s.loginStatus);
  const [view, setView] = useState<AgentsView>({ state: "loading" });
  const [attempt, setAttempt] = useState(0);
  const t = strings.NewChat;

  // Agents of the account, reloaded whenever the sign-in changes.
  useEffect(() => {
    if (!signedIn) {
      setView({ state: "signed-out" });
      return;
    }
    let current = true;
    setView({ state: "loading" });
    loadAgents(true).then(
      (agents) => current && setView({ state: "ready", agents }),
      (e) => {
        console.error("[New Chat] failed to load backend agents", e);
        if (current) setView({ state: "failed" });
      },
    );
    return () => {
      current = false;
    };
  }, [signedIn, loginStatus, accessToken, attempt]);

  // "?mask=<id>": a conversation with that own or built-in mask, else with an empty one.
  const maskId = params.get("mask");
  const handledMask = useRef<string | null>(null);
  useEffect(() => {
    if (!maskId || handledMask.current === maskId) return;
    handledMask.current = maskId;
    void (async () => {
      await Promise.all([builtinMaskRegistry.load(), whenHydrated()]);
      const mask = useMaskLibrary.getState().get(maskId) ?? (builtinMaskRegistry.get(maskId) as Mask | undefined);
      if (mask) {
        newSession(mask);
      } else {
        console.error("[New Chat] failed to create chat from mask id=" + maskId);
        newSession();
      }
      navigate(AppRoute.Chat, { replace: true });
    })();
  }, [maskId, newSession, navigate]);

  const startWith = (agent: Agent) => {
    const mask = agentMask(agent);
    setTimeout(() => {
      newSession(mask);
      navigate(AppRoute.Chat);
    }, 10);
  };

  const agents = view.state === "ready" ? view.agents : [];

  return (
    <div className={styles.page}>
      <div className={styles.topBar}>
        <ToolButton icon={<BackIcon />} text={t.Return} onClick={() => navigate(AppRoute.Home)} />
      </div>
      <main className={styles.main}>
        <PersonaPicture size={56} />
        <h1 className={styles.title}>{t.Title}</h1>
        <p className={styles.subTitle}>{t.SubTitle}</p>

        <section className={styles.section} aria-labelledby="granted-agents">
          <h2 id="granted-agents" className={styles.sectionTitle}>
            {t.Granted}
          </h2>
          {view.state === "loading" && (
            <div className={styles.status} role="status">
              <span className={styles.spinner} aria-hidden="true" />
              {t.Loading}
            </div>
          )}
          {view.state === "signed-out" && (
            <button type="button" className={styles.statusAction} onClick={() => navigate(AppRoute.Login)}>
              {t.LoginRequired}
            </button>
          )}
          {view.state === "failed" && (
            <div className={styles.status} role="alert">
              {t.LoadFailed}
              <ToolButton bordered text={strings.Chat.Actions.Retry} onClick={() => setAttempt((n) => n + 1)} />
            </div>
          )}
          {view.state === "ready" && agents.length === 0 && (
            <div className={styles.status} role="status">
              {t.Empty}
            </div>
          )}
          {agents.length > 0 && (
            <ul className={styles.agents}>
              {agents.map((agent) => (
                <li key={agent.id}>
                  <button
                    type="button"
                    className={styles.agent}
                    title={typeof agent.description === "string" ? agent.description : undefined}
                    onClick={() => startWith(agent)}
                  >
                    <AgentAvatar agent={agent} />
                    <span className={styles.agentTexts}>
                      <span className={styles.agentName} title={agent.name}>
                        {agent.name}
                      </span>
                      {typeof agent.description === "string" && agent.description && (
                        <span className={styles.agentDescription}>{agent.description}</span>
                      )}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>

        <ToolButton
          className={styles.enter}
          type="primary"
          bordered
          text={t.Enter}
          disabled={agents.length === 0}
          onClick={() => agents[0] && startWith(agents[0])}
        />
      </main>
    </div>
  );
}
