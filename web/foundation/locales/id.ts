// Indonesian: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const id: PartialLocaleType = {
  WIP: "Segera Hadir...",
  Error: {
    Unauthorized: isApp
      ? `😆 Ups, ada masalah. Jangan khawatir:
       \\ 1️⃣ [Klik di sini](/#/settings) untuk mengatur kunci API Anda ⚙️`
      : `😆 Ups, ada masalah. Jangan khawatir:
       \\ 1️⃣ Menggunakan instalasi pribadi? [Klik di sini](/#/auth) untuk memasukkan kode akses 🔑
       \\ 2️⃣ [Klik di sini](/#/settings) untuk mengatur kunci API Anda ⚙️`,
  },
  Auth: {
    Title: "Kode akses diperlukan",
    Return: "Kembali",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} pesan`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} pesan`,
    Actions: {
      Copy: "Salin",
      Stop: "Berhenti",
      Retry: "Coba Lagi",
      Delete: "Hapus",
      Edit: "Edit",
    },
    Typing: "Mengetik…",
    Send: "Kirim",
  },
  Export: {
    Title: "Ekspor pesan",
  },
  Select: {
    All: "Pilih semua",
  },
  Memory: {
    Title: "Ringkasan riwayat",
  },
  Home: {
    NewChat: "Obrolan Baru",
    DeleteChat: "Yakin ingin menghapus obrolan yang dipilih?",
    DeleteToast: "Obrolan Dihapus",
    Revert: "Kembalikan",
  },
  Settings: {
    Title: "Pengaturan",
    Lang: {
      Name: "Language",
      All: "Semua Bahasa",
    },
  },
  Store: {
    DefaultTopic: "Percakapan Baru",
    BotHello: "Halo! Ada yang bisa saya bantu hari ini?",
    Error: "Terjadi kesalahan, silakan coba lagi nanti.",
  },
  Copy: {
    Success: "Disalin ke papan klip",
    Failed: "Gagal menyalin, mohon izinkan akses ke papan klip",
  },
  Download: {
    Success: "Konten telah diunduh ke direktori Anda.",
    Failed: "Unduhan gagal.",
  },
  Context: {
    Clear: "Konteks dihapus",
  },
  Discovery: {
    Name: "Jelajahi",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Anda adalah asisten",
  },
  SearchChat: {
    Name: "Cari obrolan",
    Page: {
      Title: "Cari obrolan",
    },
  },
  Plugin: {
    Name: "Plugin",
  },
  Mask: {
    Name: "Asisten",
  },
  NewChat: {
    Return: "Kembali",
  },
  URLCommand: {
    Code: "Kode akses terdeteksi dari tautan, terapkan?",
    Settings: "Pengaturan terdeteksi dari tautan, terapkan?",
  },
  UI: {
    Confirm: "Konfirmasi",
    Cancel: "Batal",
    Close: "Tutup",
    Create: "Buat",
    Edit: "Edit",
    Export: "Ekspor",
    Import: "Impor",
  },
  Exporter: {
    Model: "Model",
    Messages: "Pesan",
    Topic: "Topik",
    Time: "Waktu",
  },
  SdPanel: {
    Prompt: "Prompt",
    Submit: "Kirim",
  },
  Sd: {
    Status: {
      Name: "Status",
    },
  },
};

export default id;
