// Arabic: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const ar: PartialLocaleType = {
  WIP: "قريبًا...",
  Error: {
    Unauthorized: isApp
      ? `😆 عذرًا، حدثت مشكلة. لا تقلق:
       \\ 1️⃣ [انقر هنا](/#/settings) لإعداد مفتاح API الخاص بك ⚙️`
      : `😆 عذرًا، حدثت مشكلة. لا تقلق:
       \\ 1️⃣ هل تستخدم نسخة خاصة؟ [انقر هنا](/#/auth) لإدخال رمز الوصول 🔑
       \\ 2️⃣ [انقر هنا](/#/settings) لإعداد مفتاح API الخاص بك ⚙️`,
  },
  Auth: {
    Title: "رمز الوصول مطلوب",
    Return: "رجوع",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} رسائل`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} رسائل`,
    Actions: {
      Copy: "نسخ",
      Stop: "إيقاف",
      Retry: "إعادة المحاولة",
      Delete: "حذف",
      Edit: "تعديل",
    },
    Typing: "يكتب…",
    Send: "إرسال",
  },
  Export: {
    Title: "تصدير الرسائل",
  },
  Select: {
    All: "تحديد الكل",
  },
  Memory: {
    Title: "ملخص السجل",
  },
  Home: {
    NewChat: "محادثة جديدة",
    DeleteChat: "هل تريد حذف المحادثة المحددة؟",
    DeleteToast: "تم حذف المحادثة",
    Revert: "تراجع",
  },
  Settings: {
    Title: "الإعدادات",
    Lang: {
      Name: "Language",
      All: "جميع اللغات",
    },
  },
  Store: {
    DefaultTopic: "محادثة جديدة",
    BotHello: "مرحبًا! كيف يمكنني مساعدتك اليوم؟",
    Error: "حدث خطأ ما، يرجى المحاولة مرة أخرى لاحقًا.",
  },
  Copy: {
    Success: "تم النسخ إلى الحافظة",
    Failed: "فشل النسخ، يرجى منح إذن الوصول إلى الحافظة",
  },
  Download: {
    Success: "تم تنزيل المحتوى إلى مجلدك.",
    Failed: "فشل التنزيل.",
  },
  Context: {
    Clear: "تم مسح السياق",
  },
  Discovery: {
    Name: "استكشاف",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "أنت مساعد",
  },
  SearchChat: {
    Name: "البحث في المحادثات",
    Page: {
      Title: "البحث في المحادثات",
    },
  },
  Plugin: {
    Name: "إضافة",
  },
  Mask: {
    Name: "مساعد",
  },
  NewChat: {
    Return: "رجوع",
  },
  URLCommand: {
    Code: "تم اكتشاف رمز وصول في الرابط، هل تريد تطبيقه؟",
    Settings: "تم اكتشاف إعدادات في الرابط، هل تريد تطبيقها؟",
  },
  UI: {
    Confirm: "تأكيد",
    Cancel: "إلغاء",
    Close: "إغلاق",
    Create: "إنشاء",
    Edit: "تعديل",
    Export: "تصدير",
    Import: "استيراد",
  },
  Exporter: {
    Model: "النموذج",
    Messages: "الرسائل",
    Topic: "الموضوع",
    Time: "الوقت",
  },
  SdPanel: {
    Prompt: "الوصف",
    Submit: "إنشاء",
  },
  Sd: {
    Status: {
      Name: "الحالة",
    },
  },
};

export default ar;
