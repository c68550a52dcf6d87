import {
  startTransition,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { useNavigate, useSearchParams } from "react-router-dom";
import { enhancePrompt } from "../../account/api/chat";
import { backendRequest } from "../../account/backend";
import { useUserStore } from "../../account/user";
import { controllerPool } from "../../client/controller";
import { formatErrorBlock } from "../../client/format";
import { uploadImage } from "../../client/images";
import { useAccessStore } from "../../foundation/access";
import { isAppBuild } from "../../foundation/build";
import { useAppConfig, type Theme } from "../../foundation/config";
import { AppRoute, standardTimeoutMs, unfinishedInputKey } from "../../foundation/constants";
import { strings } from "../../foundation/i18n";
import { splitModelKey } from "../../foundation/models";
import { acceptsImages, copyText, getMessageText, imageSizesFor, listMessageImages, measureTextareaRows } from "../../foundation/utils";
import { agentModelEntries, findAgent, getCachedAgents, loadAgents, type Agent } from "../../store/agents";
import { useChatStore } from "../../store/chat";
import { triggerSync } from "../../store/hooks";
import { usePromptLibrary, type Prompt } from "../../store/prompt";
import { botGreeting, makeMessage, removeMessages, type Conversation, type ConversationMessage } from "../../store/records";
import {
  ATTACHMENT_ACCEPT,
  detectAttachmentKind,
  readAttachedDocuments,
  SUPPORTED_FORMATS_TEXT,
  unsupportedFileText,
  type AttachedDocument,
} from "../documents";
import { askConfirm, askText, flashToast, Icons, openModalDialog, ToolButton, useMobileScreen } from "../kit";
import { cx } from "../kit/ToolButton";
import { useConfiguredModels } from "../mask/ModelParamsRows";
import styles from "./ChatScreen.module.css";
import {
  alignModel,
  appendImages,
  clampRenderIndex,
  closeStaleMessages,
  documentTexts,
  editedContent,
  hintRequestFor,
  initialRenderIndex,
  isSubmitKey,
  matchChatCommand,
  MAX_IMAGES,
  nextRenderIndex,
  OPEN_AT_ONCE,
  renderSlice,
  retryPair,
  scrollEdges,
  searchChatCommands,
  toastModelName,
  type ChatCommand,
  type ModelChoice,
} from "./logic";
import { MessageItem, type MessageActions } from "./MessageItem";
import { MarkdownSettingsProvider, makeArtifactUploader, renderSwitches } from "../markdown";
import { fetchViaHost } from "../../foundation/host";

// Shared HTML pages go to the backend's store as the signed-in user (through the host inside
// the desktop window, where the page's own fetch would be cross-origin).
const uploadArtifact = makeArtifactUploader({
  getToken: () => useUserStore.getState().accessToken,
  fetchImpl: ((input: RequestInfo | URL, init?: RequestInit) => fetchViaHost(String(input), init as never)) as typeof fetch,
});
import { EditMessageModal, modelOptions, OptionMenu, SessionConfigModel, ShortcutKeyModal } from "./Modals";
import { getChatExportOpener, getSpeechHook } from "./registry";

const IMAGE_PICK_ACCEPT = "image/png, image/jpeg, image/webp, image/heic, image/heif";
const NO_IMAGE_TEXT = "当前助手未开启图片分析能力，请联系管理员开通。";
const NO_FILE_TEXT = "当前助手未开启文件分析能力，请联系管理员开通。";
const isMac = () => typeof navigator !== "undefined" && navigator.platform.toUpperCase().includes("MAC");

interface Hint {
  title: string;
  content: string;
}

/** Calls the function at once for the first call of a burst and once more after a 100 ms pause. */
function useBurstDebounce<A extends unknown[]>(fn: (...args: A) => void, ms = 100) {
  const latest = useRef(fn);
  latest.current = fn;
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pendingArgs = useRef<A | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return useCallback(
    (...args: A) => {
      if (timer.current === undefined) {
        latest.current(...args);
      } else {
        pendingArgs.current = args;
        clearTimeout(timer.current);
      }
      timer.current = setTimeout(() => {
        timer.current = undefined;
        const last = pendingArgs.current;
        pendingArgs.current = undefined;
        if (last) latest.current(...last);
      }, ms);
    },
    [ms],
  );
}

function showAlert(text: string) {
  const handle = openModalDialog({
    title: "提示",
    children: <div className={styles.alertText}>{text}</div>,
    actions: [<ToolButton key="ok" text="确认" type="primary" onClick={() => handle.close()} />],
  });
}

/** Available models: the account's agents first, then the configured table without duplicates of them. */
function useAvailableModels(): ModelChoice[] {
  const configured = useConfiguredModels();
  const [agents, setAgents] = useState<Agent[]>(getCachedAgents);
  useEffect(() => {
    let live = true;
    loadAgents()
      .then((a) => live && setAgents(a))
      .catch((e) => {
        console.error("[Agents] failed to load backend agents", e);
      });
    return () => {
      live = false;
    };
  }, []);
  return useMemo(() => {
    const agentEntries = agentModelEntries(agents) as ModelChoice[];
    const rest = configured.filter(
      (m) => !agentEntries.some((a) => a.name === m.name && a.provider?.id === m.provider?.id),
    );
    const all = [...agentEntries, ...rest];
    const def = all.findIndex((m) => m.isDefault);
    if (def > 0) all.unshift(...all.splice(def, 1));
    return all;
  }, [agents, configured]);
}

/** The chat screen of the current conversation; switching conversations builds it afresh. */
export default function ChatScreen() {
  const sessionId = useChatStore((s) => {
    const n = s.sessions.length;
    return n === 0 ? undefined : s.sessions[Math.min(Math.max(0, s.currentSessionIndex), n - 1)].id;
  });
  useEffect(() => {
    if (!sessionId) useChatStore.getState().currentSession();
  }, [sessionId]);
  if (!sessionId) return null;
  return <Chat key={sessionId} sessionId={sessionId} />;
}

export { ChatScreen };

function Chat(props: { sessionId: string }) {
  const session = useChatStore((s) => s.sessions.find((x) => x.id === props.sessionId));
  if (!session) return null;
  return <ChatBody session={session} />;
}

function ChatBody({ session }: { session: Conversation }) {
  const navigate = useNavigate();
  const [searchParams, setSearchParams] = useSearchParams();
  const narrow = useMobileScreen();
  const config = useAppConfig();
  const ownCredentials = useAccessStore((s) => s.isAuthorized());
  const signedIn = useUserStore((s) => s.isLoggedIn());
  const userId = useUserStore((s) => s.user?.id);
  const chat = useChatStore.getState;
  const update = (change: (s: Conversation) => void) => useChatStore.getState().updateTargetSession(session, change);

  const modelConfig = session.mask.modelConfig;
  // The enterprise service answers DeepSeek conversations for a signed-in account
  // (its gateway, "/ai/chat" and the agents take the account's token): the
  // "configure your key" hint would only mislead there.
  const authorized = ownCredentials || (signedIn && modelConfig.providerName === "DeepSeek");
  const model = modelConfig.model;
  const available = useAvailableModels();
  // Messages name their model by its display name, as the model button does.
  const modelLabels = useMemo(() => {
    const labels = new Map<string, string>();
    for (const entry of available) if (!labels.has(entry.name)) labels.set(entry.name, entry.displayName ?? entry.name);
    return labels;
  }, [available]);
  const agent = useMemo(() => findAgent(model, getCachedAgents()), [model, available]); // eslint-disable-line react-hooks/exhaustive-deps
  const caps = agent?.capabilities;
  const allowFileUpload = agent ? !!caps?.fileUpload : true;
  const allowImageUpload = agent ? !!(caps?.fileUpload || caps?.imageGeneration) : true;
  const allowExport = agent ? !!caps?.export : true;
  const allowShare = agent ? !!caps?.share : true;
  const vision = acceptsImages(model);
  const imageButton = vision && allowImageUpload;

  const [input, setInputState] = useState("");
  const inputValue = useRef("");
  const setInput = (v: string) => {
    inputValue.current = v;
    setInputState(v);
  };
  const [images, setImages] = useState<string[]>([]);
  const [docs, setDocs] = useState<AttachedDocument[]>([]);
  const [uploading, setUploading] = useState(false);
  const [loading, setLoading] = useState(false);
  const [enhancing, setEnhancing] = useState(false);
  const [hints, setHints] = useState<Hint[]>([]);
  const [hintIndex, setHintIndex] = useState(0);
  const [rows, setRows] = useState(narrow ? 2 : 3);
  const [hitBottom, setHitBottom] = useState(true);
  const [modal, setModal] = useState<"" | "edit" | "settings" | "shortcuts" | "model" | ImageOption>("");
  const [speakingId, setSpeakingId] = useState("");
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const composing = useRef(false);

  // ---- opening: stale replies, global configuration, unfinished input
  const inputKey = unfinishedInputKey(session.id) + "::" + (userId ?? "guest");
  useEffect(() => {
    const closed = closeStaleMessages(
      session.messages,
      Date.now(),
      standardTimeoutMs,
      formatErrorBlock({ error: true, message: "empty response" }),
      () => controllerPool.hasPending(),
    );
    if (closed) update((s) => void (s.messages = closed));
    if (session.mask.syncGlobalConfig) {
      console.log("[Mask] syncing from global, name = ", session.mask.name);
      update((s) => void (s.mask = { ...s.mask, modelConfig: { ...useAppConfig.getState().modelConfig } }));
    }
    const saved = localStorage.getItem(inputKey);
    if (saved && !inputValue.current) setInput(saved);
    localStorage.removeItem(inputKey);
    if (!narrow) inputRef.current?.focus();
    return () => {
      const text = inputRef.current?.value ?? inputValue.current;
      if (text) localStorage.setItem(inputKey, text);
    };
    // Once per opened conversation.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- model alignment
  useEffect(() => {
    if (!imageButton && images.length) setImages([]);
    const result = alignModel(available, model, modelConfig.providerName, session.mask.name);
    if (result.kind === "keep") return;
    const chosen = result.model;
    update((s) => {
      s.mask = {
        ...s.mask,
        syncGlobalConfig: false,
        modelConfig: { ...s.mask.modelConfig, model: chosen.name, providerName: (chosen.provider?.providerName ?? s.mask.modelConfig.providerName) as never },
      };
    });
    if (result.kind === "fallback") flashToast(toastModelName(chosen));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [model, modelConfig.providerName, available, session.mask.name, imageButton]);

  // ---- the combined list and its render window
  const context = useMemo(() => {
    const ctx = session.mask.hideContext ? [] : session.mask.context.slice();
    if (ctx.length === 0 && session.messages[0]?.content !== botGreeting.content) {
      ctx.push(authorized ? botGreeting : { ...botGreeting, content: strings.Error.Unauthorized });
    }
    return ctx;
  }, [session.mask.hideContext, session.mask.context, session.messages, authorized]);
  const combined = useMemo(() => {
    const list = context.concat(session.messages);
    if (loading) list.push(previewBot);
    if (input.length > 0 && config.sendPreviewBubble) list.push({ ...previewUser, content: input });
    return list;
  }, [context, session.messages, loading, input, config.sendPreviewBubble]);
  const total = combined.length;
  const [renderIndex, setRenderIndexState] = useState(() => initialRenderIndex(total));
  const setRenderIndex = (i: number) => setRenderIndexState(clampRenderIndex(i, total));
  const [from, to] = renderSlice(renderIndex, total);
  // The list opens at its end: the first frame holds only the newest messages of the window;
  // the older ones are added above them in an interruptible update right after.
  const [opening, setOpening] = useState(true);
  useEffect(() => startTransition(() => setOpening(false)), []);
  const shownFrom = opening ? Math.max(from, to - OPEN_AT_ONCE) : from;
  const rendered = combined.slice(shownFrom, to);

  const scrollToEnd = useCallback(() => {
    setRenderIndexState(Math.max(0, combinedLength.current - 15));
    following.current = true;
    requestAnimationFrame(() => {
      const list = listRef.current;
      if (list) list.scrollTop = list.scrollHeight;
    });
  }, []);
  const combinedLength = useRef(total);
  combinedLength.current = total;

  /** With an empty input, the list stays put at its very end or while the last message starts near its top. */
  const isDetached = () => {
    const list = listRef.current;
    if (!list || inputValue.current.length > 0) return false;
    const atEnd = Math.abs(list.scrollHeight - (list.scrollTop + list.clientHeight)) <= 1;
    const all = list.querySelectorAll("[data-message-id]");
    const last = all[all.length - 1] as HTMLElement | undefined;
    const lastNearTop = !!last && last.getBoundingClientRect().top - list.getBoundingClientRect().top < 100;
    return atEnd || lastNearTop;
  };

  const lastText = session.messages.length ? getMessageText(session.messages[session.messages.length - 1] as never) : "";
  // Following: one scroll to the end per frame, however many chunks arrived in it.
  const followFrame = useRef(0);
  useEffect(() => {
    if (!following.current || followFrame.current) return;
    followFrame.current = requestAnimationFrame(() => {
      followFrame.current = 0;
      const list = listRef.current;
      if (list && following.current && !isDetached()) list.scrollTop = list.scrollHeight;
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lastText, rendered.length]);
  useEffect(() => () => cancelAnimationFrame(followFrame.current), []);

  const messageCount = session.messages.length;
  const previousCount = useRef(messageCount);
  useEffect(() => {
    if (messageCount > previousCount.current && following.current) scrollToEnd();
    previousCount.current = messageCount;
  }, [messageCount, scrollToEnd]);

  const onScroll = () => {
    const list = listRef.current;
    if (!list) return;
    const edges = scrollEdges(list, narrow);
    setHitBottom(edges.hitBottom);
    following.current = edges.hitBottom;
    const next = nextRenderIndex(renderIndex, total, edges);
    if (next !== renderIndex) setRenderIndexState(next);
  };

  // ---- commands
  const runCommand = (name: ChatCommand) => {
    const store = chat();
    switch (name) {
      case "new":
        store.newSession();
        break;
      case "newm":
        navigate(AppRoute.NewChat);
        break;
      case "prev":
        store.nextSession(-1);
        break;
      case "next":
        store.nextSession(1);
        break;
      case "clear":
        update((s) => void (s.clearContextIndex = s.messages.length));
        break;
      case "fork":
        store.forkSession();
        break;
      case "del":
        store.deleteSession(store.sessions.findIndex((s) => s.id === session.id));
        break;
    }
  };

  const toggleClearContext = () =>
    update((s) => {
      if (s.clearContextIndex === s.messages.length) {
        s.clearContextIndex = undefined;
      } else {
        s.clearContextIndex = s.messages.length;
        s.memoryPrompt = "";
      }
    });

  // ---- hints
  const searchHints = useBurstDebounce((text: string) => {
    const req = hintRequestFor(text, useAppConfig.getState().disablePromptHint);
    if (req.kind === "none") {
      setHints([]);
    } else if (req.kind === "commands") {
      setHints(searchChatCommands(req.text).map((c) => ({ title: strings.Chat.Commands[c], content: ":" + c })));
    } else {
      setHints(usePromptLibrary.getState().search(req.query).map((p: Prompt) => ({ title: p.title, content: p.content })));
    }
  });
  useEffect(() => setHintIndex(0), [hints.length]);
  const measureRows = useBurstDebounce(() => {
    const box = inputRef.current;
    if (box) setRows(Math.min(20, Math.max(narrow ? 2 : 3, measureTextareaRows(box))));
  });

  const onInput = (text: string) => {
    setInput(text);
    if (text.trim().length === 0) setHints([]);
    else searchHints(text);
    measureRows();
  };

  const pickHint = (hint: Hint) => {
    setTimeout(() => {
      setHints([]);
      const command = matchChatCommand(hint.content);
      if (command) {
        runCommand(command);
        setInput("");
      } else {
        setInput(hint.content);
      }
      inputRef.current?.focus();
    }, 30);
  };

  const togglePromptHints = () => {
    if (hints.length > 0) {
      setHints([]);
      return;
    }
    inputRef.current?.focus();
    setInput("/");
    setHints(usePromptLibrary.getState().search("").map((p) => ({ title: p.title, content: p.content })));
  };

  // ---- sending
  const send = (raw: string) => {
    if (raw.trim() === "" && images.length === 0 && docs.length === 0) return;
    const command = matchChatCommand(raw);
    if (command) {
      setInput("");
      setHints([]);
      runCommand(command);
      return;
    }
    const texts = docs.length > 0 ? documentTexts(raw, docs) : undefined;
    setLoading(true);
    chat()
      .onUserInput(texts ? texts.visible : raw, images, false, texts?.model)
      .catch((e) => console.error("[Chat] send failed", e))
      .finally(() => setLoading(false));
    setImages([]);
    setDocs([]);
    chat().setLastInput(raw);
    setInput("");
    setHints([]);
    setRows(narrow ? 2 : 3);
    if (!narrow) inputRef.current?.focus();
    following.current = true;
    scrollToEnd();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const plain = !e.metaKey && !e.altKey && !e.ctrlKey;
    if (hints.length > 0 && plain) {
      if (e.key === "ArrowUp" || e.key === "ArrowDown") {
        e.preventDefault();
        const delta = e.key === "ArrowUp" ? 1 : -1;
        setHintIndex((i) => Math.max(0, Math.min(hints.length - 1, i + delta)));
        return;
      }
      if (e.key === "Enter" && !composing.current && !e.nativeEvent.isComposing) {
        e.preventDefault();
        pickHint(hints[hintIndex] ?? hints[0]);
        return;
      }
      if (e.key === "Escape") {
        setHints([]);
        return;
      }
    }
    if (e.key === "ArrowUp" && input.length === 0 && plain) {
      e.preventDefault();
      setInput(chat().lastInput ?? "");
      return;
    }
    if (isSubmitKey({ ...e, isComposing: e.nativeEvent.isComposing }, config.submitKey, composing.current) && hints.length === 0) {
      e.preventDefault();
      send(input);
    }
  };

  // Input methods that finish composing outside the box still count.
  useEffect(() => {
    const start = () => (composing.current = true);
    const end = () => (composing.current = false);
    window.addEventListener("compositionstart", start);
    window.addEventListener("compositionend", end);
    return () => {
      window.removeEventListener("compositionstart", start);
      window.removeEventListener("compositionend", end);
    };
  }, []);

  // ---- attachments
  const uploadImages = async (files: File[], room: number) => {
    if (files.length === 0 || room <= 0) return;
    setUploading(true);
    const done: string[] = [];
    await new Promise<void>((resolve) => {
      let settled = 0;
      for (const f of files) {
        uploadImage(f, { agentId: agent?.id })
          .then((url) => void done.push(url))
          .catch((e) => {
            console.error("[Drop] image upload failed", e);
            flashToast("图片上传失败");
          })
          .finally(() => {
            settled++;
            if (done.length >= room || settled === files.length) resolve();
          });
      }
    });
    setImages((list) => appendImages(list, done));
    setUploading(false);
  };

  const pickFiles = (accept: string): Promise<File[]> =>
    new Promise((resolve) => {
      const picker = document.createElement("input");
      picker.type = "file";
      picker.accept = accept;
      picker.multiple = true;
      picker.style.display = "none";
      const timer = setTimeout(() => picker.remove(), 30000);
      picker.onchange = () => {
        clearTimeout(timer);
        resolve(Array.from(picker.files ?? []));
        picker.remove();
      };
      document.body.appendChild(picker);
      picker.click();
    });

  const chooseImages = async () => {
    if (!allowImageUpload) return flashToast(NO_IMAGE_TEXT);
    const files = await pickFiles(IMAGE_PICK_ACCEPT);
    await uploadImages(files, MAX_IMAGES);
  };

  const addDocuments = async (files: File[]) => {
    const refused = files.find((f) => !detectAttachmentKind(f));
    if (refused) return showAlert(unsupportedFileText(refused));
    setUploading(true);
    try {
      const added = await readAttachedDocuments(files, backendRequest);
      setDocs((d) => [...d, ...added]);
      flashToast(`已添加 ${added.length} 份文件`);
    } catch (e) {
      const message = e instanceof Error && e.message ? e.message : "";
      showAlert("文件解析失败：" + (message || "请确认文件未加密或损坏。" + SUPPORTED_FORMATS_TEXT + " 扫描件会通过统一 OCR 识别。"));
    } finally {
      setUploading(false);
    }
  };

  const chooseDocuments = async () => {
    if (!allowFileUpload) return flashToast(NO_FILE_TEXT);
    const files = await pickFiles(ATTACHMENT_ACCEPT);
    if (files.length) await addDocuments(files);
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    if (!allowImageUpload || !vision) return;
    const files = Array.from(e.clipboardData?.items ?? [])
      .filter((i) => i.kind === "file" && i.type.startsWith("image/"))
      .map((i) => i.getAsFile())
      .filter((f): f is File => !!f);
    if (files.length === 0) return;
    e.preventDefault();
    void uploadImages(files, MAX_IMAGES - images.length);
  };

  const onDrop = async (e: DragEvent) => {
    e.preventDefault();
    const files = Array.from(e.dataTransfer?.files ?? []);
    if (files.length === 0) return;
    const pictures = files.filter((f) => detectAttachmentKind(f) === "image");
    const others = files.filter((f) => {
      const kind = detectAttachmentKind(f);
      return kind && kind !== "image";
    });
    const unsupported = files.find((f) => !detectAttachmentKind(f));
    let added = 0;
    if (pictures.length) {
      if (vision) {
        if (!allowImageUpload) return flashToast(NO_IMAGE_TEXT);
        const room = MAX_IMAGES - images.length;
        await uploadImages(pictures.slice(0, Math.max(0, room)), room);
        added += Math.min(room, pictures.length);
      } else {
        if (!allowFileUpload) return flashToast(NO_FILE_TEXT);
        try {
          const read = await readAttachedDocuments(pictures, backendRequest);
          setDocs((d) => [...d, ...read]);
          added += read.length;
          flashToast(`已识别 ${read.length} 张图片`);
        } catch {
          flashToast("图片识别失败，请稍后重试");
        }
      }
    }
    if (others.length) {
      if (!allowFileUpload) return flashToast(NO_FILE_TEXT);
      try {
        const read = await readAttachedDocuments(others, backendRequest);
        setDocs((d) => [...d, ...read]);
        added += read.length;
        flashToast(`已添加 ${read.length} 份文件`);
      } catch {
        flashToast("文件解析失败，请确认文件未加密或损坏");
      }
    }
    if (unsupported) flashToast(unsupportedFileText(unsupported));
    else if (added === 0) flashToast(SUPPORTED_FORMATS_TEXT);
  };

  // ---- prompt enhancement
  const enhance = async () => {
    const text = input.trim();
    if (!text) {
      flashToast("请先输入问题");
      inputRef.current?.focus();
      return;
    }
    if (enhancing) return;
    setEnhancing(true);
    flashToast("正在优化提示");
    try {
      const res = await enhancePrompt(text);
      if (!res?.enhancedPrompt) {
        flashToast("优化失败，请稍后重试");
      } else {
        setInput(res.enhancedPrompt);
        measureRows();
        inputRef.current?.focus();
        flashToast("已优化提示");
      }
    } catch (e) {
      flashToast((e instanceof Error && e.message) || "优化失败，请稍后重试");
    } finally {
      setEnhancing(false);
    }
  };

  // ---- message actions (stable identity so rows stay memoised)
  const sessionRef = useRef(session);
  sessionRef.current = session;
  const actions = useMemo<MessageActions>(() => {
    const current = () => sessionRef.current;
    const updateCurrent = (change: (s: Conversation) => void) => useChatStore.getState().updateTargetSession(current(), change);
    return {
      retry(id) {
        const pair = retryPair(current().messages, id);
        if (!pair) return console.error("[Chat] failed to find resending message", id);
        if (!pair.user) return console.error("[Chat] failed to resend", id);
        const user = pair.user;
        updateCurrent((s) => removeMessages(s, [user.id, pair.bot?.id]));
        setLoading(true);
        useChatStore
          .getState()
          .onUserInput(getMessageText(user as never), listMessageImages(user as never))
          .catch((e) => console.error("[Chat] send failed", e))
          .finally(() => setLoading(false));
        following.current = true;
      },
      remove(id) {
        updateCurrent((s) => removeMessages(s, [id]));
        // The deletion travels to the account's other devices with the next run.
        triggerSync();
      },
      pin(message) {
        updateCurrent((s) => void (s.mask = { ...s.mask, context: [...s.mask.context, message] }));
        flashToast(strings.Chat.Actions.PinToastContent, {
          text: strings.Chat.Actions.PinToastAction,
          onClick: () => setModal("settings"),
        });
      },
      copy(message) {
        void copyText(getMessageText(message as never));
      },
      async edit(message) {
        const text = await askText(strings.Chat.Actions.Edit, getMessageText(message as never), 10);
        if (text === undefined || text === null) return;
        updateCurrent((s) => {
          const change = (list: ConversationMessage[]) =>
            list.map((m) => (m.id === message.id ? { ...m, content: editedContent(m, text) } : m));
          if (s.mask.context.some((m) => m.id === message.id)) s.mask = { ...s.mask, context: change(s.mask.context) };
          else s.messages = change(s.messages);
        });
      },
      stop(id) {
        controllerPool.stop(current().id, id);
      },
      speak(message) {
        const hook = getSpeechHook();
        if (!hook) return;
        setSpeakingId((speaking) => {
          if (speaking === message.id) {
            hook.stop();
            return "";
          }
          void hook.speak(getMessageText(message as never)).finally(() => setSpeakingId((s) => (s === message.id ? "" : s)));
          return message.id;
        });
      },
      fillInput(message) {
        setInput(getMessageText(message as never));
      },
    };
  }, []);

  // ---- document-wide shortcuts
  const handlers = useRef({ toggleClearContext, scrollToEnd });
  handlers.current = { toggleClearContext, scrollToEnd };
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      const mod = isMac() ? e.metaKey : e.ctrlKey;
      const key = e.key.toLowerCase();
      if (mod && e.shiftKey && key === "o") {
        e.preventDefault();
        setTimeout(() => {
          useChatStore.getState().newSession();
          navigate(AppRoute.Chat);
        }, 10);
      } else if (e.shiftKey && e.key === "Escape") {
        e.preventDefault();
        inputRef.current?.focus();
      } else if (mod && e.shiftKey && (key === ";" || e.code === "Semicolon")) {
        e.preventDefault();
        const buttons = document.querySelectorAll<HTMLElement>(".copy-code-button");
        buttons[buttons.length - 1]?.click();
      } else if (mod && e.shiftKey && key === "c") {
        e.preventDefault();
        const bots = listRef.current?.querySelectorAll('[data-role]:not([data-role="user"]):not([data-preview])');
        const last = bots?.[bots.length - 1]?.getAttribute("data-message-id");
        const message = useChatStore.getState().sessions.find((s) => s.id === sessionRef.current.id)?.messages.find((m) => m.id === last);
        if (message) void copyText(getMessageText(message as never));
      } else if (mod && e.key === "/") {
        e.preventDefault();
        setModal("shortcuts");
      } else if (mod && e.shiftKey && e.key === "Backspace") {
        e.preventDefault();
        handlers.current.toggleClearContext();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [navigate]);

  // ---- URL commands
  useEffect(() => {
    const names = ["fill", "submit", "code", "settings"].filter((n) => searchParams.has(n));
    if (names.length === 0) return;
    const values = Object.fromEntries(names.map((n) => [n, searchParams.get(n) ?? ""]));
    const next = new URLSearchParams(searchParams);
    names.forEach((n) => next.delete(n));
    setSearchParams(next, { replace: true });
    const access = useAccessStore.getState();
    if ("fill" in values) setInput(values.fill);
    if ("submit" in values) send(values.submit);
    if ("code" in values && !access.disableFastLink) {
      void askConfirm(`检测到链接中已经包含访问码，是否自动填入？\ncode = ${values.code}`).then((yes) => {
        if (yes) useAccessStore.setState({ accessCode: values.code } as never);
      });
    }
    if ("settings" in values && !access.disableFastLink) {
      try {
        const payload = JSON.parse(values.settings) as { key?: string; url?: string };
        if (payload.key || payload.url) {
          void askConfirm(`检测到链接中包含了预制设置，是否自动填入？\n${JSON.stringify(payload, null, 4)}`).then((yes) => {
            if (!yes) return;
            const change: Record<string, unknown> = { useCustomConfig: true };
            if (payload.key) change.openaiApiKey = payload.key;
            if (payload.url) change.openaiUrl = payload.url;
            useAccessStore.setState(change as never);
          });
        }
      } catch (e) {
        console.error("[Command] failed to get settings from url: ", e);
      }
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [searchParams]);

  // ---- model choice
  const chooseModel = (key: string) => {
    const [name, providerName] = splitModelKey(key);
    const entry = available.find((m) => m.name === name && m.provider?.providerName === providerName);
    update((s) => {
      s.mask = {
        ...s.mask,
        syncGlobalConfig: false,
        modelConfig: { ...s.mask.modelConfig, model: name, providerName: (providerName ?? s.mask.modelConfig.providerName) as never },
      };
    });
    flashToast(entry ? toastModelName(entry) : name);
    setModal("");
  };
  const currentEntry = available.find((m) => m.name === model && m.provider?.providerName === modelConfig.providerName);
  const modelLabel = currentEntry?.displayName || model;

  const nextTheme: Record<Theme, Theme> = { auto: "light", light: "dark", dark: "auto" };
  const anyPending = session.messages.some((m) => m.streaming) || loading;
  const contextCount = session.mask.context.length;
  const clearIndex = session.clearContextIndex;
  const IA = strings.Chat.InputActions;

  const exportChat = () => {
    const opener = getChatExportOpener();
    if (opener) return opener(session);
    const text = session.messages.map((m) => `## ${m.role}\n\n${getMessageText(m as never)}`).join("\n\n");
    void import("../../foundation/utils").then((u) => u.downloadTextFile(text, `${session.topic}.md`));
  };

  return (
    <div
      className={styles.chat}
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => void onDrop(e)}
    >
      <header className={styles.header} data-host-drag-region="">
        {narrow && (
          <HeaderButton label={strings.Chat.Actions.ChatList} onClick={() => navigate(AppRoute.Home, { state: { showSidebar: true } })}>
            <Icons.ArrowLeftIcon width={18} height={18} />
          </HeaderButton>
        )}
        <div className={styles.titles}>
          <button type="button" className={styles.topic} title={strings.Chat.EditMessage.Title} onClick={() => setModal("edit")}>
            <h1>{session.topic || strings.Store.DefaultTopic}</h1>
          </button>
          <div className={styles.subTitle}>{strings.Chat.SubTitle(session.messages.length)}</div>
        </div>
        <div className={styles.headerActions}>
          <HeaderButton
            label={strings.Chat.Actions.RefreshTitle}
            onClick={() => {
              flashToast(strings.Chat.Actions.RefreshToast);
              void chat().summarizeSession(true, session);
            }}
          >
            <Icons.ReloadIcon />
          </HeaderButton>
          {!narrow && (
            <HeaderButton label={strings.Chat.EditMessage.Title} onClick={() => setModal("edit")}>
              <EditIconSmall />
            </HeaderButton>
          )}
          <HeaderButton label={strings.Context.Edit} onClick={() => setModal("settings")}>
            <Icons.SettingsIcon />
          </HeaderButton>
          {(allowExport || allowShare) && (
            <HeaderButton label={strings.Chat.Actions.Export} onClick={exportChat}>
              <Icons.ShareIcon />
            </HeaderButton>
          )}
          {!narrow && !isAppBuild() && (
            <HeaderButton
              label={strings.Chat.Actions.FullScreen}
              pressed={config.tightBorder}
              onClick={() => useAppConfig.setState({ tightBorder: !config.tightBorder } as never)}
            >
              {config.tightBorder ? <Icons.MinIcon /> : <Icons.MaxIcon />}
            </HeaderButton>
          )}
        </div>
      </header>
      {!hitBottom && contextCount > 0 && (
        <button type="button" className={styles.contextStrip} onClick={() => setModal("settings")}>
          {strings.Context.Toast(contextCount)}
        </button>
      )}

      <div
        className={styles.list}
        ref={listRef}
        onScroll={onScroll}
        onTouchStart={() => {
          following.current = false;
          inputRef.current?.blur();
        }}
        onMouseDown={(e) => {
          if (e.target !== inputRef.current) inputRef.current?.blur();
        }}
        role="log"
        aria-label={session.topic}
      >
        <MarkdownSettingsProvider value={{ ...renderSwitches(config, session.mask), uploadArtifact }}>
        <div className={styles.column}>
          {rendered.map((m, i) => {
            const at = shownFrom + i;
            const isContext = at < context.length;
            const isPreview = m === previewBot || m.id === previewUser.id;
            const messageIndex = at - context.length;
            const text = getMessageText(m as never);
            const showActions = at > from && !isPreview && text.length > 0 && !isContext;
            return (
              <div key={m.id} className={styles.slot}>
                <MessageItem
                  message={m}
                  actions={actions}
                  showActions={showActions || (!!m.streaming && !isContext)}
                  isContext={isContext}
                  isPreview={isPreview}
                  userAvatar={config.avatar}
                  maskAvatar={session.mask.avatar}
                  modelName={model}
                  modelLabel={modelLabels.get(m.model ?? model)}
                  fontSize={config.fontSize}
                  fontFamily={config.fontFamily}
                  speechEnabled={!!config.ttsConfig?.enable}
                  speaking={speakingId === m.id}
                  narrow={narrow}
                />
                {clearIndex !== undefined && clearIndex > 0 && messageIndex === clearIndex - 1 && (
                  <div className={styles.clearDivider}>
                    <span>{strings.Context.Clear}</span>
                    <button type="button" onClick={() => update((s) => void (s.clearContextIndex = undefined))}>
                      {strings.Context.Revert}
                    </button>
                  </div>
                )}
              </div>
            );
          })}
        </div>
        </MarkdownSettingsProvider>
      </div>

      <div className={styles.inputPanel}>
        <div className={styles.inputColumn}>
          {hints.length > 0 && (
            <ul id={`${session.id}-hints`} className={styles.hints} role="listbox" aria-label={IA.PromptHints}>
              {hints.map((h, i) => (
                <li
                  key={h.title + i}
                  id={`${session.id}-hint-${i}`}
                  role="option"
                  aria-selected={i === hintIndex}
                  className={cx(styles.hint, i === hintIndex && styles.hintSelected)}
                  onMouseEnter={() => setHintIndex(i)}
                  onClick={() => pickHint(h)}
                  ref={i === hintIndex ? (el) => el?.scrollIntoView?.({ block: "center" }) : undefined}
                >
                  <div className={styles.hintTitle}>{h.title}</div>
                  <div className={styles.hintContent}>{h.content}</div>
                </li>
              ))}
            </ul>
          )}
          <div className={styles.actionRow} role="toolbar" aria-label="chat actions">
            {anyPending && controllerPool.hasPending() && (
              <ChatAction text={IA.Stop} icon={<Icons.StopIcon />} onClick={() => controllerPool.stopAll()} />
            )}
            {!hitBottom ? (
              <ChatAction text={IA.ToBottom} icon={<Icons.DownIcon />} onClick={scrollToEnd} />
            ) : (
              <ChatAction text={IA.Settings} icon={<Icons.SettingsIcon />} onClick={() => setModal("settings")} />
            )}
            <ChatAction
              text={enhancing ? IA.Enhancing : IA.EnhancePrompt}
              icon={<SparkIcon />}
              accent
              onClick={() => void enhance()}
            />
            {imageButton && (
              <ChatAction
                text={IA.UploadImage}
                icon={uploading ? <Icons.SpinnerIcon /> : <ImageIcon />}
                onClick={() => void chooseImages()}
              />
            )}
            {allowFileUpload && <ChatAction text={IA.UploadFile} icon={<FileIcon />} onClick={() => void chooseDocuments()} />}
            <ChatAction
              text={IA.Theme[config.theme]}
              icon={<ThemeIcon />}
              onClick={() => useAppConfig.setState({ theme: nextTheme[config.theme] } as never)}
            />
            <ChatAction text={IA.PromptHints} icon={<span aria-hidden="true">/</span>} onClick={togglePromptHints} />
            <ChatAction text={IA.Clear} icon={<BroomIcon />} onClick={toggleClearContext} />
            <ChatAction text={modelLabel} icon={<Icons.GridIcon />} onClick={() => setModal("model")} always />
            {(["size", "quality", "style"] as const)
              .filter((o) => imageOptionValues(o, model).length > 0)
              .map((o) => (
                <ChatAction
                  key={o}
                  text={String(modelConfig[o] || IMAGE_OPTION_DEFAULTS[o])}
                  icon={<ImageIcon />}
                  onClick={() => setModal(o)}
                  always
                />
              ))}
            {!narrow && (
              <ChatAction text={strings.Chat.ShortcutKey.Title} icon={<KeyIcon />} onClick={() => setModal("shortcuts")} />
            )}
          </div>
          <div className={styles.inputBox}>
            <textarea
              ref={inputRef}
              className={styles.textarea}
              value={input}
              rows={rows}
              placeholder="输入文字......"
              aria-label="输入消息"
              aria-autocomplete="list"
              aria-controls={hints.length > 0 ? `${session.id}-hints` : undefined}
              aria-activedescendant={hints.length > 0 ? `${session.id}-hint-${hintIndex}` : undefined}
              style={{ fontSize: config.fontSize, fontFamily: config.fontFamily || undefined }}
              onChange={(e) => onInput(e.currentTarget.value)}
              onKeyDown={onKeyDown}
              onPaste={onPaste}
              onFocus={scrollToEnd}
              onCompositionStart={() => (composing.current = true)}
              onCompositionEnd={() => (composing.current = false)}
            />
            {(images.length > 0 || docs.length > 0) && (
              <div className={styles.attachments}>
                {images.map((src, i) => (
                  <div key={src + i} className={styles.thumb} style={{ backgroundImage: `url("${src}")` }}>
                    <DeleteImageButton onClick={() => setImages((l) => l.filter((_, j) => j !== i))} />
                  </div>
                ))}
                {docs.map((d, i) => (
                  <span key={d.id} className={styles.docChip} title={`${d.name} - ${d.text.length} 字`}>
                    <span className={styles.docIndex}>文件 {i + 1}</span>
                    <span className={styles.docName}>{d.name}</span>
                    <span className={styles.docLength}>{d.text.length} 字</span>
                    <button
                      type="button"
                      aria-label={`移除 ${d.name}`}
                      onClick={() => setDocs((l) => l.filter((x) => x.id !== d.id))}
                    >
                      ×
                    </button>
                  </span>
                ))}
              </div>
            )}
            <button
              type="button"
              className={styles.sendButton}
              onClick={() => send(input)}
              aria-label={strings.Chat.Send}
            >
              <Icons.SendIcon />
              <span>{strings.Chat.Send}</span>
            </button>
          </div>
        </div>
      </div>

      {modal === "edit" && <EditMessageModal session={session} onClose={() => setModal("")} />}
      {modal === "settings" && <SessionConfigModel session={session} onClose={() => setModal("")} />}
      {modal === "shortcuts" && <ShortcutKeyModal mac={isMac()} onClose={() => setModal("")} />}
      {modal === "model" && (
        <OptionMenu
          label="模型"
          options={modelOptions(available)}
          current={`${model}@${modelConfig.providerName}`}
          onChoose={chooseModel}
          onClose={() => setModal("")}
        />
      )}
      {(modal === "size" || modal === "quality" || modal === "style") && (
        <OptionMenu
          label={modal}
          options={imageOptionValues(modal, model).map((v) => ({ key: v, title: v }))}
          current={String(modelConfig[modal] || IMAGE_OPTION_DEFAULTS[modal])}
          onChoose={(value) => {
            update((s) => void (s.mask = { ...s.mask, modelConfig: { ...s.mask.modelConfig, [modal]: value } }));
            flashToast(value);
            setModal("");
          }}
          onClose={() => setModal("")}
        />
      )}
    </div>
  );
}

type ImageOption = "size" | "quality" | "style";
const IMAGE_OPTION_DEFAULTS: Record<ImageOption, string> = { size: "1024x1024", quality: "standard", style: "vivid" };

/** Sizes for image models; quality and style for "dall-e-3" only. */
function imageOptionValues(option: ImageOption, model: string): string[] {
  if (option === "size") return imageSizesFor(model);
  if (model !== "dall-e-3") return [];
  return option === "quality" ? ["standard", "hd"] : ["vivid", "natural"];
}

const previewBot: ConversationMessage = { ...makeMessage({ role: "assistant", content: "..." }), id: "preview-bot" };
const previewUser: ConversationMessage = { ...makeMessage({ role: "user", content: "" }), id: "preview-user" };

function HeaderButton(props: { label: string; onClick: () => void; children: ReactNode; pressed?: boolean }) {
  return (
    <button
      type="button"
      className={styles.headerButton}
      aria-label={props.label}
      title={props.label}
      aria-pressed={props.pressed}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

/** One action of the row: its icon, expanding to its text on hover and focus. */
export function ChatAction(props: { text: string; icon: ReactNode; onClick: () => void; accent?: boolean; always?: boolean }) {
  return (
    <button
      type="button"
      className={cx(styles.chatAction, props.accent && styles.accent, props.always && styles.alwaysOpen)}
      onClick={props.onClick}
      aria-label={props.text}
      title={props.text}
    >
      <span className={styles.chatActionIcon}>{props.icon}</span>
      <span className={styles.chatActionText}>{props.text}</span>
    </button>
  );
}

function DeleteImageButton(props: { onClick: () => void }) {
  return (
    <button type="button" className={styles.deleteImage} aria-label={strings.Chat.Actions.Delete} onClick={props.onClick}>
      <Icons.DeleteIcon />
    </button>
  );
}

const glyph = (d: string) =>
  function Glyph() {
    return (
      <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
        <path d={d} strokeLinejoin="round" strokeLinecap="round" />
      </svg>
    );
  };
const SparkIcon = glyph("M8 1.5l1.6 4.9 4.9 1.6-4.9 1.6L8 14.5l-1.6-4.9L1.5 8l4.9-1.6z");
const ImageIcon = glyph("M2 3h12v10H2zM2 11l4-4 3 3 2-2 3 3M10.5 6.5h.01");
const FileIcon = glyph("M4 1.5h5l3 3v10H4zM9 1.5v3h3M6 8h4M6 10.5h4");
const ThemeIcon = glyph("M8 2a6 6 0 100 12A6 6 0 008 2zM8 2v12");
const BroomIcon = glyph("M10 2l-4 6M3 9h6l1 5H2zM5 11v3M7 11v3");
const KeyIcon = glyph("M1.5 4h13v8h-13zM4 7h1M7 7h1M10 7h1M5 9.5h6");
const EditIconSmall = glyph("M10.5 2.5l3 3L6 13H3v-3z");
