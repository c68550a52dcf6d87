// Korean: partial table; entries left out show in English.
import { isAppBuild } from "../build";
import type { PartialLocaleType } from "./cn";

const isApp = isAppBuild();

const ko: PartialLocaleType = {
  WIP: "곧 출시 예정...",
  Error: {
    Unauthorized: isApp
      ? `😆 문제가 발생했습니다. 걱정하지 마세요:
       \\ 1️⃣ [여기](/#/settings)를 클릭하여 API 키를 설정하세요 ⚙️`
      : `😆 문제가 발생했습니다. 걱정하지 마세요:
       \\ 1️⃣ 비공개 배포를 사용 중이라면 [여기](/#/auth)를 클릭하여 액세스 코드를 입력하세요 🔑
       \\ 2️⃣ [여기](/#/settings)를 클릭하여 API 키를 설정하세요 ⚙️`,
  },
  Auth: {
    Title: "액세스 코드가 필요합니다",
    Return: "돌아가기",
  },
  ChatItem: {
    ChatItemCount: (count: number) => `${count}개의 메시지`,
  },
  Chat: {
    SubTitle: (count: number) => `${count}개의 메시지`,
    Actions: {
      Copy: "복사",
      Stop: "중지",
      Retry: "다시 시도",
      Delete: "삭제",
      Edit: "편집",
    },
    Typing: "입력 중…",
    Send: "보내기",
  },
  Export: {
    Title: "메시지 내보내기",
  },
  Select: {
    All: "모두 선택",
  },
  Memory: {
    Title: "기록 요약",
  },
  Home: {
    NewChat: "새 채팅",
    DeleteChat: "선택한 대화를 삭제하시겠습니까?",
    DeleteToast: "채팅이 삭제되었습니다",
    Revert: "되돌리기",
  },
  Settings: {
    Title: "설정",
    Lang: {
      Name: "Language",
      All: "모든 언어",
    },
  },
  Store: {
    DefaultTopic: "새 대화",
    BotHello: "안녕하세요! 무엇을 도와드릴까요?",
    Error: "문제가 발생했습니다. 잠시 후 다시 시도해 주세요.",
  },
  Copy: {
    Success: "클립보드에 복사되었습니다",
    Failed: "복사에 실패했습니다. 클립보드 접근 권한을 허용해 주세요",
  },
  Download: {
    Success: "콘텐츠가 디렉터리에 다운로드되었습니다.",
    Failed: "다운로드에 실패했습니다.",
  },
  Context: {
    Clear: "컨텍스트가 지워졌습니다",
  },
  Discovery: {
    Name: "발견",
  },
  Mcp: {
    Name: "MCP",
  },
  FineTuned: {
    Sysmessage: "당신은 어시스턴트입니다",
  },
  SearchChat: {
    Name: "채팅 검색",
    Page: {
      Title: "채팅 검색",
    },
  },
  Plugin: {
    Name: "플러그인",
  },
  Mask: {
    Name: "어시스턴트",
  },
  NewChat: {
    Return: "돌아가기",
  },
  URLCommand: {
    Code: "링크에서 액세스 코드가 감지되었습니다. 자동으로 입력할까요?",
    Settings: "링크에서 설정이 감지되었습니다. 자동으로 적용할까요?",
  },
  UI: {
    Confirm: "확인",
    Cancel: "취소",
    Close: "닫기",
    Create: "새로 만들기",
    Edit: "편집",
    Export: "내보내기",
    Import: "가져오기",
  },
  Exporter: {
    Model: "모델",
    Messages: "메시지",
    Topic: "주제",
    Time: "시간",
  },
  SdPanel: {
    Prompt: "프롬프트",
    Submit: "생성",
  },
  Sd: {
    Status: {
      Name: "상태",
    },
  },
};

export default ko;
