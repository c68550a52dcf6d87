// Russian: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const ru: PartialLocaleType = {
  WIP: "Скоро...",
  Error: {
    Unauthorized: isApp
      ? `😆 Возникла проблема. Не волнуйтесь:
       \\ 1️⃣ [Нажмите здесь](/#/settings), чтобы настроить ключ API ⚙️`
      : `😆 Возникла проблема. Не волнуйтесь:
       \\ 1️⃣ Используете частную установку? [Нажмите здесь](/#/auth), чтобы ввести код доступа 🔑
       \\ 2️⃣ [Нажмите здесь](/#/settings), чтобы настроить ключ API ⚙️`,
  },
  Auth: {
    Title: "Требуется код доступа",
    Return: "Назад",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} сообщений`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} сообщений`,
    Actions: {
      Copy: "Копировать",
      Stop: "Остановить",
      Retry: "Повторить",
      Delete: "Удалить",
      Edit: "Редактировать",
    },
    Typing: "Печатает…",
    Send: "Отправить",
  },
  Export: {
    Title: "Экспорт сообщений",
  },
  Select: {
    All: "Выбрать все",
  },
  Memory: {
    Title: "Краткое содержание истории",
  },
  Home: {
    NewChat: "Новый чат",
    DeleteChat: "Удалить выбранный чат?",
    DeleteToast: "Чат удалён",
    Revert: "Отменить",
  },
  Settings: {
    Title: "Настройки",
    Lang: {
      Name: "Language",
      All: "Все языки",
    },
  },
  Store: {
    DefaultTopic: "Новый разговор",
    BotHello: "Здравствуйте! Чем я могу помочь?",
    Error: "Что-то пошло не так, попробуйте ещё раз позже.",
  },
  Copy: {
    Success: "Скопировано в буфер обмена",
    Failed: "Не удалось скопировать, разрешите доступ к буферу обмена",
  },
  Download: {
    Success: "Содержимое загружено в вашу папку.",
    Failed: "Ошибка загрузки.",
  },
  Context: {
    Clear: "Контекст очищен",
  },
  Discovery: {
    Name: "Обзор",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Вы — помощник",
  },
  SearchChat: {
    Name: "Поиск по чатам",
    Page: {
      Title: "Поиск по чатам",
    },
  },
  Plugin: {
    Name: "Плагин",
  },
  Mask: {
    Name: "Помощник",
  },
  NewChat: {
    Return: "Назад",
  },
  URLCommand: {
    Code: "В ссылке обнаружен код доступа. Применить?",
    Settings: "В ссылке обнаружены настройки. Применить?",
  },
  UI: {
    Confirm: "Подтвердить",
    Cancel: "Отмена",
    Close: "Закрыть",
    Create: "Создать",
    Edit: "Редактировать",
    Export: "Экспорт",
    Import: "Импорт",
  },
  Exporter: {
    Model: "Модель",
    Messages: "Сообщения",
    Topic: "Тема",
    Time: "Время",
  },
  SdPanel: {
    Prompt: "Запрос",
    Submit: "Сгенерировать",
  },
  Sd: {
    Status: {
      Name: "Статус",
    },
  },
};

export default ru;
