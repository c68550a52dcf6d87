// Traditional Chinese: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const tw: PartialLocaleType = {
  WIP: "該功能仍在開發中……",
  Error: {
    Unauthorized: isApp
      ? `😆 對話遇到了一些問題，不用慌:
       \\ 1️⃣ 請點擊[這裡](/#/settings)設定你的 API 金鑰 ⚙️`
      : `😆 對話遇到了一些問題，不用慌:
       \\ 1️⃣ 如果你正在使用私有部署版本，點擊[這裡](/#/auth)輸入存取密碼 🔑
       \\ 2️⃣ 請點擊[這裡](/#/settings)設定你的 API 金鑰 ⚙️`,
  },
  Auth: {
    Title: "需要密碼",
    Return: "返回",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} 則對話`,
  },
  Chat: {
    SubTitle: (count: number) => `您已經與 AI 進行了 ${count} 則對話`,
    Actions: {
      Copy: "複製",
      Stop: "停止",
      Retry: "重試",
      Delete: "刪除",
      Edit: "編輯",
    },
    Typing: "正在輸入…",
    Send: "傳送",
  },
  Export: {
    Title: "分享聊天紀錄",
  },
  Select: {
    All: "選取全部",
  },
  Memory: {
    Title: "歷史摘要",
  },
  Home: {
    NewChat: "新的對話",
    DeleteChat: "確認刪除選取的對話？",
    DeleteToast: "已刪除對話",
    Revert: "撤銷",
  },
  Settings: {
    Title: "設定",
    Lang: {
      Name: "Language",
      All: "所有語言",
    },
  },
  Store: {
    DefaultTopic: "新的對話",
    BotHello: "請問需要我的協助嗎？",
    Error: "出錯了，請稍後再嘗試",
  },
  Copy: {
    Success: "已複製到剪貼簿中",
    Failed: "複製失敗，請賦予剪貼簿權限",
  },
  Download: {
    Success: "內容已下載到您的目錄。",
    Failed: "下載失敗。",
  },
  Context: {
    Clear: "上下文已清除",
  },
  Discovery: {
    Name: "發現",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "你是一個助手",
  },
  SearchChat: {
    Name: "搜尋聊天紀錄",
    Page: {
      Title: "搜尋聊天紀錄",
    },
  },
  Plugin: {
    Name: "外掛",
  },
  Mask: {
    Name: "夥伴",
  },
  NewChat: {
    Return: "返回",
  },
  URLCommand: {
    Code: "偵測到連結中已經包含存取密碼，是否自動填入？",
    Settings: "偵測到連結中包含了預設設定，是否自動填入？",
  },
  UI: {
    Confirm: "確認",
    Cancel: "取消",
    Close: "關閉",
    Create: "新增",
    Edit: "編輯",
    Export: "匯出",
    Import: "匯入",
  },
  Exporter: {
    Model: "模型",
    Messages: "訊息",
    Topic: "主題",
    Time: "時間",
  },
  SdPanel: {
    Prompt: "畫面提示",
    Submit: "提交生成",
  },
  Sd: {
    Status: {
      Name: "狀態",
    },
  },
};

export default tw;
