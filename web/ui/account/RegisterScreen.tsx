// Registration ("/register"): a new account, signed in at once.

import { useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import { AppRoute } from "../../foundation/constants";
import { register } from "../../account/api/auth";
import { PASSWORD_MIN_LENGTH, isValidAccount } from "../../account/fields";
import { signIn } from "../../account/session";
import { useUserStore } from "../../account/user";
import {
  AccountForm,
  AccountPage,
  ErrorLine,
  FooterLink,
  PasswordField,
  SubmitButton,
  AccountNameField,
  errorText,
} from "./parts";

export default function RegisterScreen() {
  const navigate = useNavigate();
  const [account, setAccount] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [visible, setVisible] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  // A signed-in user has nothing to do here.
  useEffect(() => {
    if (useUserStore.getState().isLoggedIn()) navigate(AppRoute.Chat);
  }, [navigate]);

  const submit = async () => {
    if (busy) return;
    if (!isValidAccount(account)) return setError("请输入正确的手机号或邮箱");
    if (password.length < PASSWORD_MIN_LENGTH) return setError("密码长度不少于 6 位");
    if (password !== confirm) return setError("两次输入的密码不一致");
    setError("");
    setBusy(true);
    try {
      await signIn(await register(account, password));
      navigate(AppRoute.Chat);
    } catch (e) {
      setError(errorText(e, "注册失败"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <AccountPage
      back={{ text: "返回登录", to: AppRoute.Login }}
      title="注册账号"
      subtitle="注册后即可跨端同步聊天记录"
      footer={<FooterLink to={AppRoute.Login}>已有账号？去登录</FooterLink>}
    >
      <AccountForm onSubmit={submit} label="注册">
        <AccountNameField value={account} onChange={setAccount} />
        <PasswordField
          label="设置密码"
          value={password}
          onChange={setPassword}
          placeholder="不少于 6 位"
          autoComplete="new-password"
          visible={visible}
          onToggle={() => setVisible((v) => !v)}
        />
        <PasswordField
          label="确认密码"
          value={confirm}
          onChange={setConfirm}
          placeholder="再次输入密码"
          autoComplete="new-password"
          visible={visible}
        />
        <ErrorLine text={error} />
        <SubmitButton busy={busy} text="注册" busyText="注册中..." />
      </AccountForm>
    </AccountPage>
  );
}
