// The synchronisation rows (cloud state with sync and repair, local state with
// export and import) and the dialog that configures the sync provider.
import { useState } from "react";
import { repairBackendSync, SYNC_PROVIDERS, useSyncSettings, type SyncSettingsState } from "../../account/sync";
import type { SyncProvider } from "../../account/sync";
import { languageTag, strings } from "../../foundation/i18n";
import { useChatStore } from "../../store/chat";
import { useMaskLibrary } from "../../store/mask";
import { usePromptLibrary } from "../../store/prompt";
import { askConfirm, useMobileScreen, DropDown, flashToast, Icons, ModalDialog, ModalOverlay, SecretInput, SettingsList, SettingsRow, ToolButton } from "../kit";
import { SwitchRow, TextField } from "./Controls";
import styles from "./Settings.module.css";

type CheckState = "none" | "checking" | "success" | "failed";

const writeSync = (fn: (s: SyncSettingsState) => void) => useSyncSettings.getState().update(fn);

/** "<local date-time> [<provider>]" in the interface's language, or the never-synchronised text. */
export function lastSyncText(lastSyncTime: number, lastProvider: string): string {
  if (!lastSyncTime) return strings.Settings.Sync.NotSyncYet;
  return `${new Date(lastSyncTime).toLocaleString(languageTag())} [${lastProvider}]`;
}

/** Runs a sync operation and toasts its result; `label` tags the log line. */
async function runAndToast(label: string, op: () => Promise<boolean>): Promise<void> {
  const t = strings.Settings.Sync;
  try {
    flashToast((await op()) ? t.Success : t.Fail);
  } catch (e) {
    console.error(`[${label}]`, e);
    flashToast(t.Fail);
  }
}

function CheckButton() {
  const [state, setState] = useState<CheckState>("none");
  const icon =
    state === "checking" ? <Icons.SpinnerIcon /> : state === "success" ? <Icons.CheckIcon /> : state === "failed" ? <Icons.CloseIcon /> : <Icons.PlugIcon />;
  const outcome = state === "success" ? "，可用" : state === "failed" ? "，不可用" : "";
  return (
    <ToolButton
      text={strings.Settings.Sync.Config.Modal.Check}
      ariaLabel={strings.Settings.Sync.Config.Modal.Check + outcome}
      icon={icon}
      bordered
      disabled={state === "checking"}
      className={state === "success" ? styles.ok : state === "failed" ? styles.bad : undefined}
      onClick={async () => {
        setState("checking");
        try {
          setState((await useSyncSettings.getState().check()) ? "success" : "failed");
        } catch (e) {
          console.error("[Sync] check", e);
          setState("failed");
        }
      }}
    />
  );
}

export function SyncConfigDialog(props: { onClose: () => void }) {
  const sync = useSyncSettings();
  const t = strings.Settings.Sync.Config;
  const usable = sync.cloudSync();
  const record = (provider: "webdav" | "upstash", key: "endpoint" | "username" | "password" | "apiKey", v: string) =>
    writeSync((s) => void ((s[provider] as Record<string, string>)[key] = v));
  return (
    <ModalOverlay onClose={props.onClose}>
      <ModalDialog
        title={t.Modal.Title}
        onClose={props.onClose}
        actions={[
          ...(usable ? [<CheckButton key="check" />] : []),
          <ToolButton key="ok" type="primary" bordered icon={<Icons.ConfirmIcon />} text={strings.UI.Confirm} onClick={props.onClose} />,
        ]}
      >
        <SettingsList className={styles.dialogList}>
          <SettingsRow title={t.SyncType.Title} subTitle={t.SyncType.SubTitle}>
            <DropDown
              aria-label={t.SyncType.Title}
              value={sync.provider}
              onChange={(e) => {
                const v = e.currentTarget.value as SyncProvider;
                writeSync((s) => void (s.provider = v));
              }}
            >
              {SYNC_PROVIDERS.map((p) => (
                <option value={p.value} key={p.value}>
                  {p.label}
                </option>
              ))}
            </DropDown>
          </SettingsRow>
          <SwitchRow title={t.Proxy.Title} subTitle={t.Proxy.SubTitle} checked={sync.useProxy} onChange={(on) => writeSync((s) => void (s.useProxy = on))} />
          {sync.useProxy && (
            <SettingsRow title={t.ProxyUrl.Title} subTitle={t.ProxyUrl.SubTitle}>
              <TextField type="url" ariaLabel={t.ProxyUrl.Title} value={sync.proxyUrl} onChange={(v) => writeSync((s) => void (s.proxyUrl = v))} />
            </SettingsRow>
          )}
        </SettingsList>
        {sync.provider === "webdav" && (
          <SettingsList className={styles.dialogList}>
            <SettingsRow title={t.WebDav.Endpoint}>
              <TextField type="url" ariaLabel={t.WebDav.Endpoint} value={sync.webdav.endpoint} onChange={(v) => record("webdav", "endpoint", v)} />
            </SettingsRow>
            <SettingsRow title={t.WebDav.UserName}>
              <TextField ariaLabel={t.WebDav.UserName} value={sync.webdav.username} onChange={(v) => record("webdav", "username", v)} />
            </SettingsRow>
            <SettingsRow title={t.WebDav.Password}>
              <SecretInput className={styles.secret} ariaLabel={t.WebDav.Password} value={sync.webdav.password}
                onChange={(e) => record("webdav", "password", e.currentTarget.value)} />
            </SettingsRow>
          </SettingsList>
        )}
        {sync.provider === "upstash" && (
          <SettingsList className={styles.dialogList}>
            <SettingsRow title={t.UpStash.Endpoint}>
              <TextField type="url" ariaLabel={t.UpStash.Endpoint} value={sync.upstash.endpoint} onChange={(v) => record("upstash", "endpoint", v)} />
            </SettingsRow>
            <SettingsRow title={t.UpStash.UserName}>
              <TextField ariaLabel={t.UpStash.UserName} placeholder="ondrel-ai" value={sync.upstash.username} onChange={(v) => record("upstash", "username", v)} />
            </SettingsRow>
            <SettingsRow title={t.UpStash.Password}>
              <SecretInput className={styles.secret} ariaLabel={t.UpStash.Password} value={sync.upstash.apiKey}
                onChange={(e) => record("upstash", "apiKey", e.currentTarget.value)} />
            </SettingsRow>
          </SettingsList>
        )}
      </ModalDialog>
    </ModalOverlay>
  );
}

