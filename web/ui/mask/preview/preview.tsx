// The mask page, new-chat screen and prompt library on their own, for screenshots.
// ?theme=light|dark, ?screen=masks|new-chat|prompts, ?agents=none|three|fail|slow, ?signedIn=0|1
import "./shim";
import { createRoot } from "react-dom/client";
import { HashRouter, Route, Routes } from "react-router-dom";
import { useUserStore } from "../../../account/user";
import { setSessionProvider } from "../../../client/session";
import { loadBuiltinMasks } from "../../../store/mask";
import { setModelAvatarRenderer } from "../../kit";
import { renderModelAvatar } from "../AvatarIcon";
import MaskPage from "../MaskPage";
import PromptLibrary from "../PromptLibrary";
import NewChat from "../../new-chat/NewChat";

const params = new URLSearchParams(location.search);
setModelAvatarRenderer(renderModelAvatar);
setSessionProvider({ getAccessToken: () => useUserStore.getState().accessToken, backendBaseUrl: "/api/v1" });
// The user store is kept across preview pages: state the sign-in of this page after it loads.
const signIn = () =>
  useUserStore.setState(
    params.get("signedIn") === "0" ? { loginStatus: "logged_out", accessToken: "" } : { loginStatus: "logged_in", accessToken: "preview" },
  );
signIn();
const stop = useUserStore.subscribe((s) => {
  if (s._hasHydrated) {
    stop();
    signIn();
  }
});
void loadBuiltinMasks();

const screen = params.get("screen") ?? "masks";
createRoot(document.getElementById("root")!).render(
  <HashRouter>
    <Routes>
      <Route path="*" element={screen === "new-chat" ? <NewChat /> : screen === "prompts" ? <PromptLibrary onClose={() => {}} /> : <MaskPage />} />
    </Routes>
  </HashRouter>,
);
