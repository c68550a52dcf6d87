// German: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const de: PartialLocaleType = {
  WIP: "In Kürze verfügbar...",
  Error: {
    Unauthorized: isApp
      ? `😆 Hoppla, ein Problem ist aufgetreten. Keine Sorge:
       \\ 1️⃣ [Hier klicken](/#/settings), um Ihren API-Schlüssel einzurichten ⚙️`
      : `😆 Hoppla, ein Problem ist aufgetreten. Keine Sorge:
       \\ 1️⃣ Private Installation? [Hier klicken](/#/auth), um Ihren Zugangscode einzugeben 🔑
       \\ 2️⃣ [Hier klicken](/#/settings), um Ihren API-Schlüssel einzurichten ⚙️`,
  },
  Auth: {
    Title: "Zugangscode erforderlich",
    Return: "Zurück",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} Nachrichten`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} Nachrichten`,
    Actions: {
      Copy: "Kopieren",
      Stop: "Stopp",
      Retry: "Wiederholen",
      Delete: "Löschen",
      Edit: "Bearbeiten",
    },
    Typing: "Schreibt…",
    Send: "Senden",
  },
  Export: {
    Title: "Nachrichten exportieren",
  },
  Select: {
    All: "Alle auswählen",
  },
  Memory: {
    Title: "Verlaufszusammenfassung",
  },
  Home: {
    NewChat: "Neuer Chat",
    DeleteChat: "Ausgewählten Chat wirklich löschen?",
    DeleteToast: "Chat gelöscht",
    Revert: "Rückgängig",
  },
  Settings: {
    Title: "Einstellungen",
    Lang: {
      Name: "Language",
      All: "Alle Sprachen",
    },
  },
  Store: {
    DefaultTopic: "Neues Gespräch",
    BotHello: "Hallo! Wie kann ich Ihnen heute helfen?",
    Error: "Etwas ist schiefgelaufen, bitte versuchen Sie es später erneut.",
  },
  Copy: {
    Success: "In die Zwischenablage kopiert",
    Failed: "Kopieren fehlgeschlagen, bitte Zugriff auf die Zwischenablage erlauben",
  },
  Download: {
    Success: "Inhalt in Ihr Verzeichnis heruntergeladen.",
    Failed: "Download fehlgeschlagen.",
  },
  Context: {
    Clear: "Kontext gelöscht",
  },
  Discovery: {
    Name: "Entdecken",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Du bist ein Assistent",
  },
  SearchChat: {
    Name: "Chats durchsuchen",
    Page: {
      Title: "Chats durchsuchen",
    },
  },
  Plugin: {
    Name: "Plugin",
  },
  Mask: {
    Name: "Assistent",
  },
  NewChat: {
    Return: "Zurück",
  },
  URLCommand: {
    Code: "Zugangscode im Link erkannt, übernehmen?",
    Settings: "Einstellungen im Link erkannt, übernehmen?",
  },
  UI: {
    Confirm: "Bestätigen",
    Cancel: "Abbrechen",
    Close: "Schließen",
    Create: "Erstellen",
    Edit: "Bearbeiten",
    Export: "Exportieren",
    Import: "Importieren",
  },
  Exporter: {
    Model: "Modell",
    Messages: "Nachrichten",
    Topic: "Thema",
    Time: "Zeit",
  },
  SdPanel: {
    Prompt: "Prompt",
    Submit: "Erzeugen",
  },
  Sd: {
    Status: {
      Name: "Status",
    },
  },
};

export default de;
