// Danish: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const da: PartialLocaleType = {
  WIP: "Kommer snart...",
  Error: {
    Unauthorized: isApp
      ? `😆 Ups, der opstod et problem. Bare rolig:
       \\ 1️⃣ [Klik her](/#/settings) for at indstille din API-nøgle ⚙️`
      : `😆 Ups, der opstod et problem. Bare rolig:
       \\ 1️⃣ Bruger du en privat installation? [Klik her](/#/auth) for at indtaste din adgangskode 🔑
       \\ 2️⃣ [Klik her](/#/settings) for at indstille din API-nøgle ⚙️`,
  },
  Auth: {
    Title: "Adgangskode påkrævet",
    Return: "Tilbage",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} beskeder`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} beskeder`,
    Actions: {
      Copy: "Kopiér",
      Stop: "Stop",
      Retry: "Prøv igen",
      Delete: "Slet",
      Edit: "Redigér",
    },
    Typing: "Skriver…",
    Send: "Send",
  },
  Export: {
    Title: "Eksportér beskeder",
  },
  Select: {
    All: "Vælg alle",
  },
  Memory: {
    Title: "Hukommelse",
  },
  Home: {
    NewChat: "Ny chat",
    DeleteChat: "Vil du slette den valgte chat?",
    DeleteToast: "Chat slettet",
    Revert: "Fortryd",
  },
  Settings: {
    Title: "Indstillinger",
    Lang: {
      Name: "Language",
      All: "Alle sprog",
    },
  },
  Store: {
    DefaultTopic: "Ny chat",
    BotHello: "Hej! Hvordan kan jeg hjælpe dig i dag?",
    Error: "Noget gik galt. Prøv igen senere.",
  },
  Copy: {
    Success: "Kopieret til udklipsholderen",
    Failed: "Kopiering mislykkedes. Giv adgang til udklipsholderen",
  },
  Download: {
    Success: "Indholdet er hentet til din mappe.",
    Failed: "Download mislykkedes.",
  },
  Context: {
    Clear: "Kontekst ryddet",
  },
  Discovery: {
    Name: "Opdag",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Du er en assistent",
  },
  SearchChat: {
    Name: "Søg i chats",
    Page: {
      Title: "Søg i chats",
    },
  },
  Plugin: {
    Name: "Plugin",
  },
  Mask: {
    Name: "Assistent",
  },
  NewChat: {
    Return: "Tilbage",
  },
  URLCommand: {
    Code: "Der blev fundet en adgangskode i linket. Vil du bruge den?",
    Settings: "Der blev fundet indstillinger i linket. Vil du bruge dem?",
  },
  UI: {
    Confirm: "Bekræft",
    Cancel: "Annuller",
    Close: "Luk",
    Create: "Opret",
    Edit: "Redigér",
    Export: "Eksportér",
    Import: "Importér",
  },
  Exporter: {
    Model: "Model",
    Messages: "Beskeder",
    Topic: "Emne",
    Time: "Tid",
  },
  SdPanel: {
    Prompt: "Prompt",
    Submit: "Indsend",
  },
  Sd: {
    Status: {
      Name: "Status",
    },
  },
};

export default da;
