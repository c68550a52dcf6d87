// Update checking for the three builds: the installed desktop build updates
// itself through the host's signed updater, the portable build is pointed to
// the new executable, the Android build to the new package. The version
// source of the portable and Android builds is "/app-version.json" on the
// download server.

import { getModelClient } from "../client/api";
import { getBuildInfo, isAppBuild, UPDATE_ORIGIN } from "../foundation/build";
import { ProviderName, StoreName } from "../foundation/constants";
import { getHostBridge, getRuntimeInfo, hostFetch, type HostBridge, type UpdaterStatus } from "../foundation/host";
import { strings } from "../foundation/i18n";
import { makePersistedStore } from "../foundation/persist";
import { compareVersions, detectPlatform, guardedLocalStorage } from "../foundation/utils";
import { showToast } from "../store/hooks";

export { getRuntimeInfo };

// ---------------------------------------------------------------------------
// Addresses

const env = ((typeof import.meta !== "undefined" && import.meta.env) || {}) as Record<string, string | undefined>;
const stripSlash = (u: string) => u.replace(/\/+$/, "");

/** The download server: "/app-version.json" and the packages. */
export const DOWNLOAD_ORIGIN: string = stripSlash(env.VITE_DOWNLOAD_ORIGIN || UPDATE_ORIGIN);
/** The vendor website; its "/download" page is the last resort of every path. */
export const WEBSITE_ORIGIN: string = stripSlash(env.VITE_WEBSITE_ORIGIN || DOWNLOAD_ORIGIN);
export const MANIFEST_URL = DOWNLOAD_ORIGIN + "/app-version.json";
export const DOWNLOAD_PAGE_URL = WEBSITE_ORIGIN + "/download";
const BRAND_LOGO = "/favicon.ico";

export const STARTUP_CHECK_DELAY_MS = 3000;
export const ANDROID_PROMPT_KEY_PREFIX = "vrx-android-update-prompt:";
export const ANDROID_DISMISS_MS = 86_400_000;
const STATUS_TOAST_GAP_MS = 2000;
const REMOTE_LOOKUP_INTERVAL_MS = 7_200_000;
const USAGE_INTERVAL_MS = 60_000;

// ---------------------------------------------------------------------------
// Manifest

export interface AppVersionManifest {
  version?: string;
  windows?: { installerUrl?: string; portableUrl?: string; portable?: { url?: string } };
  portable?: { url?: string };
  portableUrl?: string;
  android?: { url?: string };
  androidUrl?: string;
  url?: string;
}

export const stripV = (v: string | undefined | null) => (v ?? "").trim().replace(/^v/i, "");

/** Only web addresses are opened: a manifest never makes the system open a local file or run a script. */
function isWebUrl(v: unknown): v is string {
  if (typeof v !== "string") return false;
  try {
    const u = new URL(v.trim());
    return u.protocol === "https:" || u.protocol === "http:";
  } catch {
    return false;
  }
}

const firstWebUrl = (...values: unknown[]) => values.find(isWebUrl)?.trim();

function manifestVersion(m: AppVersionManifest | undefined): string {
  return stripV(typeof m?.version === "string" ? m.version : "");
}

function buildVersion(): string {
  return stripV(getBuildInfo().version);
}

export function installerUrl(m: AppVersionManifest | undefined): string {
  const v = manifestVersion(m) || buildVersion();
  return firstWebUrl(m?.windows?.installerUrl) ?? `${DOWNLOAD_ORIGIN}/Veyra_${encodeURIComponent(v)}_x64_en-US.msi`;
}

export function portableUrl(m: AppVersionManifest | undefined): string {
  const v = manifestVersion(m) || buildVersion();
  return (
    firstWebUrl(m?.windows?.portableUrl, m?.windows?.portable?.url, m?.portable?.url, m?.portableUrl) ??
    `${DOWNLOAD_ORIGIN}/Veyra_${encodeURIComponent(v)}_portable.exe`
  );
}

export function androidUrl(m: AppVersionManifest | undefined): string {
  return firstWebUrl(m?.android?.url, m?.androidUrl, m?.url) ?? `${DOWNLOAD_ORIGIN}/Veyra.apk`;
}

/** The manifest, never from a cache: through the host inside the desktop window, the web fetch elsewhere. */
export async function fetchAppVersionManifest(): Promise<AppVersionManifest> {
  const res = await hostFetch(MANIFEST_URL, { method: "GET", cache: "no-store" } as Parameters<typeof hostFetch>[1]);
  if (!res.ok) throw new Error(`the download server answered ${res.status}`);
  const data = (await res.json()) as unknown;
  if (!data || typeof data !== "object" || Array.isArray(data)) throw new Error("the version manifest is not an object");
  return data as AppVersionManifest;
}

