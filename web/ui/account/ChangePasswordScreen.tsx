// Password change ("/change-password") for the signed-in account.

import { useState } from "react";
import { useNavigate } from "react-router-dom";
import { AppRoute } from "../../foundation/constants";
import { changePassword } from "../../account/api/auth";
import { PASSWORD_MIN_LENGTH } from "../../account/fields";
import styles from "./Account.module.css";
import { AccountForm, AccountPage, ErrorLine, PasswordField, SubmitButton, errorText } from "./parts";

export default function ChangePasswordScreen() {
  const navigate = useNavigate();
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [showCurrent, setShowCurrent] = useState(false);
  const [showNext, setShowNext] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);

  if (done) {
    return (
      <AccountPage title="密码修改成功" subtitle="请使用新密码重新登录">
        <button type="button" className={styles.submit} onClick={() => navigate(AppRoute.Profile)} autoFocus>
          返回个人中心
        </button>
      </AccountPage>
    );
  }

  const submit = async () => {
    if (busy) return;
    if (!current) return setError("请输入当前密码");
    if (next.length < PASSWORD_MIN_LENGTH) return setError("新密码不少于 6 位");
    if (next !== confirm) return setError("两次输入的密码不一致");
    if (next === current) return setError("新密码不能与当前密码相同");
    setError("");
    setBusy(true);
    try {
      await changePassword(current, next);
      setDone(true);
    } catch (e) {
      setError(errorText(e, "修改失败，请重试"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <AccountPage back={{ text: "← 返回个人中心", to: AppRoute.Profile }} title="修改密码" subtitle="请输入当前密码和新密码">
      <AccountForm onSubmit={submit} label="修改密码">
        <PasswordField
          label="当前密码"
          value={current}
          onChange={setCurrent}
          placeholder="请输入当前密码"
          autoComplete="current-password"
          autoFocus
          look="emoji"
          visible={showCurrent}
          onToggle={() => setShowCurrent((v) => !v)}
        />
        <PasswordField
          label="新密码"
          value={next}
          onChange={setNext}
          placeholder="不少于 6 位"
          autoComplete="new-password"
          look="emoji"
          visible={showNext}
          onToggle={() => setShowNext((v) => !v)}
        />
        <PasswordField
          label="确认新密码"
          value={confirm}
          onChange={setConfirm}
          placeholder="再次输入新密码"
          autoComplete="new-password"
          visible={showNext}
        />
        <ErrorLine text={error} />
        <SubmitButton busy={busy} text="确认修改" busyText="修改中..." />
      </AccountForm>
    </AccountPage>
  );
}
