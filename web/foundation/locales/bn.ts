// Bengali: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const bn: PartialLocaleType = {
  WIP: "শীঘ্রই আসছে...",
  Error: {
    Unauthorized: isApp
      ? `😆 দুঃখিত, একটি সমস্যা হয়েছে। চিন্তা করবেন না:
       \\ 1️⃣ আপনার API কী সেট করতে [এখানে ক্লিক করুন](/#/settings) ⚙️`
      : `😆 দুঃখিত, একটি সমস্যা হয়েছে। চিন্তা করবেন না:
       \\ 1️⃣ ব্যক্তিগত ইনস্টলেশন ব্যবহার করছেন? অ্যাক্সেস কোড দিতে [এখানে ক্লিক করুন](/#/auth) 🔑
       \\ 2️⃣ আপনার API কী সেট করতে [এখানে ক্লিক করুন](/#/settings) ⚙️`,
  },
  Auth: {
    Title: "অ্যাক্সেস কোড প্রয়োজন",
    Return: "ফিরে যান",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count}টি বার্তা`,
  },
  Chat: {
    SubTitle: (count: number) => `${count}টি বার্তা`,
    Actions: {
      Copy: "কপি",
      Stop: "থামান",
      Retry: "আবার চেষ্টা করুন",
      Delete: "মুছুন",
      Edit: "সম্পাদনা",
    },
    Typing: "লিখছে…",
    Send: "পাঠান",
  },
  Export: {
    Title: "বার্তা রপ্তানি",
  },
  Select: {
    All: "সব নির্বাচন করুন",
  },
  Memory: {
    Title: "ইতিহাসের সারাংশ",
  },
  Home: {
    NewChat: "নতুন চ্যাট",
    DeleteChat: "নির্বাচিত চ্যাটটি মুছে ফেলবেন?",
    DeleteToast: "চ্যাট মুছে ফেলা হয়েছে",
    Revert: "ফিরিয়ে আনুন",
  },
  Settings: {
    Title: "সেটিংস",
    Lang: {
      Name: "Language",
      All: "সব ভাষা",
    },
  },
  Store: {
    DefaultTopic: "নতুন কথোপকথন",
    BotHello: "হ্যালো! আজ আমি আপনাকে কীভাবে সাহায্য করতে পারি?",
    Error: "কিছু ভুল হয়েছে, অনুগ্রহ করে পরে আবার চেষ্টা করুন।",
  },
  Copy: {
    Success: "ক্লিপবোর্ডে কপি করা হয়েছে",
    Failed: "কপি ব্যর্থ হয়েছে, অনুগ্রহ করে ক্লিপবোর্ডের অনুমতি দিন",
  },
  Download: {
    Success: "বিষয়বস্তু আপনার ফোল্ডারে ডাউনলোড হয়েছে।",
    Failed: "ডাউনলোড ব্যর্থ হয়েছে।",
  },
  Context: {
    Clear: "প্রসঙ্গ মুছে ফেলা হয়েছে",
  },
  Discovery: {
    Name: "আবিষ্কার",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "আপনি একজন সহকারী",
  },
  SearchChat: {
    Name: "চ্যাটে খুঁজুন",
    Page: {
      Title: "চ্যাটে খুঁজুন",
    },
  },
  Plugin: {
    Name: "প্লাগইন",
  },
  Mask: {
    Name: "সহকারী",
  },
  NewChat: {
    Return: "ফিরে যান",
  },
  URLCommand: {
    Code: "লিঙ্কে অ্যাক্সেস কোড পাওয়া গেছে, প্রয়োগ করবেন?",
    Settings: "লিঙ্কে সেটিংস পাওয়া গেছে, প্রয়োগ করবেন?",
  },
  UI: {
    Confirm: "নিশ্চিত করুন",
    Cancel: "বাতিল",
    Close: "বন্ধ করুন",
    Create: "তৈরি করুন",
    Edit: "সম্পাদনা",
    Export: "রপ্তানি",
    Import: "আমদানি",
  },
  Exporter: {
    Model: "মডেল",
    Messages: "বার্তা",
    Topic: "বিষয়",
    Time: "সময়",
  },
  SdPanel: {
    Prompt: "প্রম্পট",
    Submit: "তৈরি করুন",
  },
  Sd: {
    Status: {
      Name: "অবস্থা",
    },
  },
};

export default bn;
