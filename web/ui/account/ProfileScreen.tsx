// Personal centre ("/profile"): nickname, account name, devices, password and sign-out.

import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { AppRoute } from "../../foundation/constants";
import { getDevices, getProfile, removeDevice, updateProfile, type Device } from "../../account/api/user";
import { deviceIcon, deviceLabel, isEmailAccount, lastActiveText, maskPhone } from "../../account/fields";
import { signOut } from "../../account/session";
import { useUserStore } from "../../account/user";
import { SettingsList, SettingsRow, ToolButton, askConfirm, flashToast } from "../kit";
import styles from "./Account.module.css";
import { AccountPage, errorText } from "./parts";

export const NICKNAME_MAX_LENGTH = 20;

function NicknameRow() {
  const nickname = useUserStore((s) => s.user?.nickname ?? "");
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(nickname);
  const [saving, setSaving] = useState(false);

  const save = async () => {
    const value = draft.trim();
    if (!value || saving) return;
    setSaving(true);
    try {
      const profile = await updateProfile({ nickname: value });
      useUserStore.getState().updateUser({ nickname: profile?.nickname ?? value });
      setEditing(false);
      flashToast("昵称已更新");
    } catch (e) {
      flashToast(errorText(e, "更新失败"));
    } finally {
      setSaving(false);
    }
  };

  return (
    <SettingsRow title="昵称" subTitle="其他用户不可见">
      {editing ? (
        <div className={styles.nickname}>
          <div className={styles.control}>
            <input
              className={styles.input}
              aria-label="昵称"
              value={draft}
              maxLength={NICKNAME_MAX_LENGTH}
              autoFocus
              onChange={(e) => setDraft(e.target.value.slice(0, NICKNAME_MAX_LENGTH))}
              onKeyDown={(e) => {
                if (e.key === "Enter") void save();
                if (e.key === "Escape") setEditing(false);
              }}
            />
          </div>
          <ToolButton text="保存" type="primary" disabled={saving} onClick={() => void save()} />
          <ToolButton
            text="取消"
            bordered
            onClick={() => {
              setDraft(nickname);
              setEditing(false);
            }}
          />
        </div>
      ) : (
        <ToolButton
          text={nickname || "未设置"}
          bordered
          onClick={() => {
            setDraft(nickname);
            setEditing(true);
          }}
        />
      )}
    </SettingsRow>
  );
}

function DeviceRows(props: { devices: Device[]; onRemoved: (id: Device["id"]) => void }) {
  const takeOffline = async (device: Device) => {
    if (!(await askConfirm("确认下线该设备？"))) return;
    try {
      await removeDevice(device.id);
      props.onRemoved(device.id);
      flashToast("设备已下线");
    } catch (e) {
      flashToast(errorText(e, "操作失败"));
    }
  };
  return (
    <>
      <SettingsRow title="已登录设备" subTitle={`共 ${props.devices.length} 台设备`} />
      {props.devices.map((d) => (
        <SettingsRow
          key={d.id}
          title={
            <span>
              <span className={styles.emoji}>{deviceIcon(d.deviceType)}</span> {deviceLabel(d.deviceType, d.deviceName)}
            </span>
          }
          subTitle={lastActiveText(d.lastActive)}
        >
          {d.isCurrent ? (
            <span className={styles.current}>当前设备</span>
          ) : (
            <ToolButton text="下线" bordered onClick={() => void takeOffline(d)} />
          )}
        </SettingsRow>
      ))}
    </>
  );
}

export default function ProfileScreen() {
  const navigate = useNavigate();
  const signedIn = useUserStore((s) => s.loginStatus === "logged_in" && s.accessToken !== "");
  const account = useUserStore((s) => s.user?.phone ?? "");
  const [loading, setLoading] = useState(true);
  const [devices, setDevices] = useState<Device[]>([]);
  const signingOut = useRef(false);

  // A session that ends while the screen is open (expired elsewhere) leads to sign-in.
  useEffect(() => {
    if (!signedIn && !signingOut.current) navigate(AppRoute.Login);
  }, [signedIn, navigate]);

  useEffect(() => {
    if (!useUserStore.getState().isLoggedIn()) return;
    let live = true;
    setLoading(true);
    Promise.allSettled([getProfile(), getDevices()]).then(([profile, list]) => {
      if (!live) return;
      if (profile.status === "fulfilled" && profile.value) {
        const { nickname, avatarUrl, accountRole } = profile.value;
        useUserStore.getState().updateUser({ nickname, avatarUrl, accountRole });
      } else if (profile.status === "rejected") {
        console.error("[Profile] failed to load the profile", profile.reason);
      }
      if (list.status === "fulfilled") setDevices(Array.isArray(list.value) ? list.value : []);
      else console.error("[Profile] failed to load the devices", list.reason);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [navigate]);

  if (!signedIn) return null;

  const email = isEmailAccount(account);
  const shown = email ? account : maskPhone(account);
  const confirmSignOut = async () => {
    if (!(await askConfirm("确认退出登录？"))) return;
    signingOut.current = true;
    await signOut();
    navigate(AppRoute.Home);
  };

  return (
    <AccountPage wide title="个人中心" subtitle={email ? `邮箱: ${account}` : `手机号: ${shown}`}>
      {loading ? (
        <div className={styles.loading} role="status">
          加载中...
        </div>
      ) : (
        <div className={styles.rows}>
          <SettingsList>
            <NicknameRow />
            <SettingsRow title={email ? "邮箱" : "手机号"} subTitle={shown || "未绑定"}>
              <span className={styles.muted}>已绑定</span>
            </SettingsRow>
          </SettingsList>
          <SettingsList>
            <DeviceRows devices={devices} onRemoved={(id) => setDevices((ds) => ds.filter((d) => d.id !== id))} />
          </SettingsList>
          <SettingsList>
            <SettingsRow title="修改密码" subTitle="更改登录密码">
              <ToolButton text="修改密码" bordered onClick={() => navigate(AppRoute.ChangePassword)} />
            </SettingsRow>
            <SettingsRow title="退出登录" subTitle="退出后本地数据不会丢失">
              <ToolButton text="退出登录" type="danger" onClick={() => void confirmSignOut()} />
            </SettingsRow>
          </SettingsList>
        </div>
      )}
    </AccountPage>
  );
}
