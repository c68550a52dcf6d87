// Slovak: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const sk: PartialLocaleType = {
  WIP: "Už čoskoro...",
  Error: {
    Unauthorized: isApp
      ? `😆 Ups, nastal problém. Nevadí:
       \\ 1️⃣ [Kliknite sem](/#/settings) a nastavte svoj kľúč API ⚙️`
      : `😆 Ups, nastal problém. Nevadí:
       \\ 1️⃣ Používate súkromnú inštaláciu? [Kliknite sem](/#/auth) a zadajte prístupový kód 🔑
       \\ 2️⃣ [Kliknite sem](/#/settings) a nastavte svoj kľúč API ⚙️`,
  },
  Auth: {
    Title: "Vyžaduje sa prístupový kód",
    Return: "Späť",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} správ`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} správ`,
    Actions: {
      Copy: "Kopírovať",
      Stop: "Zastaviť",
      Retry: "Skúsiť znova",
      Delete: "Vymazať",
      Edit: "Upraviť",
    },
    Typing: "Píše…",
    Send: "Odoslať",
  },
  Export: {
    Title: "Exportovať správy",
  },
  Select: {
    All: "Vybrať všetko",
  },
  Memory: {
    Title: "Zhrnutie histórie",
  },
  Home: {
    NewChat: "Nový chat",
    DeleteChat: "Naozaj odstrániť vybraný chat?",
    DeleteToast: "Chat bol odstránený",
    Revert: "Vrátiť späť",
  },
  Settings: {
    Title: "Nastavenia",
    Lang: {
      Name: "Language",
      All: "Všetky jazyky",
    },
  },
  Store: {
    DefaultTopic: "Nová konverzácia",
    BotHello: "Dobrý deň! Ako vám dnes môžem pomôcť?",
    Error: "Niečo sa pokazilo, skúste to prosím neskôr.",
  },
  Copy: {
    Success: "Skopírované do schránky",
    Failed: "Kopírovanie zlyhalo, povoľte prosím prístup k schránke",
  },
  Download: {
    Success: "Obsah bol stiahnutý do vášho priečinka.",
    Failed: "Sťahovanie zlyhalo.",
  },
  Context: {
    Clear: "Kontext bol vymazaný",
  },
  Discovery: {
    Name: "Objaviť",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Si asistent",
  },
  SearchChat: {
    Name: "Hľadať v chatoch",
    Page: {
      Title: "Hľadať v chatoch",
    },
  },
  Plugin: {
    Name: "Doplnok",
  },
  Mask: {
    Name: "Asistent",
  },
  NewChat: {
    Return: "Späť",
  },
  URLCommand: {
    Code: "V odkaze bol nájdený prístupový kód. Použiť?",
    Settings: "V odkaze boli nájdené nastavenia. Použiť?",
  },
  UI: {
    Confirm: "Potvrdiť",
    Cancel: "Zrušiť",
    Close: "Zavrieť",
    Create: "Vytvoriť",
    Edit: "Upraviť",
    Export: "Exportovať",
    Import: "Importovať",
  },
  Exporter: {
    Model: "Model",
    Messages: "Správy",
    Topic: "Téma",
    Time: "Čas",
  },
  SdPanel: {
    Prompt: "Prompt",
    Submit: "Generovať",
  },
  Sd: {
    Status: {
      Name: "Stav",
    },
  },
};

export default sk;