// ---------------------------------------------------------------------------
// Platform layers

export async function isPortableBuild(): Promise<boolean> {
  return (await getRuntimeInfo())?.is_portable === true;
}

/** What the update logic needs of the Android container; absent outside it. */
export interface AndroidContainer {
  /** The application version the container reports. */
  appVersion(): Promise<string>;
  /** Opens a URL outside the page (the system's browser or installer). */
  openExternal(url: string): void;
}

interface CapacitorLike {
  Plugins?: { App?: { getInfo?: () => Promise<{ version?: string }> } };
}

/** The container's own plugins, as it injects them into the page. */
function containerFromWindow(): AndroidContainer | undefined {
  if (typeof window === "undefined") return undefined;
  const cap = (window as unknown as { Capacitor?: CapacitorLike }).Capacitor;
  if (!cap) return undefined;
  return {
    async appVersion() {
      const getInfo = cap.Plugins?.App?.getInfo;
      if (!getInfo) throw new Error("the container reports no version");
      return (await getInfo()).version ?? "";
    },
    openExternal(url) {
      window.open(url, "_system");
      setTimeout(() => {
        window.location.href = url;
      }, 300);
    },
  };
}

let androidOverride: AndroidContainer | undefined;
/** Replaces the container layer (tests, other containers); `undefined` restores the default. */
export function setAndroidContainer(c: AndroidContainer | undefined): void {
  androidOverride = c;
}
function androidContainer(): AndroidContainer | undefined {
  return androidOverride ?? containerFromWindow();
}