/** Counts for the local-state row. */
export function useLocalOverview() {
  const sessions = useChatStore((s) => s.sessions);
  const prompts = usePromptLibrary((s) => s.prompts);
  const masks = useMaskLibrary((s) => s.masks);
  return {
    chat: sessions.length,
    message: sessions.reduce((n, s) => n + (s.messages?.length ?? 0), 0),
    prompt: Object.keys(prompts).length,
    mask: Object.keys(masks).length,
  };
}

export function SyncSection() {
  const sync = useSyncSettings();
  const overview = useLocalOverview();
  const [configOpen, setConfigOpen] = useState(false);
  const [busy, setBusy] = useState<"" | "sync" | "repair">("");
  // On a narrow screen the buttons go below the texts, in one line.
  const narrow = useMobileScreen();
  const t = strings.Settings.Sync;
  const run = async (which: "sync" | "repair", label: string, op: () => Promise<boolean>) => {
    setBusy(which);
    try {
      await runAndToast(label, op);
    } finally {
      setBusy("");
    }
  };
  return (
    <SettingsList>
      <SettingsRow title={t.CloudState} subTitle={lastSyncText(sync.lastSyncTime, sync.lastProvider)} vertical={narrow}>
        <div className={styles.buttons}>
          <ToolButton icon={<Icons.SettingsIcon />} text={strings.UI.Config} bordered onClick={() => setConfigOpen(true)} />
          {sync.cloudSync() && (
            <ToolButton
              icon={busy === "sync" ? <Icons.SpinnerIcon /> : <Icons.ReloadIcon />}
              text={strings.UI.Sync}
              bordered
              disabled={busy !== ""}
              onClick={() => void run("sync", "Sync", async () => (await useSyncSettings.getState().sync(), true))}
            />
          )}
          {sync.provider === "backend" && (
            <ToolButton
              icon={busy === "repair" ? <Icons.SpinnerIcon /> : <Icons.ShieldIcon />}
              text={t.Repair.Title}
              bordered
              disabled={busy !== ""}
              onClick={async () => {
                if (!(await askConfirm(t.Repair.Confirm))) return;
                await run("repair", "SyncRepair", repairBackendSync);
              }}
            />
          )}
        </div>
      </SettingsRow>
      <SettingsRow title={t.LocalState} subTitle={t.Overview(overview)} vertical={narrow}>
        <div className={styles.buttons}>
          <ToolButton icon={<Icons.DownloadIcon />} text={strings.UI.Export} bordered onClick={() =>
              void useSyncSettings
                .getState()
                .export()
                .catch((e) => {
                  console.error("[Export]", e);
                  flashToast(strings.Download.Failed);
                })
            } />
          <ToolButton icon={<Icons.ShareIcon />} text={strings.UI.Import} bordered onClick={() => void useSyncSettings.getState().import()} />
        </div>
      </SettingsRow>
      {configOpen && <SyncConfigDialog onClose={() => setConfigOpen(false)} />}
    </SettingsList>
  );
}
