// How the layers are wired together. Lower layers expose registries; nothing
// registers itself when it is imported. The composition root (main.tsx) calls
// wireApplication once before the first render.
import { StoreName } from "../foundation/constants";
import { setAppStateMerger } from "../foundation/persist";
import { setConfigRequestHeaders } from "../foundation/access";
import { setNotifier } from "../foundation/utils";
import { setConversationProvider, setSessionProvider } from "../client/session";
import { buildRequestHeaders } from "../client/api";
import { chatConversationProvider } from "../store/chat";
import { mergeChatState } from "../store/chatMerge";
import { setSyncTrigger, setToastPresenter } from "../store/hooks";
import { getBackendBaseUrl, getBackendClient, refreshAccessToken, setSessionEndHook } from "../account/backend";
import { onUserLogout, triggerSync } from "../account/sync";
import { useUserStore } from "../account/user";
import { flashToast, setModelAvatarRenderer } from "./kit";
import { renderModelAvatar } from "./mask/AvatarIcon";
import { settingsUpdateChecker, updateStartupChecks } from "../account/update";
import { setUpdateChecker } from "./settings/updates";
import { setStartupUpdateChecks } from "./shell/registry";

/** Wires every registry of the lower layers. Called once, before the first render. */
export function wireApplication(): void {
  // The shell's three start-up update checks and the settings screen's version row.
  setStartupUpdateChecks(updateStartupChecks());
  setUpdateChecker(settingsUpdateChecker());

  // Model avatars are drawn by the mask screens' icon set.
  setModelAvatarRenderer(renderModelAvatar);

  // Messages of the foundation (copy, download) appear as toasts.
  setNotifier((text) => void flashToast(text));

  // The access store's server-configuration request carries the model layer's common headers.
  setConfigRequestHeaders(() => buildRequestHeaders());

  // The model layer reads the signed-in user's token and renews it through the account layer.
  setSessionProvider({
    getAccessToken: () => useUserStore.getState().accessToken,
    refresh: refreshAccessToken,
    get backendBaseUrl() {
      return getBackendBaseUrl();
    },
    uploadImage: (dataUrl, options) => getBackendClient().uploadImage(dataUrl, options),
  });
  // …and the current conversation's model settings from the chat store.
  setConversationProvider(chatConversationProvider);
  // A session the backend no longer renews stops synchronisation before the guest's data comes back.
  setSessionEndHook(onUserLogout);

  // The chat store reports finished replies and deletions to synchronisation,
  // and shows its undo toast through the kit.
  setSyncTrigger(triggerSync);
  setToastPresenter((text, action, ms) => void flashToast(text, action, ms));

  // Synchronisation merges conversations by the conversation layer's rules.
  setAppStateMerger(StoreName.Chat, mergeChatState);
}

