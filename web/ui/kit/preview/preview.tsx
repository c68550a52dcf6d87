// A page that shows every piece of the UI kit at once, for screenshots.
// ?theme=light|dark picks the theme; ?overlay=confirm|text|toast|choice|image opens one overlay.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import {
  askConfirm,
  askText,
  ChoiceList,
  DropDown,
  flashToast,
  FullScreenBox,
  Icons,
  MultiLineInput,
  openImageViewer,
  SecretInput,
  SettingsList,
  SettingsRow,
  ToolButton,
} from "../index";

const params = new URLSearchParams(location.search);
document.body.classList.add(params.get("theme") === "dark" ? "dark" : "light");

const models = [
  { title: "Veyra（国企助手）", subTitle: "DeepSeek", value: "所有事项审计" },
  { title: "Lissel（公文写作专家）", subTitle: "DeepSeek", value: "国企公文写作专家" },
  { title: "gpt-4o", subTitle: "OpenAI", value: "gpt-4o" },
  { title: "claude-3-7-sonnet-latest", subTitle: "Anthropic（不可用）", value: "claude", disable: true },
];

function Page() {
  const overlay = params.get("overlay");
  const [choice, setChoice] = useState(overlay === "choice");
  return (
    <div style={{ maxWidth: 820, margin: "0 auto", padding: 20 }}>
      <h2 style={{ margin: "0 0 16px" }}>界面组件 · UI kit</h2>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 10, marginBottom: 20 }}>
        <ToolButton icon={<Icons.AddIcon />} text="新的聊天" bordered shadow />
        <ToolButton icon={<Icons.ConfirmIcon />} text="确认" type="primary" />
        <ToolButton icon={<Icons.DeleteIcon />} text="删除" type="danger" bordered />
        <ToolButton icon={<Icons.CopyIcon />} text="复制" bordered />
        <ToolButton icon={<Icons.DownloadIcon />} title="下载" bordered />
        <ToolButton icon={<Icons.SettingsIcon />} text="不可用" bordered disabled />
      </div>
      <SettingsList>
        <SettingsRow title="主题" subTitle="自动、亮色或深色">
          <DropDown defaultValue="auto">
            <option value="auto">auto</option>
            <option value="dark">dark</option>
            <option value="light">light</option>
          </DropDown>
        </SettingsRow>
        <SettingsRow title="接口密钥" subTitle="使用自定义 OpenAI Key 绕过密码访问限制">
          <SecretInput ariaLabel="key" placeholder="OpenAI API Key" defaultValue="sk-example" />
        </SettingsRow>
        <SettingsRow title="自动生成标题" subTitle="根据对话内容生成合适的标题">
          <input type="checkbox" defaultChecked />
        </SettingsRow>
        <SettingsRow title="随机性 (temperature)" subTitle="值越大，回复越随机">
          <input type="range" min={0} max={1} step={0.1} defaultValue={0.5} />
        </SettingsRow>
        <SettingsRow title="系统提示词" subTitle="每次对话开始时注入" vertical>
          <MultiLineInput rows={3} defaultValue={"你是Veyra智能助手。\n请用简洁的中文回答。"} />
        </SettingsRow>
      </SettingsList>
      <FullScreenBox>
        <div style={{ padding: "24px 16px", border: "var(--border-in-light)", borderRadius: 10 }}>
          全屏区域（右上角按钮切换全屏）
        </div>
      </FullScreenBox>
      {choice && (
        <ChoiceList
          items={models}
          defaultSelectedValue="所有事项审计"
          onSelection={() => undefined}
          onClose={() => setChoice(false)}
        />
      )}
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Page />
  </StrictMode>,
);

const overlay = params.get("overlay");
setTimeout(() => {
  if (overlay === "confirm") void askConfirm("确认删除这条对话吗？删除后可在 5 秒内撤销。");
  if (overlay === "text") void askText("编辑对话标题", "项目周报", 3);
  if (overlay === "toast") {
    flashToast("已写入剪贴板", undefined, 60000);
  }
  if (overlay === "undo") flashToast("已删除对话", { text: "撤销", onClick: () => undefined }, 60000);
  if (overlay === "image") {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="360" height="200"><rect width="360" height="200" rx="16" fill="#1f6feb"/><text x="180" y="112" font-size="28" text-anchor="middle" fill="#fff" font-family="sans-serif">Veyra</text></svg>`;
    openImageViewer("data:image/svg+xml;utf8," + encodeURIComponent(svg));
  }
}, 50);
