// Norwegian (Nynorsk): partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const no: PartialLocaleType = {
  WIP: "Kjem snart...",
  Error: {
    Unauthorized: isApp
      ? `😆 Oi, noko gjekk gale. Ikkje uroa deg:
       \\ 1️⃣ [Klikk her](/#/settings) for å setje opp API-nøkkelen din ⚙️`
      : `😆 Oi, noko gjekk gale. Ikkje uroa deg:
       \\ 1️⃣ Brukar du ei privat installering? [Klikk her](/#/auth) for å skrive inn tilgangskoden 🔑
       \\ 2️⃣ [Klikk her](/#/settings) for å setje opp API-nøkkelen din ⚙️`,
  },
  Auth: {
    Title: "Tilgangskode krevst",
    Return: "Tilbake",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} meldingar`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} meldingar`,
    Actions: {
      Copy: "Kopier",
      Stop: "Stopp",
      Retry: "Prøv igjen",
      Delete: "Slett",
      Edit: "Rediger",
    },
    Typing: "Skriv…",
    Send: "Send",
  },
  Export: {
    Title: "Eksporter meldingar",
  },
  Select: {
    All: "Vel alle",
  },
  Memory: {
    Title: "Samandrag av historikken",
  },
  Home: {
    NewChat: "Ny samtale",
    DeleteChat: "Vil du slette den valde samtalen?",
    DeleteToast: "Samtalen er sletta",
    Revert: "Angre",
  },
  Settings: {
    Title: "Innstillingar",
    Lang: {
      Name: "Language",
      All: "Alle språk",
    },
  },
  Store: {
    DefaultTopic: "Ny samtale",
    BotHello: "Hei! Korleis kan eg hjelpe deg i dag?",
    Error: "Noko gjekk gale, prøv igjen seinare.",
  },
  Copy: {
    Success: "Kopiert til utklippstavla",
    Failed: "Kopiering feila, gje tilgang til utklippstavla",
  },
  Download: {
    Success: "Innhaldet er lasta ned til mappa di.",
    Failed: "Nedlastinga feila.",
  },
  Context: {
    Clear: "Konteksten er tømd",
  },
  Discovery: {
    Name: "Utforsk",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Du er ein assistent",
  },
  SearchChat: {
    Name: "Søk i samtalar",
    Page: {
      Title: "Søk i samtalar",
    },
  },
  Plugin: {
    Name: "Tillegg",
  },
  Mask: {
    Name: "Assistent",
  },
  NewChat: {
    Return: "Tilbake",
  },
  URLCommand: {
    Code: "Fann ein tilgangskode i lenkja. Vil du bruke han?",
    Settings: "Fann innstillingar i lenkja. Vil du bruke dei?",
  },
  UI: {
    Confirm: "Stadfest",
    Cancel: "Avbryt",
    Close: "Lukk",
    Create: "Opprett",
    Edit: "Rediger",
    Export: "Eksporter",
    Import: "Importer",
  },
  Exporter: {
    Model: "Modell",
    Messages: "Meldingar",
    Topic: "Emne",
    Time: "Tid",
  },
  SdPanel: {
    Prompt: "Ledetekst",
    Submit: "Generer",
  },
  Sd: {
    Status: {
      Name: "Status",
    },
  },
};

export default no;
