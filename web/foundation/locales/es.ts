// Spanish: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const es: PartialLocaleType = {
  WIP: "Próximamente...",
  Error: {
    Unauthorized: isApp
      ? `😆 Vaya, hubo un problema. No te preocupes:
       \\ 1️⃣ [Haz clic aquí](/#/settings) para configurar tu clave de API ⚙️`
      : `😆 Vaya, hubo un problema. No te preocupes:
       \\ 1️⃣ ¿Usas una instalación privada? [Haz clic aquí](/#/auth) para introducir tu código de acceso 🔑
       \\ 2️⃣ [Haz clic aquí](/#/settings) para configurar tu clave de API ⚙️`,
  },
  Auth: {
    Title: "Se requiere código de acceso",
    Return: "Volver",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} mensajes`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} mensajes`,
    Actions: {
      Copy: "Copiar",
      Stop: "Detener",
      Retry: "Reintentar",
      Delete: "Eliminar",
      Edit: "Editar",
    },
    Typing: "Escribiendo…",
    Send: "Enviar",
  },
  Export: {
    Title: "Exportar mensajes",
  },
  Select: {
    All: "Seleccionar todo",
  },
  Memory: {
    Title: "Resumen del historial",
  },
  Home: {
    NewChat: "Nuevo chat",
    DeleteChat: "¿Confirmar la eliminación del chat seleccionado?",
    DeleteToast: "Chat eliminado",
    Revert: "Deshacer",
  },
  Settings: {
    Title: "Configuración",
    Lang: {
      Name: "Language",
      All: "Todos los idiomas",
    },
  },
  Store: {
    DefaultTopic: "Nueva conversación",
    BotHello: "¡Hola! ¿En qué puedo ayudarte hoy?",
    Error: "Algo salió mal, por favor inténtalo de nuevo más tarde.",
  },
  Copy: {
    Success: "Copiado al portapapeles",
    Failed: "Error al copiar, por favor concede permiso para acceder al portapapeles",
  },
  Download: {
    Success: "Contenido descargado en tu directorio.",
    Failed: "Error en la descarga.",
  },
  Context: {
    Clear: "Contexto borrado",
  },
  Discovery: {
    Name: "Descubrir",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Eres un asistente",
  },
  SearchChat: {
    Name: "Buscar chats",
    Page: {
      Title: "Buscar chats",
    },
  },
  Plugin: {
    Name: "Plugin",
  },
  Mask: {
    Name: "Asistente",
  },
  NewChat: {
    Return: "Volver",
  },
  URLCommand: {
    Code: "Se detectó un código de acceso en el enlace, ¿aplicarlo?",
    Settings: "Se detectó una configuración en el enlace, ¿aplicarla?",
  },
  UI: {
    Confirm: "Confirmar",
    Cancel: "Cancelar",
    Close: "Cerrar",
    Create: "Crear",
    Edit: "Editar",
    Export: "Exportar",
    Import: "Importar",
  },
  Exporter: {
    Model: "Modelo",
    Messages: "Mensajes",
    Topic: "Tema",
    Time: "Hora",
  },
  SdPanel: {
    Prompt: "Prompt",
    Submit: "Generar",
  },
  Sd: {
    Status: {
      Name: "Estado",
    },
  },
};

export default es;
