import { lazy, Suspense, useEffect, type ReactNode } from "react";
import { HashRouter, Route, Routes, useLocation, useNavigate } from "react-router-dom";
import { AppRoute } from "../foundation/constants";
import { isAppBuild } from "../foundation/build";
import { useAppConfig } from "../foundation/config";
import { activeLanguage, strings } from "../foundation/i18n";
import { isAppleMobile } from "../foundation/utils";
import { useUserStore } from "../account/user";
import { useMobileScreen } from "./kit";
import { cx } from "./kit/ToolButton";
import { Home } from "./shell/Home";
import { Loading } from "./shell/Loading";
import { NavPanel } from "./shell/NavPanel";
import { ScreenErrorGuard } from "./shell/ScreenErrorGuard";
import { WindowContent } from "./shell/WindowContent";
import { ComingSoon } from "./shell/EmptyScreen";
import styles from "./shell/Shell.module.css";

/** Until the user store reports it has been restored, the shell waits at most this long. */
export const HYDRATION_FALLBACK_MS = 3000;

const ChatScreen = lazy(() => import("./chat/ChatScreen"));
const SettingsScreen = lazy(() => import("./settings/SettingsScreen"));
const AuthScreen = lazy(() => import("./shell/AuthScreen"));
const LoginScreen = lazy(() => import("./account/LoginScreen"));
const RegisterScreen = lazy(() => import("./account/RegisterScreen"));
const ForgotPasswordScreen = lazy(() => import("./account/ForgotPasswordScreen"));
const ChangePasswordScreen = lazy(() => import("./account/ChangePasswordScreen"));
const ProfileScreen = lazy(() => import("./account/ProfileScreen"));

const ArtifactScreen = lazy(() => import("./artifacts/ArtifactScreen"));
const NewChat = lazy(() => import("./new-chat/NewChat"));
const MaskPage = lazy(() => import("./mask/MaskPage"));
const SearchChatPage = lazy(() => import("./search-chat/SearchChatPage"));

/** Paths that show without a signed-in user. */
export const SIGN_IN_FAMILY: readonly string[] = [
  AppRoute.Auth,
  AppRoute.Login,
  AppRoute.Register,
  AppRoute.ForgotPassword,
  AppRoute.ChangePassword,
];

/** Screens that fill the window container on their own, without the sidebar. */
const ALONE_SCREENS: [string, ReactNode][] = [
  [AppRoute.Auth, <AuthScreen />],
  [AppRoute.Login, <LoginScreen />],
  [AppRoute.Register, <RegisterScreen />],
  [AppRoute.ForgotPassword, <ForgotPasswordScreen />],
  [AppRoute.ChangePassword, <ChangePasswordScreen />],
  [AppRoute.Sd, <ComingSoon title="绘图" />],
  [AppRoute.SdNew, <ComingSoon title="绘图" />],
];

/** Screens in the content pane beside the sidebar. */
const SIDEBAR_SCREENS: [string, ReactNode][] = [
  [AppRoute.Home, <ChatScreen />],
  [AppRoute.Chat, <ChatScreen />],
  [AppRoute.NewChat, <NewChat />],
  [AppRoute.Masks, <MaskPage />],
  [AppRoute.Plugins, <ComingSoon title={strings.Plugin.Name} />],
  [AppRoute.SearchChat, <SearchChatPage />],
  [AppRoute.Settings, <SettingsScreen />],
  [AppRoute.Profile, <ProfileScreen />],
  [AppRoute.McpMarket, <ComingSoon title={strings.Mcp.Name} />],
  [AppRoute.SoeMap, <ComingSoon title="国企改革地图" />],
  [AppRoute.Meeting, <ComingSoon title="智能会议" />],
  [AppRoute.Deduction, <ComingSoon title="情景推演" />],
  [AppRoute.FormFill, <ComingSoon title="一键填表" />],
  [AppRoute.ContractAudit, <ComingSoon title="合同智能审核" />],
  [AppRoute.Admin, <ComingSoon title="权限管理" />],
];

const ALONE_PATHS = new Set(ALONE_SCREENS.map(([path]) => path));

function routesOf(table: [string, ReactNode][]) {
  return table.map(([path, element]) => <Route key={path} path={path} element={element} />);
}

function FullLoading() {
  return (
    <div className={styles.page}>
      <Loading />
    </div>
  );
}

/** Decides on every route change what the window shows. */
function Screens() {
  const location = useLocation();
  const navigate = useNavigate();
  const path = location.pathname;
  const isArtifact = path.includes(AppRoute.Artifacts);
  const inFamily = isArtifact || SIGN_IN_FAMILY.includes(path);
  const restored = useUserStore((s) => s._hasHydrated);
  const loggedIn = useUserStore((s) => s.isLoggedIn());
  const tightBorder = useAppConfig((s) => s.tightBorder);
  const narrowScreen = useMobileScreen();
  const showSidebar = (location.state as { showSidebar?: boolean } | null)?.showSidebar === true;

  useEffect(() => {
    if (restored) return;
    const timer = setTimeout(() => {
      if (!useUserStore.getState()._hasHydrated) {
        console.warn("[Shell] user store not restored in time; going on without it");
        useUserStore.getState().setHasHydrated(true);
      }
    }, HYDRATION_FALLBACK_MS);
    return () => clearTimeout(timer);
  }, [restored]);

  const mustSignIn = restored && !loggedIn && !inFamily;
  useEffect(() => {
    if (mustSignIn) navigate(AppRoute.Login, { replace: true });
  }, [mustSignIn, navigate]);

  const toChat = restored && loggedIn && narrowScreen && path === AppRoute.Home && !showSidebar;
  useEffect(() => {
    if (toChat) navigate(AppRoute.Chat, { replace: true });
  }, [toChat, navigate]);

  if (isArtifact) {
    return (
      <Suspense fallback={<Loading noLogo />}>
        <Routes>
          <Route path={`${AppRoute.Artifacts}/:id`} element={<ArtifactScreen />} />
        </Routes>
      </Suspense>
    );
  }
  if (!restored && !inFamily) return <FullLoading />;
  if (mustSignIn) return null;

  const tight = isAppBuild() || (tightBorder && !narrowScreen);
  const sidebarClass = !narrowScreen
    ? undefined
    : cx(path === AppRoute.Home && showSidebar ? styles.sidebarShown : styles.sidebarHidden, isAppleMobile() && styles.noSlide);

  return (
    <div className={styles.page}>
      <div className={cx(styles.container, tight && styles.tight)} dir={activeLanguage() === "ar" ? "rtl" : undefined}>
        {ALONE_PATHS.has(path) ? (
          <div className={styles.alone}>
            <Suspense fallback={<Loading noLogo />}>
              <Routes>{routesOf(ALONE_SCREENS)}</Routes>
            </Suspense>
          </div>
        ) : (
          <>
            <NavPanel className={sidebarClass} />
            <WindowContent>
              <ScreenErrorGuard key={path}>
                <Suspense fallback={<Loading noLogo />}>
                  <Routes>
                    {routesOf(SIDEBAR_SCREENS)}
                    <Route path="*" element={null} />
                  </Routes>
                </Suspense>
              </ScreenErrorGuard>
            </WindowContent>
          </>
        )}
      </div>
    </div>
  );
}

/** The application: the root mount and the one route table. */
export function App() {
  return (
    <Home>
      <HashRouter>
        <Screens />
      </HashRouter>
    </Home>
  );
}
