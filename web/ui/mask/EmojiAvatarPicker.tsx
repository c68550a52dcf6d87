// The emoji picker of the mask editor: native emoji (nothing is fetched), Chinese
// names for search, and the emoji code handed back on a pick.
import EmojiPicker, { EmojiStyle, Theme } from "emoji-picker-react";
import emojiDataZh from "emoji-picker-react/data/emojis-zh";
import { useAppConfig } from "../../foundation/config";

const LABELS = {
  searchPlaceholder: "搜索表情",
  searchLabel: "搜索表情",
  searchClear: "清除",
  searchResultsNone: "没有找到表情",
  searchResultsOne: "找到 1 个表情",
  searchResultsMany: "找到 %n 个表情",
  categoryNavigation: "表情分类",
  loading: "正在加载表情",
};

/** Yields the picked emoji's code ("1f638"). */
export default function EmojiAvatarPicker(props: { onEmojiClick: (code: string) => void }) {
  const theme = useAppConfig((s) => s.theme);
  return (
    <EmojiPicker
      width="min(352px, calc(100vw - 16px))"
      height={400}
      theme={theme === "dark" ? Theme.DARK : theme === "light" ? Theme.LIGHT : Theme.AUTO}
      emojiStyle={EmojiStyle.NATIVE}
      emojiData={emojiDataZh}
      labels={LABELS}
      lazyLoadEmojis
      previewConfig={{ showPreview: false }}
      skinTonesDisabled
      onEmojiClick={(e) => props.onEmojiClick(e.unified)}
    />
  );
}
