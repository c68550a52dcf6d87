// The settings screen ("/settings"): every row writes through to its store at
// once; Escape and the close button go back to the chat ("/").
import { lazy, Suspense, useEffect, useId, useState, type ReactNode } from "react";
import { useNavigate } from "react-router-dom";
import { useUserStore } from "../../account/user";
import { useAccessStore } from "../../foundation/access";
import { isAppBuild } from "../../foundation/build";
import { useAppConfig, type ModelSettings } from "../../foundation/config";
import { AppRoute } from "../../foundation/constants";
import { activeLanguage, chooseLanguage, languageCodes, languageNames, strings, type LangCode } from "../../foundation/i18n";
import { compareVersions } from "../../foundation/utils";
import { useBuiltinPrompts, usePromptLibrary } from "../../store/prompt";
import { useChatStore } from "../../store/chat";
import { askConfirm, DropDown, Icons, SettingsList, SettingsRow, ToolButton } from "../kit";
import { AvatarIcon } from "../mask/AvatarIcon";
import { AvatarPickerButton } from "../mask/AvatarPickerButton";
import { RangeSlider, SwitchRow, TextField } from "./Controls";
import { filingNotice } from "./filing";
import { ModelConfigList } from "./ModelConfigList";
import { ProviderAccessList } from "./ProviderRows";
import { SyncSection } from "./SyncSection";
import { formatVersion, getUpdateChecker } from "./updates";
import { RealtimeRows, SpeechRows } from "./VoiceRows";
import { writeConfig } from "./write";
import styles from "./Settings.module.css";

const PromptLibrary = lazy(() => import("../mask/PromptLibrary"));

const SUBMIT_KEYS = ["Enter", "Ctrl + Enter", "Shift + Enter", "Alt + Enter", "Meta + Enter"] as const;
const THEMES = ["auto", "dark", "light"] as const;

/** True while a dialog, popover or picker is open: Escape belongs to it then. */
function overlayOpen(): boolean {
  return !!document.querySelector(".modal-mask, .popup-mask, [role=dialog]");
}

/** A titled group of settings lists, announced as one region. */
function Section(props: { caption: string; children: ReactNode }) {
  const id = useId();
  return (
    <section aria-labelledby={id} className={styles.section}>
      <h2 id={id} className={styles.caption}>
        {props.caption}
      </h2>
      {props.children}
    </section>
  );
}

function AccountRow() {
  const navigate = useNavigate();
  const user = useUserStore((s) => s.user);
  const signedIn = useUserStore((s) => s.isLoggedIn());
  const t = strings.Settings.Account;
  const name = user?.nickname || user?.phone || "";
  return (
    <SettingsList>
      <SettingsRow title={t.Title} subTitle={signedIn ? t.LoggedIn(name) : t.NotLoggedIn} icon={<Icons.UserIcon />}>
        {signedIn ? (
          <ToolButton text={t.Profile} bordered onClick={() => navigate(AppRoute.Profile)} />
        ) : (
          <ToolButton text={t.Login} type="primary" bordered onClick={() => navigate(AppRoute.Login)} />
        )}
      </SettingsRow>
    </SettingsList>
  );
}

