// Japanese: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const jp: PartialLocaleType = {
  WIP: "この機能は開発中です",
  Error: {
    Unauthorized: isApp
      ? `😆 問題が発生しました。ご安心ください:
       \\ 1️⃣ [こちら](/#/settings)をクリックして API キーを設定してください ⚙️`
      : `😆 問題が発生しました。ご安心ください:
       \\ 1️⃣ プライベート環境をご利用の場合は、[こちら](/#/auth)をクリックしてアクセスコードを入力してください 🔑
       \\ 2️⃣ [こちら](/#/settings)をクリックして API キーを設定してください ⚙️`,
  },
  Auth: {
    Title: "アクセスコードが必要です",
    Return: "戻る",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} 件のメッセージ`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} 件のメッセージ`,
    Actions: {
      Copy: "コピー",
      Stop: "停止",
      Retry: "再試行",
      Delete: "削除",
      Edit: "編集",
    },
    Typing: "入力中…",
    Send: "送信",
  },
  Export: {
    Title: "チャット履歴をエクスポート",
  },
  Select: {
    All: "すべて選択",
  },
  Memory: {
    Title: "履歴の要約",
  },
  Home: {
    NewChat: "新しいチャット",
    DeleteChat: "選択したチャットを削除しますか？",
    DeleteToast: "チャットを削除しました",
    Revert: "元に戻す",
  },
  Settings: {
    Title: "設定",
    Lang: {
      Name: "Language",
      All: "すべての言語",
    },
  },
  Store: {
    DefaultTopic: "新しいチャット",
    BotHello: "こんにちは！何かお手伝いできることはありますか？",
    Error: "エラーが発生しました。しばらくしてからもう一度お試しください。",
  },
  Copy: {
    Success: "クリップボードにコピーしました",
    Failed: "コピーに失敗しました。クリップボードへのアクセスを許可してください",
  },
  Download: {
    Success: "コンテンツをディレクトリにダウンロードしました。",
    Failed: "ダウンロードに失敗しました。",
  },
  Context: {
    Clear: "コンテキストをクリアしました",
  },
  Discovery: {
    Name: "発見",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "あなたはアシスタントです",
  },
  SearchChat: {
    Name: "チャット履歴を検索",
    Page: {
      Title: "チャット履歴を検索",
    },
  },
  Plugin: {
    Name: "プラグイン",
  },
  Mask: {
    Name: "アシスタント",
  },
  NewChat: {
    Return: "戻る",
  },
  URLCommand: {
    Code: "リンクにアクセスコードが含まれています。自動入力しますか？",
    Settings: "リンクに設定が含まれています。自動入力しますか？",
  },
  UI: {
    Confirm: "確認",
    Cancel: "キャンセル",
    Close: "閉じる",
    Create: "新規作成",
    Edit: "編集",
    Export: "エクスポート",
    Import: "インポート",
  },
  Exporter: {
    Model: "モデル",
    Messages: "メッセージ",
    Topic: "トピック",
    Time: "時間",
  },
  SdPanel: {
    Prompt: "プロンプト",
    Submit: "生成",
  },
  Sd: {
    Status: {
      Name: "ステータス",
    },
  },
};

export default jp;
