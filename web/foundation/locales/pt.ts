// Portuguese: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const pt: PartialLocaleType = {
  WIP: "Em breve...",
  Error: {
    Unauthorized: isApp
      ? `😆 Ops, houve um problema. Sem problemas:
       \\ 1️⃣ [Clique aqui](/#/settings) para configurar sua chave de API ⚙️`
      : `😆 Ops, houve um problema. Sem problemas:
       \\ 1️⃣ Usando uma instalação privada? [Clique aqui](/#/auth) para inserir seu código de acesso 🔑
       \\ 2️⃣ [Clique aqui](/#/settings) para configurar sua chave de API ⚙️`,
  },
  Auth: {
    Title: "Código de acesso necessário",
    Return: "Voltar",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} mensagens`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} mensagens`,
    Actions: {
      Copy: "Copiar",
      Stop: "Parar",
      Retry: "Tentar novamente",
      Delete: "Excluir",
      Edit: "Editar",
    },
    Typing: "Digitando…",
    Send: "Enviar",
  },
  Export: {
    Title: "Exportar mensagens",
  },
  Select: {
    All: "Selecionar tudo",
  },
  Memory: {
    Title: "Resumo do histórico",
  },
  Home: {
    NewChat: "Nova Conversa",
    DeleteChat: "Confirmar para excluir a conversa selecionada?",
    DeleteToast: "Conversa Excluída",
    Revert: "Reverter",
  },
  Settings: {
    Title: "Configurações",
    Lang: {
      Name: "Language",
      All: "Todos os Idiomas",
    },
  },
  Store: {
    DefaultTopic: "Nova Conversa",
    BotHello: "Olá! Como posso ajudar você hoje?",
    Error: "Algo deu errado, por favor tente novamente mais tarde.",
  },
  Copy: {
    Success: "Copiado para a área de transferência",
    Failed: "Falha ao copiar, por favor conceda permissão para acessar a área de transferência",
  },
  Download: {
    Success: "Conteúdo baixado para o seu diretório.",
    Failed: "Falha no download.",
  },
  Context: {
    Clear: "Contexto limpo",
  },
  Discovery: {
    Name: "Descobrir",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Você é um assistente",
  },
  SearchChat: {
    Name: "Pesquisar conversas",
    Page: {
      Title: "Pesquisar conversas",
    },
  },
  Plugin: {
    Name: "Plugin",
  },
  Mask: {
    Name: "Assistente",
  },
  NewChat: {
    Return: "Voltar",
  },
  URLCommand: {
    Code: "Código de acesso detectado no link, deseja aplicá-lo?",
    Settings: "Configurações detectadas no link, deseja aplicá-las?",
  },
  UI: {
    Confirm: "Confirmar",
    Cancel: "Cancelar",
    Close: "Fechar",
    Create: "Criar",
    Edit: "Editar",
    Export: "Exportar",
    Import: "Importar",
  },
  Exporter: {
    Model: "Modelo",
    Messages: "Mensagens",
    Topic: "Tópico",
    Time: "Hora",
  },
  SdPanel: {
    Prompt: "Prompt",
    Submit: "Enviar",
  },
  Sd: {
    Status: {
      Name: "Status",
    },
  },
};

export default pt;
