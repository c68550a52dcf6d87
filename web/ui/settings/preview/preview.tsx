// The settings screen on its own, for screenshots.
// ?theme=light|dark, ?signedIn=0|1, ?provider=backend|webdav, ?access=Azure (shows that provider's rows)
import "./shim";
import { createRoot } from "react-dom/client";
import { HashRouter, Route, Routes } from "react-router-dom";
import { useSyncSettings } from "../../../account/sync";
import { useUserStore } from "../../../account/user";
import { useAccessStore } from "../../../foundation/access";
import Settings from "../SettingsScreen";
import { setUpdateChecker } from "../updates";

const params = new URLSearchParams(location.search);
const apply = () => {
  useUserStore.setState(
    params.get("signedIn") === "0"
      ? ({ loginStatus: "logged_out", accessToken: "", user: null } as never)
      : ({ loginStatus: "logged_in", accessToken: "preview", user: { id: 1, phone: "13800000000", nickname: "王晓明（财务共享中心）" } } as never),
  );
  useSyncSettings.setState({ provider: (params.get("provider") ?? "backend") as never, lastSyncTime: Date.UTC(2026, 11, 15, 6, 30), lastProvider: "backend" });
  if (params.get("access")) useAccessStore.setState({ useCustomConfig: true, provider: params.get("access")!, needCode: false });
};
apply();
// The stores restore what earlier preview pages stored: state it again once they have loaded.
setTimeout(apply, 300);
setTimeout(apply, 1000);
setUpdateChecker({
  localVersion: () => "v2.16.11",
  checkLatest: async () => (params.get("update") === "1" ? "v2.16.12" : "v2.16.11"),
  goToUpdate: () => {},
});

createRoot(document.getElementById("root")!).render(
  <HashRouter>
    <Routes>
      <Route path="*" element={<Settings />} />
    </Routes>
  </HashRouter>,
);
