// The chat screen on its own with a made-up conversation, for screenshots and the benchmark.
// ?theme=light|dark  ?n=<messages>  ?stream=<chunks per second, 0 = none>  ?empty=1  ?hold=1 (opened by __chatPreview.open())
// ?from=short (with hold=1: a short conversation is on screen first; open() switches to the long one)
import "./shim";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { HashRouter, Route, Routes } from "react-router-dom";
import { formatErrorBlock } from "../../../client/format";
import { useAppConfig } from "../../../foundation/config";
import { useChatStore } from "../../../store/chat";
import { makeEmptySession, makeMessage, type ConversationMessage } from "../../../store/records";
import { setModelAvatarRenderer } from "../../kit";
import { renderModelAvatar } from "../../mask/AvatarIcon";
import ChatScreen from "../ChatScreen";

const params = new URLSearchParams(location.search);
localStorage.setItem("lang", "cn");
document.body.classList.add(params.get("theme") === "dark" ? "dark" : "light");
setModelAvatarRenderer(renderModelAvatar);
const realFetch = window.fetch.bind(window);
window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const url = String(input instanceof Request ? input.url : input);
  if (url === "./prompts.json") return realFetch("/prompts.json", init);
  if (url.endsWith("/agents")) return new Response('{"code":0,"message":"ok","data":[]}');
  return realFetch(input, init);
};

const QUESTIONS = [
  "请帮我梳理一下本季度采购合同审查中发现的主要问题，并按风险等级排序。",
  "用 TypeScript 写一个函数，按部门汇总报销金额。",
  "解释一下复利公式，并举一个例子。",
  "把下面三家供应商的报价整理成表格。",
];
const ANSWERS = [
  "根据本季度的审查记录，主要问题如下：\n\n1. **付款条款不明确**：约 12% 的合同未约定验收后的付款期限，存在资金占用风险。\n2. **违约责任不对等**：部分合同仅约定我方违约责任。\n3. **知识产权归属缺失**：定制开发类合同未明确成果归属。\n\n> 建议在下季度将付款期限、违约金上限和知识产权条款纳入合同模板的必填项。",
  "可以这样实现：\n\n```ts\ninterface Expense {\n  department: string;\n  amount: number;\n}\n\nexport function sumByDepartment(items: Expense[]): Map<string, number> {\n  const totals = new Map<string, number>();\n  for (const { department, amount } of items) {\n    totals.set(department, (totals.get(department) ?? 0) + amount);\n  }\n  return totals;\n}\n```\n\n时间复杂度为 $O(n)$，每条记录只访问一次。",
  "复利的终值公式为：\n\n$$\nA = P\\left(1 + \\frac{r}{n}\\right)^{nt}\n$$\n\n其中 $P$ 为本金，$r$ 为年利率，$n$ 为每年计息次数，$t$ 为年数。例如本金 10 万元、年利率 3%、按月计息 5 年，终值约为 $116{,}161$ 元。",
  "| 供应商 | 单价（元） | 交付周期 | 质保 |\n| --- | ---: | --- | --- |\n| 华东实业 | 1,280 | 15 天 | 2 年 |\n| 北方装备 | 1,150 | 30 天 | 1 年 |\n| 西南科技 | 1,320 | 10 天 | 3 年 |\n\n综合价格与交付周期，**华东实业**性价比最高。",
];

function conversation(n: number): ConversationMessage[] {
  const out: ConversationMessage[] = [];
  for (let i = 0; i < n; i++) {
    const k = Math.floor(i / 2) % QUESTIONS.length;
    out.push(i % 2 === 0 ? makeMessage({ role: "user", content: QUESTIONS[k] }) : makeMessage({ role: "assistant", content: ANSWERS[k], model: "deepseek-chat" }));
  }
  if (n >= 6 && params.get("error") !== "0") {
    out.splice(n - 2, 0, makeMessage({ role: "user", content: "再生成一份摘要", isError: true }), makeMessage({
      role: "assistant",
      model: "deepseek-chat",
      isError: true,
      content: "摘要如下：本季度共审查合同 86 份\n\n" + formatErrorBlock({ error: true, message: "network error: connection reset" }),
    }));
  }
  return out;
}

