// Password reset by SMS code ("/forgot-password"): verify, then done.

import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { AppRoute } from "../../foundation/constants";
import { resetPassword, sendSms } from "../../account/api/auth";
import { PASSWORD_MIN_LENGTH, digitsOnly, isMobileNumber } from "../../account/fields";
import styles from "./Account.module.css";
import { AccountForm, AccountPage, ErrorLine, FooterLink, PasswordField, SubmitButton, TextField, errorText } from "./parts";

export const SMS_COUNTDOWN_S = 60;

/** Seconds left before another code may be requested; ticks once a second. */
function useCountdown() {
  const [left, setLeft] = useState(0);
  const timer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const stop = () => {
    if (timer.current !== undefined) clearInterval(timer.current);
    timer.current = undefined;
  };
  useEffect(() => stop, []);
  const start = (seconds: number) => {
    stop();
    setLeft(seconds);
    timer.current = setInterval(() => {
      setLeft((s) => {
        if (s <= 1) stop();
        return Math.max(0, s - 1);
      });
    }, 1000);
  };
  return { left, start };
}

export default function ForgotPasswordScreen() {
  const navigate = useNavigate();
  const [done, setDone] = useState(false);
  const [phone, setPhone] = useState("");
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [visible, setVisible] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);
  const countdown = useCountdown();

  if (done) {
    return (
      <AccountPage title="密码已重置" subtitle="请使用新密码登录">
        <button type="button" className={styles.submit} onClick={() => navigate(AppRoute.Login)} autoFocus>
          去登录
        </button>
      </AccountPage>
    );
  }

  const sendCode = async () => {
    if (!isMobileNumber(phone)) return setError("请输入正确的手机号");
    setError("");
    setSending(true);
    try {
      await sendSms(phone, "reset");
      countdown.start(SMS_COUNTDOWN_S);
    } catch (e) {
      setError(errorText(e, "发送验证码失败"));
    } finally {
      setSending(false);
    }
  };

  const submit = async () => {
    if (busy) return;
    if (!isMobileNumber(phone)) return setError("请输入正确的手机号");
    if (code.length < 4) return setError("请输入验证码");
    if (password.length < PASSWORD_MIN_LENGTH) return setError("新密码长度不少于 6 位");
    if (password !== confirm) return setError("两次输入的密码不一致");
    setError("");
    setBusy(true);
    try {
      await resetPassword(phone, code, password);
      setDone(true);
    } catch (e) {
      setError(errorText(e, "重置失败"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <AccountPage
      back={{ text: "← 返回登录", to: AppRoute.Login }}
      title="重置密码"
      subtitle="通过手机验证码重置登录密码"
      footer={<FooterLink to={AppRoute.Login}>返回登录</FooterLink>}
    >
      <AccountForm onSubmit={submit} label="重置密码">
        <TextField
          label="手机号"
          type="tel"
          inputMode="tel"
          value={phone}
          onChange={(v) => setPhone(digitsOnly(v, 11))}
          placeholder="请输入注册时的手机号"
          maxLength={11}
          autoComplete="tel"
          autoFocus
        />
        <TextField
          label="验证码"
          inputMode="numeric"
          value={code}
          onChange={(v) => setCode(digitsOnly(v, 6))}
          placeholder="请输入验证码"
          maxLength={6}
          autoComplete="one-time-code"
          aside={
            <button
              type="button"
              className={styles.inline}
              disabled={countdown.left > 0 || sending || !isMobileNumber(phone)}
              onClick={sendCode}
            >
              {countdown.left > 0 ? `${countdown.left}s` : "获取验证码"}
            </button>
          }
        />
        <PasswordField
          label="新密码"
          value={password}
          onChange={setPassword}
          placeholder="不少于 6 位"
          autoComplete="new-password"
          look="emoji"
          visible={visible}
          onToggle={() => setVisible((v) => !v)}
        />
        <PasswordField
          label="确认新密码"
          value={confirm}
          onChange={setConfirm}
          placeholder="再次输入新密码"
          autoComplete="new-password"
          visible={visible}
        />
        <ErrorLine text={error} />
        <SubmitButton busy={busy} text="重置密码" busyText="重置中..." />
      </AccountForm>
    </AccountPage>
  );
}
