// Czech: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const cs: PartialLocaleType = {
  WIP: "Již brzy...",
  Error: {
    Unauthorized: isApp
      ? `😆 Jejda, nastal problém. Nevadí:
       \\ 1️⃣ [Klikněte sem](/#/settings) a nastavte svůj klíč API ⚙️`
      : `😆 Jejda, nastal problém. Nevadí:
       \\ 1️⃣ Používáte soukromou instalaci? [Klikněte sem](/#/auth) a zadejte přístupový kód 🔑
       \\ 2️⃣ [Klikněte sem](/#/settings) a nastavte svůj klíč API ⚙️`,
  },
  Auth: {
    Title: "Vyžadován přístupový kód",
    Return: "Zpět",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} zpráv`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} zpráv`,
    Actions: {
      Copy: "Kopírovat",
      Stop: "Zastavit",
      Retry: "Zkusit znovu",
      Delete: "Smazat",
      Edit: "Upravit",
    },
    Typing: "Píše…",
    Send: "Odeslat",
  },
  Export: {
    Title: "Exportovat zprávy",
  },
  Select: {
    All: "Vybrat vše",
  },
  Memory: {
    Title: "Shrnutí historie",
  },
  Home: {
    NewChat: "Nový chat",
    DeleteChat: "Opravdu smazat vybraný chat?",
    DeleteToast: "Chat smazán",
    Revert: "Vrátit",
  },
  Settings: {
    Title: "Nastavení",
    Lang: {
      Name: "Language",
      All: "Všechny jazyky",
    },
  },
  Store: {
    DefaultTopic: "Nová konverzace",
    BotHello: "Dobrý den! Jak vám dnes mohu pomoci?",
    Error: "Něco se pokazilo, zkuste to prosím později.",
  },
  Copy: {
    Success: "Zkopírováno do schránky",
    Failed: "Kopírování selhalo, povolte prosím přístup ke schránce",
  },
  Download: {
    Success: "Obsah byl stažen do vaší složky.",
    Failed: "Stahování selhalo.",
  },
  Context: {
    Clear: "Kontext vymazán",
  },
  Discovery: {
    Name: "Objevit",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Jsi asistent",
  },
  SearchChat: {
    Name: "Hledat v chatech",
    Page: {
      Title: "Hledat v chatech",
    },
  },
  Plugin: {
    Name: "Plugin",
  },
  Mask: {
    Name: "Asistent",
  },
  NewChat: {
    Return: "Zpět",
  },
  URLCommand: {
    Code: "V odkazu byl nalezen přístupový kód. Použít?",
    Settings: "V odkazu bylo nalezeno nastavení. Použít?",
  },
  UI: {
    Confirm: "Potvrdit",
    Cancel: "Zrušit",
    Close: "Zavřít",
    Create: "Vytvořit",
    Edit: "Upravit",
    Export: "Exportovat",
    Import: "Importovat",
  },
  Exporter: {
    Model: "Model",
    Messages: "Zprávy",
    Topic: "Téma",
    Time: "Čas",
  },
  SdPanel: {
    Prompt: "Prompt",
    Submit: "Generovat",
  },
  Sd: {
    Status: {
      Name: "Stav",
    },
  },
};

export default cs;
