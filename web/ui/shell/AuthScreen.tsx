import { useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import { AppRoute } from "../../foundation/constants";
import { isAppBuild } from "../../foundation/build";
import { strings } from "../../foundation/i18n";
import { useAccessStore } from "../../foundation/access";
import { guardedLocalStorage } from "../../foundation/utils";
import { Icons, SecretInput, ToolButton } from "../kit";
import { cx } from "../kit/ToolButton";
import { BrandLogo } from "./BrandLogo";
import styles from "./AuthScreen.module.css";

const BANNER_KEY = "bannerDismissed";

function WelcomeBanner() {
  const [shown, setShown] = useState(() => guardedLocalStorage.getItem(BANNER_KEY) !== "true");
  useEffect(() => {
    if (guardedLocalStorage.getItem(BANNER_KEY) === null) guardedLocalStorage.setItem(BANNER_KEY, "false");
  }, []);
  if (!shown) return null;
  return (
    <div className={styles.banner} role="note">
      <BrandLogo size={24} round decorative />
      <span className={styles.bannerText}>{strings.Auth.TopTips}</span>
      <button
        type="button"
        className={styles.bannerClose}
        aria-label="关闭"
        onClick={() => {
          guardedLocalStorage.setItem(BANNER_KEY, "true");
          setShown(false);
        }}
      >
        <Icons.CloseIcon />
      </button>
    </div>
  );
}

/** The access-code screen; the desktop build has none and goes to the settings. */
export function AuthScreen() {
  const navigate = useNavigate();
  const app = isAppBuild();
  const access = useAccessStore();

  useEffect(() => {
    if (app) navigate(AppRoute.Settings);
  }, [app, navigate]);
  if (app) return null;

  const setField = (field: "accessCode" | "openaiApiKey" | "googleApiKey", value: string) =>
    useAccessStore.getState().update((s) => {
      s[field] = value;
    });

  return (
    <div className={styles.screen}>
      <WelcomeBanner />
      <div className={styles.top}>
        <ToolButton icon={<Icons.DownIcon style={{ transform: "rotate(90deg)" }} />} text={strings.Auth.Return} onClick={() => navigate(AppRoute.Home)} />
      </div>
      <div className={styles.card}>
        <BrandLogo size={64} />
        <h1 className={styles.title}>{strings.Auth.Title}</h1>
        <p className={styles.tips}>{strings.Auth.Tips}</p>
        <SecretInput
          className={styles.input}
          ariaLabel={strings.Auth.Input}
          placeholder={strings.Auth.Input}
          value={access.accessCode}
          onChange={(e) => setField("accessCode", e.currentTarget.value)}
        />
        {!access.hideUserApiKey && (
          <>
            <p className={cx(styles.tips, styles.subTips)}>{strings.Auth.SubTips}</p>
            <SecretInput
              className={styles.input}
              ariaLabel="OpenAI API Key"
              placeholder="OpenAI API Key"
              value={access.openaiApiKey}
              onChange={(e) => setField("openaiApiKey", e.currentTarget.value)}
            />
            <SecretInput
              className={styles.input}
              ariaLabel="Google AI API Key"
              placeholder="Google AI API Key"
              value={access.googleApiKey}
              onChange={(e) => setField("googleApiKey", e.currentTarget.value)}
            />
          </>
        )}
        <ToolButton
          type="primary"
          text={strings.Auth.Confirm}
          className={styles.confirm}
          onClick={() => navigate(AppRoute.Chat)}
        />
      </div>
    </div>
  );
}

export default AuthScreen;