function VersionRow() {
  const checker = getUpdateChecker();
  const local = checker.localVersion();
  const [remote, setRemote] = useState<string | undefined>();
  const [checking, setChecking] = useState(false);
  const t = strings.Settings.Update;
  const check = async (force: boolean) => {
    setChecking(true);
    try {
      setRemote(await checker.checkLatest(force));
    } catch (e) {
      console.error("[Updater] version check failed", e);
    } finally {
      setChecking(false);
    }
  };
  useEffect(() => {
    void check(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const newer = !!remote && !!local && compareVersions(local, remote) === -1;
  const subTitle = checking ? t.IsChecking : newer ? t.FoundUpdate(remote!) : t.IsLatest;
  return (
    <SettingsRow title={t.Version(formatVersion(local))} subTitle={subTitle}>
      {checking ? (
        <span className={styles.spinner} role="status" aria-label={t.IsChecking}>
          <Icons.SpinnerIcon />
        </span>
      ) : newer ? (
        <ToolButton text={t.GoToUpdate} type="primary" bordered onClick={() => checker.goToUpdate()} />
      ) : (
        <ToolButton icon={<Icons.ReloadIcon />} text={t.CheckUpdate} bordered onClick={() => void check(true)} />
      )}
    </SettingsRow>
  );
}

function FilingRow() {
  const notice = filingNotice();
  if (!notice.number) return null;
  return (
    <SettingsRow title={notice.number} subTitle={notice.company || undefined}>
      <a className={styles.link} href={notice.url} target="_blank" rel="noopener noreferrer">
        {strings.Settings.Filing.Link}
      </a>
    </SettingsRow>
  );
}

function GeneralList() {
  const config = useAppConfig();
  const t = strings.Settings;
  return (
    <SettingsList>
      <SettingsRow title={t.Avatar}>
        <AvatarPickerButton label={t.Avatar} onPick={(code) => writeConfig({ avatar: code })}>
          <AvatarIcon avatar={config.avatar} size={24} />
        </AvatarPickerButton>
      </SettingsRow>
      <VersionRow />
      <FilingRow />
      <SettingsRow title={t.SendKey}>
        <DropDown aria-label={t.SendKey} value={config.submitKey}
          onChange={(e) => writeConfig({ submitKey: e.currentTarget.value as (typeof SUBMIT_KEYS)[number] })}>
          {SUBMIT_KEYS.map((k) => <option value={k} key={k}>{k}</option>)}
        </DropDown>
      </SettingsRow>
      <SettingsRow title={t.Theme}>
        <DropDown aria-label={t.Theme} value={config.theme}
          onChange={(e) => writeConfig({ theme: e.currentTarget.value as (typeof THEMES)[number] })}>
          {THEMES.map((k) => <option value={k} key={k}>{k}</option>)}
        </DropDown>
      </SettingsRow>
      <SettingsRow title={t.Lang.Name}>
        <DropDown aria-label={t.Lang.Name} value={activeLanguage()} onChange={(e) => chooseLanguage(e.currentTarget.value as LangCode)}>
          {languageCodes.map((code) => <option value={code} key={code}>{languageNames[code]}</option>)}
        </DropDown>
      </SettingsRow>
      <SettingsRow title={t.FontSize.Title} subTitle={t.FontSize.SubTitle}>
        <RangeSlider ariaLabel={t.FontSize.Title} title={`${config.fontSize ?? 14}px`} value={config.fontSize ?? 14} min={12} max={40} step={1}
          onChange={(v) => writeConfig({ fontSize: v })} />
      </SettingsRow>
      <SettingsRow title={t.FontFamily.Title} subTitle={t.FontFamily.SubTitle}>
        <TextField ariaLabel={t.FontFamily.Title} placeholder={t.FontFamily.Placeholder} value={config.fontFamily ?? ""}
          onChange={(v) => writeConfig({ fontFamily: v })} />
      </SettingsRow>
      <SwitchRow title={t.AutoGenerateTitle.Title} subTitle={t.AutoGenerateTitle.SubTitle} checked={config.enableAutoGenerateTitle}
        onChange={(on) => writeConfig({ enableAutoGenerateTitle: on })} />
      <SwitchRow title={t.SendPreviewBubble.Title} subTitle={t.SendPreviewBubble.SubTitle} checked={config.sendPreviewBubble}
        onChange={(on) => writeConfig({ sendPreviewBubble: on })} />
      <SwitchRow title={strings.Mask.Config.Artifacts.Title} subTitle={strings.Mask.Config.Artifacts.SubTitle} checked={config.enableArtifacts}
        onChange={(on) => writeConfig({ enableArtifacts: on })} />
      <SwitchRow title={strings.Mask.Config.CodeFold.Title} subTitle={strings.Mask.Config.CodeFold.SubTitle} checked={config.enableCodeFold}
        onChange={(on) => writeConfig({ enableCodeFold: on })} />
    </SettingsList>
  );
}

function MaskAndPromptLists(props: { onEditPrompts: () => void }) {
  const config = useAppConfig();
  const builtinCount = useBuiltinPrompts((s) => s.count);
  const ownCount = Object.keys(usePromptLibrary((s) => s.prompts)).length;
  const t = strings.Settings;
  return (
    <>
      <SettingsList>
        <SwitchRow title={t.Mask.Splash.Title} subTitle={t.Mask.Splash.SubTitle} checked={!config.dontShowMaskSplashScreen}
          onChange={(on) => writeConfig({ dontShowMaskSplashScreen: !on })} />
        <SwitchRow title={t.Mask.Builtin.Title} subTitle={t.Mask.Builtin.SubTitle} checked={config.hideBuiltinMasks}
          onChange={(on) => writeConfig({ hideBuiltinMasks: on })} />
      </SettingsList>
      <SettingsList>
        <SwitchRow title={t.Prompt.Disable.Title} subTitle={t.Prompt.Disable.SubTitle} checked={config.disablePromptHint}
          onChange={(on) => writeConfig({ disablePromptHint: on })} />
        <SettingsRow title={t.Prompt.List} subTitle={t.Prompt.ListCount(builtinCount, ownCount)}>
          <ToolButton icon={<Icons.GridIcon />} text={t.Prompt.Edit} bordered onClick={props.onEditPrompts} />
        </SettingsRow>
      </SettingsList>
    </>
  );
}

function DangerList() {
  const t = strings.Settings.Danger;
  return (
    <SettingsList className={styles.danger}>
      <SettingsRow title={t.Reset.Title} subTitle={t.Reset.SubTitle}>
        <ToolButton text={t.Reset.Action} type="danger" bordered
          onClick={async () => {
            if (await askConfirm(t.Reset.Confirm)) useAppConfig.getState().reset();
          }} />
      </SettingsRow>
      <SettingsRow title={t.Clear.Title} subTitle={t.Clear.SubTitle}>
        <ToolButton text={t.Clear.Action} type="danger" bordered
          onClick={async () => {
            if (await askConfirm(t.Clear.Confirm)) await useChatStore.getState().clearAllData();
          }} />
      </SettingsRow>
    </SettingsList>
  );
}

export function Settings() {
  const navigate = useNavigate();
  const modelConfig = useAppConfig((s) => s.modelConfig);
  const [promptsOpen, setPromptsOpen] = useState(false);
  const t = strings.Settings;

  useEffect(() => {
    // The desktop build always edits its own provider settings.
    if (isAppBuild() && !useAccessStore.getState().useCustomConfig) {
      useAccessStore.getState().update((s) => void (s.useCustomConfig = true));
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || overlayOpen()) return;
      navigate(AppRoute.Home);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [navigate]);

  const updateModelConfig = (fn: (c: ModelSettings) => void) =>
    useAppConfig.getState().update((s) => fn(s.modelConfig));

  return (
    <div className={styles.screen}>
      <header className={styles.header}>
        <div className={styles.titles}>
          <h1 className={styles.title}>{t.Title}</h1>
          <div className={styles.subTitle}>{t.SubTitle}</div>
        </div>
        <ToolButton icon={<Icons.CloseIcon />} ariaLabel={strings.UI.Close} title={strings.UI.Close} bordered
          onClick={() => navigate(AppRoute.Home)} />
      </header>
      <div className={styles.body}>
        <AccountRow />
        <Section caption="通用">
          <GeneralList />
        </Section>
        <Section caption="数据同步">
          <SyncSection />
        </Section>
        <Section caption="伙伴与提示词">
          <MaskAndPromptLists onEditPrompts={() => setPromptsOpen(true)} />
        </Section>
        <Section caption="模型服务">
          <ProviderAccessList />
        </Section>
        <Section caption="模型参数">
          <SettingsList>
            <ModelConfigList modelConfig={modelConfig} updateConfig={updateModelConfig} />
          </SettingsList>
        </Section>
        <Section caption="语音">
          <RealtimeRows />
          <SpeechRows />
        </Section>
        <Section caption="危险操作">
          <DangerList />
        </Section>
      </div>
      {promptsOpen && (
        <Suspense fallback={null}>
          <PromptLibrary onClose={() => setPromptsOpen(false)} />
        </Suspense>
      )}
    </div>
  );
}

export default Settings;