async function openUrl(url: string): Promise<void> {
  const bridge = getHostBridge();
  if (bridge?.shell?.open) {
    await bridge.shell.open(url);
  } else if (typeof window !== "undefined") {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

function openDownloadPage(): void {
  openUrl(DOWNLOAD_PAGE_URL).catch((e) => console.error("[Update] cannot open the download page", e));
}

async function ask(
  bridge: HostBridge | undefined,
  text: string,
  options: { title: string; okLabel: string; cancelLabel: string },
): Promise<boolean> {
  if (bridge?.dialog?.confirm) return bridge.dialog.confirm(text, { ...options, type: "info" });
  return window.confirm(text);
}

// ---------------------------------------------------------------------------
// Android prompt memory

interface PromptMemory {
  action: "opened" | "dismissed";
  at: number;
}

const promptKey = (version: string) => ANDROID_PROMPT_KEY_PREFIX + stripV(version);

function readPromptMemory(version: string): PromptMemory | undefined {
  const key = promptKey(version);
  const raw = guardedLocalStorage.getItem(key);
  if (raw === null) return undefined;
  try {
    const m = JSON.parse(raw) as PromptMemory;
    if ((m?.action === "opened" || m?.action === "dismissed") && typeof m.at === "number") return m;
  } catch {
    // unreadable: forgotten below
  }
  guardedLocalStorage.removeItem(key);
  return undefined;
}

function rememberPrompt(version: string, action: PromptMemory["action"]): void {
  guardedLocalStorage.setItem(promptKey(version), JSON.stringify({ action, at: Date.now() }));
}

function promptDue(version: string): boolean {
  const m = readPromptMemory(version);
  if (!m) return true;
  if (m.action === "opened") return false;
  return Date.now() - m.at >= ANDROID_DISMISS_MS;
}

// ---------------------------------------------------------------------------
// The update entry and its paths

export async function promptPortableUpdate(manifest?: AppVersionManifest): Promise<boolean> {
  const m = manifest ?? (await fetchAppVersionManifest());
  const local = buildVersion();
  const remote = manifestVersion(m);
  if (!local || !remote || compareVersions(local, remote) >= 0) return false;
  const url = portableUrl(m);
  const text = [
    "发现便携版新版本 v" + remote + "。",
    "",
    "便携版不会自动复制到桌面，也不会自动替换旧文件。",
    "请下载新版后，把新版便携版复制到桌面或常用位置，并用它替换旧版。",
    "",
    "是否现在下载新版便携版？",
  ].join("\n");
  const yes = await ask(getHostBridge(), text, {
    title: "Veyra便携版更新",
    okLabel: "下载新版便携版",
    cancelLabel: "稍后再说",
  });
  if (yes) {
    await openUrl(url);
    showToast("已打开新版便携版下载。");
  }
  return yes;
}

/** The toast of an updater status, or undefined for statuses the user need not see. */
export function updaterStatusText(status: string): string | undefined {
  const s = status.toUpperCase();
  if (s.includes("PENDING") || s.includes("DOWNLOAD")) return "正在下载更新包，请勿关闭Veyra。";
  if (s.includes("DONE")) return "更新包已安装，正在准备重启Veyra。";
  if (s.includes("UPTODATE")) return "当前已经是最新版本。";
  if (s.includes("ERROR")) return "自动更新遇到问题，正在为您打开下载页。";
  return undefined;
}

export async function installDesktopUpdate(): Promise<void> {
  const bridge = getHostBridge();
  const updater = bridge?.updater;
  if (!updater) {
    showToast("未检测到桌面更新器，正在打开官网下载页。");
    openDownloadPage();
    return;
  }
  let unlisten: (() => void) | undefined;
  let lastStatusToast = -Infinity;
  try {
    unlisten = await updater.onUpdaterEvent?.((event: { status: UpdaterStatus | string }) => {
      const text = updaterStatusText(String(event?.status ?? ""));
      if (!text) return;
      const now = Date.now();
      if (now - lastStatusToast < STATUS_TOAST_GAP_MS) return;
      lastStatusToast = now;
      showToast(text, undefined, 5000);
    });
    showToast("正在下载并安装更新，请勿关闭Veyra。", undefined, 6000);
    await updater.installUpdate();
    showToast("更新安装完成，正在重启Veyra。", undefined, 6000);
    if (!bridge.process?.relaunch) throw new Error("the host cannot relaunch the application");
    await bridge.process.relaunch();
  } catch (e) {
    console.error("[Update Install Error]", e);
    showToast("自动更新没有完成，已为您打开下载页，请手动安装最新版。", { text: "打开下载页", onClick: openDownloadPage }, 10000);
    let target = DOWNLOAD_PAGE_URL;
    try {
      target = installerUrl(await fetchAppVersionManifest());
    } catch (err) {
      console.error("[Update] version manifest unavailable", err);
    }
    await openUrl(target).catch((err) => console.error("[Update] cannot open the installer", err));
  } finally {
    try {
      unlisten?.();
    } catch (e) {
      console.error("[Update] unsubscribing from updater events failed", e);
    }
  }
}

export async function runUpdate(): Promise<void> {
  try {
    if (detectPlatform() === "android") {
      const m = await fetchAppVersionManifest();
      const url = androidUrl(m);
      const remote = manifestVersion(m);
      if (remote) rememberPrompt(remote, "opened");
      const container = androidContainer();
      if (container) container.openExternal(url);
      else await openUrl(url);
      showToast("正在打开安卓版下载，请按系统提示安装更新。", undefined, 6000);
      return;
    }
    const updater = getHostBridge()?.updater;
    if (!updater) {
      showToast("正在打开官网下载页。");
      openDownloadPage();
      return;
    }
    if (await isPortableBuild()) {
      await promptPortableUpdate();
      return;
    }
    const result = await updater.checkUpdate();
    if (result?.shouldUpdate) await installDesktopUpdate();
    else showToast(strings.Settings.Update.IsLatest);
  } catch (e) {
    console.error("[Update Error]", e);
    showToast("更新检查失败，已为您打开官网下载页。", undefined, 6000);
    openDownloadPage();
  }
}

// ---------------------------------------------------------------------------
// Start-up checks

export async function portableStartupCheck(): Promise<void> {
  if (!getHostBridge()?.core?.invoke) return;
  try {
    if (await isPortableBuild()) await promptPortableUpdate();
  } catch (e) {
    console.error("[PortableUpdater] check skipped:", e);
  }
}

export async function installedStartupCheck(): Promise<void> {
  const bridge = getHostBridge();
  const updater = bridge?.updater;
  if (!updater) return;
  try {
    if (await isPortableBuild()) return;
    const result = await updater.checkUpdate();
    if (!result?.shouldUpdate || !result.manifest) return;
    const text = ("发现新版本 " + result.manifest.version + "，是否立即更新？\n\n" + (result.manifest.body ?? "")).trim();
    const yes = await ask(bridge, text, { title: "Veyra更新", okLabel: "立即更新", cancelLabel: "稍后再说" });
    if (yes) await installDesktopUpdate();
  } catch (e) {
    console.error("[Updater] check failed:", e);
    showToast("自动检查更新失败，可在设置中手动检查更新。", undefined, 6000);
  }
}

async function androidLocalVersion(): Promise<string> {
  try {
    const container = androidContainer();
    if (!container) throw new Error("no container");
    return stripV(await container.appVersion());
  } catch {
    const global = (window as unknown as { VEYRA_APP_VERSION?: unknown }).VEYRA_APP_VERSION;
    if (typeof global === "string" && global.trim()) return stripV(global);
    return buildVersion();
  }
}

export async function androidStartupCheck(): Promise<void> {
  if (detectPlatform() !== "android") return;
  try {
    const local = await androidLocalVersion();
    const remote = manifestVersion(await fetchAppVersionManifest());
    if (!local || !remote || compareVersions(local, remote) >= 0) return;
    if (!promptDue(remote)) return;
    if (window.confirm("发现新版本 v" + remote + "，是否立即前往下载更新？")) await runUpdate();
    else rememberPrompt(remote, "dismissed");
  } catch (e) {
    console.error("[AndroidUpdater] check skipped:", e);
  }
}

/** The three checks the shell runs 3000 ms after it mounts (`setStartupUpdateChecks`). */
export function updateStartupChecks() {
  return { portable: portableStartupCheck, installed: installedStartupCheck, android: androidStartupCheck };
}

// ---------------------------------------------------------------------------
// The update store

export interface UpdateState {
  versionType: "tag" | "date";
  lastUpdate: number;
  version: string;
  remoteVersion: string;
  used: number;
  subscription: number;
  lastUpdateUsage: number;
}

export const DEFAULT_UPDATE_STATE: UpdateState = {
  versionType: "tag",
  lastUpdate: 0,
  version: "unknown",
  remoteVersion: "",
  used: 0,
  subscription: 0,
  lastUpdateUsage: 0,
};

/** "date" builds have no commit-date source configured. */
async function remoteVersionFor(versionType: UpdateState["versionType"]): Promise<string> {
  if (versionType === "date") return "unknown";
  const v = manifestVersion(await fetchAppVersionManifest());
  return v ? "v" + v : "unknown";
}

async function notifyNewVersion(local: string, remote: string): Promise<void> {
  const notification = getHostBridge()?.notification;
  // An unknown remote version announces nothing (and starts no update).
  if (!notification || !isAppBuild() || remote === "unknown") return;
  if (!(await notification.isPermissionGranted())) return;
  if ((await notification.requestPermission()) !== "granted") return;
  const t = strings.Settings.Update;
  // A build newer than the published one (a pre-release, a local build) is not offered a downgrade.
  const latest = local === remote || compareVersions(local, remote) >= 0;
  await notification.sendNotification({
    title: "Veyra",
    body: latest ? t.IsLatest : t.FoundUpdate(remote),
    icon: BRAND_LOGO,
    sound: "Default",
  });
  if (!latest) await runUpdate();
}

export const useUpdateStore = makePersistedStore(
  { ...DEFAULT_UPDATE_STATE },
  (set, get) => ({
    formatVersion(v: string): string {
      if (get().versionType !== "date") return v;
      const d = new Date(Number(v));
      if (Number.isNaN(d.getTime())) return v;
      const pad = (n: number, w = 2) => String(n).padStart(w, "0");
      return pad(d.getUTCFullYear(), 4) + pad(d.getUTCMonth() + 1) + pad(d.getUTCDate());
    },

    async getLatestVersion(force = false): Promise<void> {
      const info = getBuildInfo();
      const versionType = get().versionType;
      const version = (versionType === "date" ? info.commitDate : info.version) ?? "unknown";
      set({ version });
      if (!force && Date.now() - get().lastUpdate <= REMOTE_LOOKUP_INTERVAL_MS) return;
      set({ lastUpdate: Date.now() });
      try {
        const remoteVersion = await remoteVersionFor(versionType);
        set({ remoteVersion });
        console.log("[Got Upstream] ", remoteVersion);
        await notifyNewVersion(version, remoteVersion);
      } catch (e) {
        console.error("[Fetch Upstream Commit Id]", e);
      }
    },

    async updateUsage(force = false): Promise<void> {
      if (!force && Date.now() - get().lastUpdateUsage < USAGE_INTERVAL_MS) return;
      set({ lastUpdateUsage: Date.now() });
      try {
        const usage = await getModelClient(ProviderName.OpenAI).llm.usage();
        if (usage) set({ used: usage.used, subscription: usage.total });
      } catch (e) {
        console.error((e as Error)?.message ?? e);
      }
    },
  }),
  { name: StoreName.Update, version: 1, namespaced: false },
);

// ---------------------------------------------------------------------------
// The settings screen's version row (`setUpdateChecker` in the composition root)

export function settingsUpdateChecker() {
  const shown = (v: string) => {
    const s = useUpdateStore.getState();
    const f = s.formatVersion(v);
    return f && f !== "unknown" ? f : undefined;
  };
  return {
    localVersion(): string {
      const s = useUpdateStore.getState();
      return shown(s.version) ?? getBuildInfo().version ?? "";
    },
    async checkLatest(force: boolean): Promise<string | undefined> {
      await useUpdateStore.getState().getLatestVersion(force);
      return shown(useUpdateStore.getState().remoteVersion);
    },
    goToUpdate(): void {
      void runUpdate();
    },
  };
}
