// Sign-in ("/login"): account name and password; the SMS and WeChat tabs are not open yet.

import { useEffect, useState, type KeyboardEvent } from "react";
import { useNavigate } from "react-router-dom";
import { AppRoute } from "../../foundation/constants";
import { isValidAccount } from "../../account/fields";
import { loginWithTimeout, signIn } from "../../account/session";
import { useUserStore } from "../../account/user";
import styles from "./Account.module.css";
import {
  AccountForm,
  AccountPage,
  ErrorLine,
  FooterLink,
  PasswordField,
  SubmitButton,
  AccountNameField,
  currentUserAgent,
  errorText,
} from "./parts";

const TABS = [
  { key: "password", text: "密码登录", notice: "" },
  { key: "sms", text: "短信登录", notice: "短信登录即将开放，请使用密码登录" },
  { key: "wechat", text: "微信登录", notice: "微信扫码登录即将开放，敬请期待" },
] as const;

/** Left and right arrows move the focus along the tabs (the others are reached this way). */
function moveBetweenTabs(e: KeyboardEvent<HTMLDivElement>) {
  const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
  if (!step) return;
  const tabs = [...e.currentTarget.querySelectorAll<HTMLElement>('[role="tab"]')];
  const at = tabs.indexOf(document.activeElement as HTMLElement);
  tabs[(at + step + tabs.length) % tabs.length]?.focus();
  e.preventDefault();
}

export default function LoginScreen() {
  const navigate = useNavigate();
  const [account, setAccount] = useState("");
  const [password, setPassword] = useState("");
  const [visible, setVisible] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  // A signed-in user has nothing to do here.
  useEffect(() => {
    if (useUserStore.getState().isLoggedIn()) navigate(AppRoute.Chat, { replace: true });
  }, [navigate]);

  const submit = async () => {
    if (busy) return;
    if (!isValidAccount(account)) return setError("请输入正确的手机号或邮箱");
    if (!password) return setError("请输入密码");
    setError("");
    setBusy(true);
    try {
      const result = await loginWithTimeout(account, password, currentUserAgent());
      await signIn(result);
      setTimeout(() => navigate(AppRoute.Chat, { replace: true }), 0);
    } catch (e) {
      setError(errorText(e, "登录失败"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <AccountPage
      back={{ text: "返回", to: AppRoute.Home }}
      title="Veyra"
      subtitle="登录账号，数据跨端同步"
      footer={
        <>
          <FooterLink to={AppRoute.Register}>没有账号？去注册</FooterLink>
          <FooterLink to={AppRoute.ForgotPassword}>忘记密码？</FooterLink>
        </>
      }
    >
      <div className={styles.tabs} role="tablist" aria-label="登录方式" onKeyDown={moveBetweenTabs}>
        {TABS.map((tab) => {
          const active = tab.key === "password";
          return (
            <button
              key={tab.key}
              type="button"
              role="tab"
              className={styles.tab}
              aria-selected={active}
              aria-disabled={!active}
              tabIndex={active ? 0 : -1}
              onClick={() => setError(tab.notice)}
            >
              {tab.text}
            </button>
          );
        })}
      </div>
      <AccountForm onSubmit={submit} label="密码登录">
        <AccountNameField value={account} onChange={setAccount} />
        <PasswordField
          label="密码"
          value={password}
          onChange={setPassword}
          placeholder="请输入密码"
          autoComplete="current-password"
          visible={visible}
          onToggle={() => setVisible((v) => !v)}
        />
        <ErrorLine text={error} />
        <SubmitButton busy={busy} text="登录" busyText="登录中..." />
      </AccountForm>
    </AccountPage>
  );
}
