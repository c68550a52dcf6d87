// Turkish: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const tr: PartialLocaleType = {
  WIP: "Çok yakında...",
  Error: {
    Unauthorized: isApp
      ? `😆 Bir sorun oluştu. Endişelenmeyin:
       \\ 1️⃣ API anahtarınızı ayarlamak için [buraya tıklayın](/#/settings) ⚙️`
      : `😆 Bir sorun oluştu. Endişelenmeyin:
       \\ 1️⃣ Özel bir kurulum mu kullanıyorsunuz? Erişim kodunu girmek için [buraya tıklayın](/#/auth) 🔑
       \\ 2️⃣ API anahtarınızı ayarlamak için [buraya tıklayın](/#/settings) ⚙️`,
  },
  Auth: {
    Title: "Erişim kodu gerekli",
    Return: "Geri",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} mesaj`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} mesaj`,
    Actions: {
      Copy: "Kopyala",
      Stop: "Durdur",
      Retry: "Tekrar dene",
      Delete: "Sil",
      Edit: "Düzenle",
    },
    Typing: "Yazıyor…",
    Send: "Gönder",
  },
  Export: {
    Title: "Mesajları dışa aktar",
  },
  Select: {
    All: "Tümünü seç",
  },
  Memory: {
    Title: "Geçmiş özeti",
  },
  Home: {
    NewChat: "Yeni Sohbet",
    DeleteChat: "Seçilen sohbet silinsin mi?",
    DeleteToast: "Sohbet silindi",
    Revert: "Geri al",
  },
  Settings: {
    Title: "Ayarlar",
    Lang: {
      Name: "Language",
      All: "Tüm diller",
    },
  },
  Store: {
    DefaultTopic: "Yeni Sohbet",
    BotHello: "Merhaba! Bugün size nasıl yardımcı olabilirim?",
    Error: "Bir hata oluştu, lütfen daha sonra tekrar deneyin.",
  },
  Copy: {
    Success: "Panoya kopyalandı",
    Failed: "Kopyalama başarısız, lütfen panoya erişim izni verin",
  },
  Download: {
    Success: "İçerik klasörünüze indirildi.",
    Failed: "İndirme başarısız.",
  },
  Context: {
    Clear: "Bağlam temizlendi",
  },
  Discovery: {
    Name: "Keşfet",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Sen bir asistansın",
  },
  SearchChat: {
    Name: "Sohbetlerde ara",
    Page: {
      Title: "Sohbetlerde ara",
    },
  },
  Plugin: {
    Name: "Eklenti",
  },
  Mask: {
    Name: "Asistan",
  },
  NewChat: {
    Return: "Geri",
  },
  URLCommand: {
    Code: "Bağlantıda erişim kodu algılandı, uygulansın mı?",
    Settings: "Bağlantıda ayarlar algılandı, uygulansın mı?",
  },
  UI: {
    Confirm: "Onayla",
    Cancel: "İptal",
    Close: "Kapat",
    Create: "Oluştur",
    Edit: "Düzenle",
    Export: "Dışa aktar",
    Import: "İçe aktar",
  },
  Exporter: {
    Model: "Model",
    Messages: "Mesajlar",
    Topic: "Konu",
    Time: "Zaman",
  },
  SdPanel: {
    Prompt: "İstem",
    Submit: "Oluştur",
  },
  Sd: {
    Status: {
      Name: "Durum",
    },
  },
};

export default tr;