const n = Number(params.get("n") ?? 40);
const rate = Number(params.get("stream") ?? 0);
const session = makeEmptySession();
session.topic = n > 0 ? "采购合同季度审查" : "新的聊天";
Object.assign(session.mask, { syncGlobalConfig: false });
Object.assign(session.mask.modelConfig, { model: "deepseek-chat", providerName: "DeepSeek" });
session.messages = conversation(n);
const live = params.get("live") === "1" || rate > 0;
if (live) {
  session.messages.push(makeMessage({ role: "user", content: "请起草一份整改通知。" }));
  session.messages.push(makeMessage({ role: "assistant", content: "关于采购合同整改的通知\n\n各部门：\n\n", streaming: true, model: "deepseek-chat" }));
}

declare global {
  interface Window {
    __chatPreview: {
      opened?: number;
      frames: number[];
      chunks: number;
      startStream(seconds: number): Promise<void>;
      /** With ?hold=1: set once the conversation is in the store; opens the screen when called. */
      open?: () => void;
    };
  }
}
window.__chatPreview = { frames: [], chunks: 0, startStream: async () => {} };

/** Calls back after the first frame that shows the conversation `topic` has been laid out and painted. */
function afterFirstFrameOf(topic: string, done: () => void) {
  const shown = () => document.querySelector(`[role="log"][aria-label="${topic}"] [data-message-id]`) !== null;
  // A frame's callbacks run before its layout and paint; a task queued from them runs after.
  const frame = () => requestAnimationFrame(() => (shown() ? setTimeout(done, 0) : frame()));
  frame();
}

async function start() {
  await new Promise<void>((resolve) => {
    if (useChatStore.getState()._hasHydrated) resolve();
    else { const stop = useChatStore.subscribe((s) => s._hasHydrated && (stop(), resolve())); }
  });
  useAppConfig.setState({ customModels: "", submitKey: "Enter" } as never);
  // Opening from another conversation, as a click in the conversation list does: the short one is on screen first.
  const switching = params.get("hold") === "1" && params.get("from") === "short";
  const short = makeEmptySession();
  short.topic = "会议纪要";
  short.messages = conversation(4);
  useChatStore.setState({ sessions: switching ? [short, session] : [session], currentSessionIndex: 0 });
  // The page's root and router are up before the screen opens, as the app's shell is.
  let showScreen = () => {};
  function Page() {
    const [shown, setShown] = useState(params.get("hold") !== "1" || switching);
    showScreen = () => setShown(true);
    return (
      <HashRouter>
        <Routes>
          <Route path="*" element={shown ? <ChatScreen /> : null} />
        </Routes>
      </HashRouter>
    );
  }
  createRoot(document.getElementById("root")!).render(<Page />);
  // Time from the request to the first painted frame that shows the conversation.
  const open = () => {
    const t0 = performance.now();
    if (switching) useChatStore.getState().selectSession(1);
    else showScreen();
    afterFirstFrameOf(session.topic, () => (window.__chatPreview.opened = performance.now() - t0));
  };
  if (switching) afterFirstFrameOf(short.topic, () => (window.__chatPreview.open = open));
  else if (params.get("hold") === "1") requestAnimationFrame(() => setTimeout(() => (window.__chatPreview.open = open)));
  window.__chatPreview.startStream = (seconds: number) =>
    new Promise((resolve) => {
      const frames: number[] = [];
      let last = performance.now();
      let running = true;
      const tick = (t: number) => {
        frames.push(t - last);
        last = t;
        if (running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const piece = "第一条：各部门应于本月底前完成合同条款自查，$r_t$ 按 `O(n)` 处理。";
      const timer = setInterval(() => {
        const current = useChatStore.getState().sessions.find((s) => s.id === session.id)!;
        const bot = current.messages[current.messages.length - 1];
        useChatStore.getState().updateTargetSession(current, (s) => {
          s.messages[s.messages.length - 1] = { ...bot, content: String(bot.content) + piece.slice(0, 1 + (window.__chatPreview.chunks % piece.length)) + (window.__chatPreview.chunks % 10 === 9 ? "\n\n" : "") };
        });
        window.__chatPreview.chunks++;
      }, 1000 / Math.max(1, rate || 50));
      setTimeout(() => {
        running = false;
        clearInterval(timer);
        window.__chatPreview.frames = frames.slice(1);
        resolve();
      }, seconds * 1000);
    });
}
void start();
