// Italian: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const it: PartialLocaleType = {
  WIP: "In arrivo...",
  Error: {
    Unauthorized: isApp
      ? `😆 Ops, c'è un problema. Niente paura:
       \\ 1️⃣ [Clicca qui](/#/settings) per configurare la tua chiave API ⚙️`
      : `😆 Ops, c'è un problema. Niente paura:
       \\ 1️⃣ Usi un'installazione privata? [Clicca qui](/#/auth) per inserire il codice di accesso 🔑
       \\ 2️⃣ [Clicca qui](/#/settings) per configurare la tua chiave API ⚙️`,
  },
  Auth: {
    Title: "Codice di accesso richiesto",
    Return: "Indietro",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} messaggi`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} messaggi`,
    Actions: {
      Copy: "Copia",
      Stop: "Ferma",
      Retry: "Riprova",
      Delete: "Elimina",
      Edit: "Modifica",
    },
    Typing: "Sta scrivendo…",
    Send: "Invia",
  },
  Export: {
    Title: "Esporta messaggi",
  },
  Select: {
    All: "Seleziona tutto",
  },
  Memory: {
    Title: "Riepilogo della cronologia",
  },
  Home: {
    NewChat: "Nuova chat",
    DeleteChat: "Confermi l'eliminazione della chat selezionata?",
    DeleteToast: "Chat eliminata",
    Revert: "Annulla",
  },
  Settings: {
    Title: "Impostazioni",
    Lang: {
      Name: "Language",
      All: "Tutte le lingue",
    },
  },
  Store: {
    DefaultTopic: "Nuova conversazione",
    BotHello: "Ciao! Come posso aiutarti oggi?",
    Error: "Qualcosa è andato storto, riprova più tardi.",
  },
  Copy: {
    Success: "Copiato negli appunti",
    Failed: "Copia non riuscita, concedi l'accesso agli appunti",
  },
  Download: {
    Success: "Contenuto scaricato nella tua cartella.",
    Failed: "Download non riuscito.",
  },
  Context: {
    Clear: "Contesto cancellato",
  },
  Discovery: {
    Name: "Scopri",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Sei un assistente",
  },
  SearchChat: {
    Name: "Cerca nelle chat",
    Page: {
      Title: "Cerca nelle chat",
    },
  },
  Plugin: {
    Name: "Plugin",
  },
  Mask: {
    Name: "Assistente",
  },
  NewChat: {
    Return: "Indietro",
  },
  URLCommand: {
    Code: "Codice di accesso rilevato nel link, applicarlo?",
    Settings: "Impostazioni rilevate nel link, applicarle?",
  },
  UI: {
    Confirm: "Conferma",
    Cancel: "Annulla",
    Close: "Chiudi",
    Create: "Crea",
    Edit: "Modifica",
    Export: "Esporta",
    Import: "Importa",
  },
  Exporter: {
    Model: "Modello",
    Messages: "Messaggi",
    Topic: "Argomento",
    Time: "Ora",
  },
  SdPanel: {
    Prompt: "Prompt",
    Submit: "Genera",
  },
  Sd: {
    Status: {
      Name: "Stato",
    },
  },
};

export default it;
