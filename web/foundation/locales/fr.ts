// French: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const fr: PartialLocaleType = {
  WIP: "Bientôt disponible...",
  Error: {
    Unauthorized: isApp
      ? `😆 Oups, un problème est survenu. Pas d'inquiétude :
       \\ 1️⃣ [Cliquez ici](/#/settings) pour configurer votre clé API ⚙️`
      : `😆 Oups, un problème est survenu. Pas d'inquiétude :
       \\ 1️⃣ Installation privée ? [Cliquez ici](/#/auth) pour saisir votre code d'accès 🔑
       \\ 2️⃣ [Cliquez ici](/#/settings) pour configurer votre clé API ⚙️`,
  },
  Auth: {
    Title: "Code d'accès requis",
    Return: "Retour",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} messages`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} messages`,
    Actions: {
      Copy: "Copier",
      Stop: "Arrêter",
      Retry: "Réessayer",
      Delete: "Supprimer",
      Edit: "Modifier",
    },
    Typing: "En train d'écrire…",
    Send: "Envoyer",
  },
  Export: {
    Title: "Exporter les messages",
  },
  Select: {
    All: "Tout sélectionner",
  },
  Memory: {
    Title: "Résumé de l'historique",
  },
  Home: {
    NewChat: "Nouvelle discussion",
    DeleteChat: "Confirmer la suppression de la discussion sélectionnée ?",
    DeleteToast: "Discussion supprimée",
    Revert: "Annuler",
  },
  Settings: {
    Title: "Paramètres",
    Lang: {
      Name: "Language",
      All: "Toutes les langues",
    },
  },
  Store: {
    DefaultTopic: "Nouvelle conversation",
    BotHello: "Bonjour ! Comment puis-je vous aider aujourd'hui ?",
    Error: "Une erreur est survenue, veuillez réessayer plus tard.",
  },
  Copy: {
    Success: "Copié dans le presse-papiers",
    Failed: "Échec de la copie, veuillez autoriser l'accès au presse-papiers",
  },
  Download: {
    Success: "Contenu téléchargé dans votre répertoire.",
    Failed: "Échec du téléchargement.",
  },
  Context: {
    Clear: "Contexte effacé",
  },
  Discovery: {
    Name: "Découvrir",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Vous êtes un assistant",
  },
  SearchChat: {
    Name: "Rechercher dans les discussions",
    Page: {
      Title: "Rechercher dans les discussions",
    },
  },
  Plugin: {
    Name: "Plugin",
  },
  Mask: {
    Name: "Assistant",
  },
  NewChat: {
    Return: "Retour",
  },
  URLCommand: {
    Code: "Code d'accès détecté dans le lien, l'appliquer ?",
    Settings: "Paramètres détectés dans le lien, les appliquer ?",
  },
  UI: {
    Confirm: "Confirmer",
    Cancel: "Annuler",
    Close: "Fermer",
    Create: "Créer",
    Edit: "Modifier",
    Export: "Exporter",
    Import: "Importer",
  },
  Exporter: {
    Model: "Modèle",
    Messages: "Messages",
    Topic: "Sujet",
    Time: "Heure",
  },
  SdPanel: {
    Prompt: "Invite",
    Submit: "Générer",
  },
  Sd: {
    Status: {
      Name: "Statut",
    },
  },
};

export default fr;
