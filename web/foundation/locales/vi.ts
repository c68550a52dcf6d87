// Vietnamese: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const vi: PartialLocaleType = {
  WIP: "Sắp ra mắt...",
  Error: {
    Unauthorized: isApp
      ? `😆 Rất tiếc, đã có sự cố. Đừng lo:
       \\ 1️⃣ [Nhấn vào đây](/#/settings) để cấu hình khóa API của bạn ⚙️`
      : `😆 Rất tiếc, đã có sự cố. Đừng lo:
       \\ 1️⃣ Đang dùng bản triển khai riêng? [Nhấn vào đây](/#/auth) để nhập mã truy cập 🔑
       \\ 2️⃣ [Nhấn vào đây](/#/settings) để cấu hình khóa API của bạn ⚙️`,
  },
  Auth: {
    Title: "Cần mã truy cập",
    Return: "Quay lại",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count} tin nhắn`,
  },
  Chat: {
    SubTitle: (count: number) => `${count} tin nhắn`,
    Actions: {
      Copy: "Sao chép",
      Stop: "Dừng",
      Retry: "Thử lại",
      Delete: "Xóa",
      Edit: "Sửa",
    },
    Typing: "Đang nhập…",
    Send: "Gửi",
  },
  Export: {
    Title: "Xuất tin nhắn",
  },
  Select: {
    All: "Chọn tất cả",
  },
  Memory: {
    Title: "Tóm tắt lịch sử",
  },
  Home: {
    NewChat: "Cuộc trò chuyện mới",
    DeleteChat: "Xác nhận xóa cuộc trò chuyện đã chọn?",
    DeleteToast: "Đã xóa cuộc trò chuyện",
    Revert: "Hoàn tác",
  },
  Settings: {
    Title: "Cài đặt",
    Lang: {
      Name: "Language",
      All: "Tất cả ngôn ngữ",
    },
  },
  Store: {
    DefaultTopic: "Cuộc trò chuyện mới",
    BotHello: "Xin chào! Tôi có thể giúp gì cho bạn hôm nay?",
    Error: "Đã xảy ra lỗi, vui lòng thử lại sau.",
  },
  Copy: {
    Success: "Đã sao chép vào bộ nhớ tạm",
    Failed: "Sao chép thất bại, vui lòng cấp quyền truy cập bộ nhớ tạm",
  },
  Download: {
    Success: "Nội dung đã được tải về thư mục của bạn.",
    Failed: "Tải xuống thất bại.",
  },
  Context: {
    Clear: "Đã xóa ngữ cảnh",
  },
  Discovery: {
    Name: "Khám phá",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "Bạn là một trợ lý",
  },
  SearchChat: {
    Name: "Tìm kiếm trò chuyện",
    Page: {
      Title: "Tìm kiếm trò chuyện",
    },
  },
  Plugin: {
    Name: "Plugin",
  },
  Mask: {
    Name: "Trợ lý",
  },
  NewChat: {
    Return: "Quay lại",
  },
  URLCommand: {
    Code: "Phát hiện mã truy cập trong liên kết, áp dụng?",
    Settings: "Phát hiện cài đặt trong liên kết, áp dụng?",
  },
  UI: {
    Confirm: "Xác nhận",
    Cancel: "Hủy",
    Close: "Đóng",
    Create: "Tạo mới",
    Edit: "Sửa",
    Export: "Xuất",
    Import: "Nhập",
  },
  Exporter: {
    Model: "Mô hình",
    Messages: "Tin nhắn",
    Topic: "Chủ đề",
    Time: "Thời gian",
  },
  SdPanel: {
    Prompt: "Lời nhắc",
    Submit: "Tạo",
  },
  Sd: {
    Status: {
      Name: "Trạng thái",
    },
  },
};

export default vi;
