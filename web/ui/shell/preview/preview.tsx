// The application shell with seeded stores, for screenshots.
// ?scene=chat|empty|long|guest|narrowbar|sync|broken|bulk  ?theme=light|dark  ?n=conversations (bulk)
import { Profiler } from "react";
import { createRoot } from "react-dom/client";
import { useAppConfig, type Theme } from "../../../foundation/config";
import { flushPersistWrites, switchAccountNamespace } from "../../../foundation/persist";
import { useSyncStatus } from "../../../account/sync";
import { useUserStore } from "../../../account/user";
import { useChatStore } from "../../../store/chat";
import { makeEmptySession, makeMessage, type Conversation } from "../../../store/records";
import { App } from "../../App";

const params = new URLSearchParams(location.search);
const scene = params.get("scene") ?? "chat";
const theme = (params.get("theme") ?? "light") as Theme;

const HOUR = 3600_000;

function session(topic: string, messages: Array<[string, string, object?]>, hoursAgo: number, avatar?: string): Conversation {
  const s = makeEmptySession();
  s.topic = topic;
  s.lastUpdate = Date.now() - hoursAgo * HOUR;
  if (avatar) s.mask.avatar = avatar;
  s.messages = messages.map(([role, content, extra]) => makeMessage({ role: role as "user", content, ...extra }));
  return s;
}

const talk: Array<[string, string, object?]> = [
  ["user", "请帮我概括一下国有企业三年改革行动的主要任务。"],
  [
    "assistant",
    "国企改革三年行动的主要任务可以概括为八个方面：\n1. 完善中国特色现代企业制度，坚持党的领导与公司治理相统一；\n2. 推进国有资本布局优化和结构调整；\n3. 积极稳妥推进混合所有制改革；\n4. 健全市场化经营机制，推行经理层成员任期制和契约化管理；\n5. 形成以管资本为主的国有资产监管体制。\n\n如需，我可以按部门整理成一张对照表。",
  ],
  ["user", "按部门整理成表格，并说明每项任务的牵头单位。"],
  ["assistant", "请求失败：上游服务暂时不可用（502）。", { isError: true }],
  ["user", "再试一次"],
  ["assistant", "好的，以下按部门整理：\n· 综合部门：负责改革方案的统筹", { streaming: true }],
];

async function seed() {
  if (scene !== "guest") {
    useUserStore.getState().setAuth({ id: 7, phone: "13800001234", nickname: "张伟" }, "token", "refresh", 3600);
  }
  await switchAccountNamespace(scene === "guest" ? undefined : 7);
  useAppConfig.getState().update((c) => {
    c.theme = theme;
    if (scene === "narrowbar") c.sidebarWidth = 100;
  });
  let sessions: Conversation[];
  if (scene === "empty") {
    sessions = [makeEmptySession()];
  } else {
    sessions = [
      session("国企改革三年行动要点", talk, 0.2, "1f4bc"),
      session("一份非常非常长的会议纪要标题，用来检查侧边栏里的省略号是否正确显示而不是换行溢出", [["user", "整理纪要"], ["assistant", "好的"]], 5),
      session("合同审核：采购框架协议第三版", [["user", "审核"], ["assistant", "已完成"], ["user", "谢谢"], ["assistant", "不客气"]], 26, "1f4dd"),
      session("新的聊天", [], 50),
      session("公文写作：关于开展安全生产大检查的通知", [["user", "起草"]], 75, "270d-fe0f"),
    ];
    if (scene === "long") {
      for (let i = 0; i < 24; i++) sessions.push(session(`第 ${i + 1} 个历史会话：年度经营分析与预算执行情况汇报`, [["user", "x"]], 100 + i * 10));
    }
    if (scene === "bulk") {
      // 1,000 conversations (or ?n=) of 100 messages each, for timing the sidebar.
      const many: Array<[string, string]> = Array.from({ length: 100 }, (_, i) => [i % 2 ? "assistant" : "user", `第 ${i} 条消息：年度经营分析与预算执行情况`]);
      const count = Number(params.get("n") ?? 1000);
      sessions = Array.from({ length: count }, (_, i) => session(`会话 ${i + 1}：年度经营分析与预算执行情况汇报`, many, i));
    }
    if (scene === "broken") (sessions[0] as { messages: unknown }).messages = null;
  }
  useChatStore.setState({ sessions, currentSessionIndex: 0 });
  await flushPersistWrites();
  if (scene === "sync") useSyncStatus.setState({ status: "syncing" });
}

void seed().then(() => {
  const started = performance.now();
  // React's own render time per commit, for the timing scene.
  const renders: number[] = ((window as { reactRenders?: number[] }).reactRenders = []);
  createRoot(document.getElementById("root")!).render(
    <Profiler id="app" onRender={(_id, _phase, actual) => renders.push(actual)}>
      <App />
    </Profiler>,
  );
  // The time until the conversation list is on screen (read by the screenshot script).
  const poll = () => {
    const entries = document.querySelectorAll("[aria-label='会话列表'] li").length;
    if (entries > 0 && entries === useChatStore.getState().sessions.length) {
      requestAnimationFrame(() => {
        (window as { sidebarReadyMs?: number }).sidebarReadyMs = performance.now() - started;
      });
    } else {
      setTimeout(poll, 5);
    }
  };
  poll();
});
