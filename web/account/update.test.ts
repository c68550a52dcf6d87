// Update checks against a real download server on loopback and a simulated
// desktop host (stream_fetch performed with this process's fetch).
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { get as idbGet } from "idb-keyval";
import { simulatedHost, installHost } from "../client/testing/hostSim";
import { resetBuildInfoCache } from "../foundation/build";
import type { HostBridge, UpdaterStatus } from "../foundation/host";
import { strings } from "../foundation/i18n";
import { flushPersistWrites } from "../foundation/persist";
import { compareVersions, resetPlatformCache } from "../foundation/utils";
import { setToastPresenter } from "../store/hooks";

type UpdateModule = typeof import("./update");

let server: Server;
let origin = "";
let manifest: unknown = {};
let manifestStatus = 200;
let manifestRequests = 0;
let mod: UpdateModule;

const toasts: Array<{ text: string; action?: { text: string; onClick: () => void }; ms?: number }> = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    if (req.url === "/app-version.json") {
      manifestRequests++;
      res.writeHead(manifestStatus, { "content-type": "application/json", "access-control-allow-origin": "*" });
      res.end(JSON.stringify(manifest));
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  vi.stubEnv("VITE_DOWNLOAD_ORIGIN", origin);
  vi.stubEnv("VITE_WEBSITE_ORIGIN", "https://www.veyra.test");
  mod = await import("./update");
});

afterAll(async () => {
  vi.unstubAllEnvs();
  await new Promise((r) => server.close(r));
});

function setBuildVersion(version: string, extra: Record<string, unknown> = {}) {
  document.head.querySelector("meta[name='config']")?.remove();
  const meta = document.createElement("meta");
  meta.name = "config";
  meta.content = JSON.stringify({ version, ...extra });
  document.head.appendChild(meta);
  resetBuildInfoCache();
}

let opened: string[];
let confirms: Array<{ text: string; options?: unknown }>;
let errors: unknown[][];

beforeEach(() => {
  manifest = { version: "v2.16.12" };
  manifestStatus = 200;
  manifestRequests = 0;
  toasts.length = 0;
  opened = [];
  confirms = [];
  localStorage.clear();
  setToastPresenter((text, action, ms) => toasts.push({ text, action, ms }));
  setBuildVersion("v2.16.11");
  installHost(undefined);
  resetPlatformCache();
  mod.setAndroidContainer(undefined);
  delete (window as { Capacitor?: unknown }).Capacitor;
  vi.spyOn(window, "open").mockImplementation((url) => {
    opened.push(String(url));
    return null;
  });
  vi.spyOn(window, "confirm").mockImplementation((text) => {
    confirms.push({ text: String(text) });
    return false;
  });
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...args) => void errors.push(args));
  vi.spyOn(console, "log").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  setToastPresenter(undefined);
});

interface FakeHostOptions {
  portable?: boolean;
  runtimeFails?: boolean;
  confirm?: boolean;
  check?: () => Promise<{ shouldUpdate: boolean; manifest?: { version: string; body?: string } }>;
  install?: (emit: (status: UpdaterStatus) => void) => Promise<void>;
  withUpdater?: boolean;
}

/** A desktop host whose stream_fetch really fetches; updater, dialogs and shell recorded. */
function fakeHost(o: FakeHostOptions = {}) {
  const sim = simulatedHost();
  const calls = { check: 0, install: 0, relaunch: 0, unlisten: 0 };
  let statusHandler: ((e: { status: UpdaterStatus }) => void) | undefined;
  const bridge: HostBridge = {
    core: {
      invoke: (async (cmd: string, args?: Record<string, unknown>) => {
        if (cmd === "get_runtime_info") {
          if (o.runtimeFails) throw new Error("command failed");
          return { exe_path: "C:/Veyra/veyra.exe", exe_name: "veyra.exe", is_portable: !!o.portable };
        }
        return sim.core.invoke(cmd, args);
      }) as HostBridge["core"]["invoke"],
    },
    event: sim.event,
    dialog: {
      save: async () => null,
      confirm: async (text, options) => {
        confirms.push({ text, options });
        return o.confirm ?? false;
      },
    },
    shell: {
      open: async (url) => void opened.push(url),
    },
    process: {
      relaunch: async () => void calls.relaunch++,
    },
  };
  if (o.withUpdater !== false) {
    bridge.updater = {
      checkUpdate: async () => {
        calls.check++;
        return (o.check ?? (async () => ({ shouldUpdate: true, manifest: { version: "2.16.12", body: "修复若干问题\n" } })))();
      },
      installUpdate: async () => {
        calls.install++;
        await o.install?.((status) => statusHandler?.({ status }));
      },
      onUpdaterEvent: async (handler) => {
        statusHandler = handler;
        return () => void calls.unlisten++;
      },
    };
  }
  installHost(bridge);
  resetPlatformCache();
  return calls;
}

const PORTABLE_TEXT = [
  "发现便携版新版本 v2.16.12。",
  "",
  "便携版不会自动复制到桌面，也不会自动替换旧文件。",
  "请下载新版后，把新版便携版复制到桌面或常用位置，并用它替换旧版。",
  "",
  "是否现在下载新版便携版？",
].join("\n");

test.each([
  ["2.16.11", "2.16.11-beta", 1, "a pre-release of the same version is older"],
  ["2.16.11", "2.16.12", -1, "the next patch is newer"],
  ["2.16.9", "2.16.11", -1, "numbers compare as numbers"],
  ["v2.16.11", "v2.16.11", 0, "the same version"],
])("compareVersions(%s, %s) = %i: %s", (a, b, sign) => {
  expect(Math.sign(compareVersions(a, b))).toBe(sign);
});

describe("portable build", () => {
  test.each([
    ["v2.16.12", true],
    ["v2.16.11", false],
    ["2.16.11-beta", false],
    [undefined, false],
  ])("at start-up with manifest version %s the prompt shows: %s", async (version, shown) => {
    manifest = { version };
    const calls = fakeHost({ portable: true, confirm: true });
    await mod.updateStartupChecks().portable();
    await mod.updateStartupChecks().installed();
    expect(calls.check).toBe(0); // never the self-updater
    if (!shown) {
      expect(confirms).toEqual([]);
      expect(opened).toEqual([]);
      return;
    }
    expect(confirms).toEqual([
      {
        text: PORTABLE_TEXT,
        options: { title: "Veyra便携版更新", type: "info", okLabel: "下载新版便携版", cancelLabel: "稍后再说" },
      },
    ]);
    expect(opened).toEqual([`${origin}/Veyra_2.16.12_portable.exe`]);
    expect(toasts.map((t) => t.text)).toEqual(["已打开新版便携版下载。"]);
  });

  test("the settings button only offers the portable download; declining opens nothing", async () => {
    const calls = fakeHost({ portable: true, confirm: false });
    await mod.runUpdate();
    expect(calls.check).toBe(0);
    expect(calls.install).toBe(0);
    expect(confirms).toHaveLength(1);
    expect(opened).toEqual([]);
    expect(toasts).toEqual([]);
  });

  test("a failing manifest fetch is logged and shows nothing", async () => {
    manifestStatus = 500;
    fakeHost({ portable: true, confirm: true });
    await mod.portableStartupCheck();
    expect(errors.some((e) => e[0] === "[PortableUpdater] check skipped:")).toBe(true);
    expect(confirms).toEqual([]);
    expect(toasts).toEqual([]);
  });

  test.each([
    [{ windows: { portableUrl: "https://a/1.exe", portable: { url: "https://a/2.exe" } } }, "https://a/1.exe"],
    [{ windows: { portable: { url: "https://a/2.exe" } }, portable: { url: "https://a/3.exe" } }, "https://a/2.exe"],
    [{ portable: { url: "https://a/3.exe" }, portableUrl: "https://a/4.exe" }, "https://a/3.exe"],
    [{ portableUrl: "https://a/4.exe" }, "https://a/4.exe"],
    [{ windows: { portableUrl: "file:///C:/Windows/System32/cmd.exe" }, portableUrl: "https://a/4.exe" }, "https://a/4.exe"],
    [{ portableUrl: "javascript:alert(1)" }, "DEFAULT"],
    [{}, "DEFAULT"],
  ])("download address from %j", (fields, expected) => {
    const url = mod.portableUrl({ version: "v2.16.12", ...fields });
    expect(url).toBe(expected === "DEFAULT" ? `${origin}/Veyra_2.16.12_portable.exe` : expected);
  });
});

describe("installed desktop build", () => {
  test("start-up check asks, installs, relaunches and stops listening", async () => {
    const calls = fakeHost({ confirm: true });
    await mod.updateStartupChecks().installed();
    expect(confirms).toEqual([
      {
        text: "发现新版本 2.16.12，是否立即更新？\n\n修复若干问题",
        options: { title: "Veyra更新", type: "info", okLabel: "立即更新", cancelLabel: "稍后再说" },
      },
    ]);
    expect(calls).toEqual({ check: 1, install: 1, relaunch: 1, unlisten: 1 });
    expect(toasts.map((t) => [t.text, t.ms])).toEqual([
      ["正在下载并安装更新，请勿关闭Veyra。", 6000],
      ["更新安装完成，正在重启Veyra。", 6000],
    ]);
  });

  test.each([
    ["no update due", async () => ({ shouldUpdate: false })],
    ["no manifest", async () => ({ shouldUpdate: true })],
  ])("start-up check with %s asks nothing", async (_name, check) => {
    const calls = fakeHost({ confirm: true, check });
    await mod.installedStartupCheck();
    expect(confirms).toEqual([]);
    expect(calls.install).toBe(0);
  });

  test("a failed check is logged and toasted for 6000 ms", async () => {
    fakeHost({
      check: async () => {
        throw new Error("the update server answered 500");
      },
    });
    await mod.installedStartupCheck();
    expect(errors.some((e) => e[0] === "[Updater] check failed:")).toBe(true);
    expect(toasts).toEqual([{ text: "自动检查更新失败，可在设置中手动检查更新。", action: undefined, ms: 6000 }]);
  });

  test("two status events within 2000 ms show only the first", async () => {
    fakeHost({
      install: async (emit) => {
        emit("PENDING");
        emit("DOWNLOADED");
        emit("DONE");
      },
    });
    await mod.installDesktopUpdate();
    const statusToasts = toasts.filter((t) => t.ms === 5000).map((t) => t.text);
    expect(statusToasts).toEqual(["正在下载更新包，请勿关闭Veyra。"]);
  });

  test.each([
    ["PENDING", "正在下载更新包，请勿关闭Veyra。"],
    ["downloaded", "正在下载更新包，请勿关闭Veyra。"],
    ["DONE", "更新包已安装，正在准备重启Veyra。"],
    ["UPTODATE", "当前已经是最新版本。"],
    ["ERROR", "自动更新遇到问题，正在为您打开下载页。"],
    ["CHECKING", undefined],
  ])("status %s reads %s", (status, text) => {
    expect(mod.updaterStatusText(status)).toBe(text);
  });

  test.each([
    ["the manifest's installer", { version: "2.16.12", windows: { installerUrl: "https://cdn.test/setup.msi" } }, 200, "https://cdn.test/setup.msi"],
    ["the default installer", { version: "v2.16.12" }, 200, "ORIGIN/Veyra_2.16.12_x64_en-US.msi"],
    ["the default installer instead of a local file", { version: "2.16.12", windows: { installerUrl: "file:///tmp/x.msi" } }, 200, "ORIGIN/Veyra_2.16.12_x64_en-US.msi"],
    ["the download page without a manifest", {}, 503, "https://www.veyra.test/download"],
  ])("a failed install opens %s", async (_name, m, status, expected) => {
    manifest = m;
    manifestStatus = status;
    const calls = fakeHost({
      install: async (emit) => {
        emit("ERROR");
        throw new Error("the update signature does not match the package");
      },
    });
    await mod.installDesktopUpdate();
    expect(errors.some((e) => e[0] === "[Update Install Error]")).toBe(true);
    const failure = toasts.find((t) => t.ms === 10000)!;
    expect(failure.text).toBe("自动更新没有完成，已为您打开下载页，请手动安装最新版。");
    expect(failure.action?.text).toBe("打开下载页");
    expect(opened).toEqual([expected.replace("ORIGIN", origin)]);
    expect(calls.relaunch).toBe(0);
    expect(calls.unlisten).toBe(1);
    failure.action!.onClick();
    await vi.waitFor(() => expect(opened).toContain("https://www.veyra.test/download"));
  });

  test.each([
    ["already the newest", async () => ({ shouldUpdate: false }), [strings.Settings.Update.IsLatest], 0],
    ["update due", async () => ({ shouldUpdate: true, manifest: { version: "2.16.12" } }), ["正在下载并安装更新，请勿关闭Veyra。", "更新安装完成，正在重启Veyra。"], 1],
  ])("the settings button when %s", async (_name, check, texts, installs) => {
    const calls = fakeHost({ check });
    await mod.runUpdate();
    expect(toasts.map((t) => t.text)).toEqual(texts);
    expect(calls.install).toBe(installs);
  });

  test("the settings button falls back to the download page when the check fails", async () => {
    fakeHost({
      check: async () => {
        throw new Error("offline");
      },
    });
    await mod.runUpdate();
    expect(errors.some((e) => e[0] === "[Update Error]")).toBe(true);
    expect(toasts).toEqual([{ text: "更新检查失败，已为您打开官网下载页。", action: undefined, ms: 6000 }]);
    await vi.waitFor(() => expect(opened).toEqual(["https://www.veyra.test/download"]));
  });
});

describe("plain browser", () => {
  test("the settings button opens the download page; start-up checks do nothing", async () => {
    const checks = mod.updateStartupChecks();
    await checks.portable();
    await checks.installed();
    await checks.android();
    expect(manifestRequests).toBe(0);
    await mod.runUpdate();
    expect(toasts.map((t) => t.text)).toEqual(["正在打开官网下载页。"]);
    expect(opened).toEqual(["https://www.veyra.test/download"]);
  });
});

describe("Android", () => {
  const HOUR = 3_600_000;
  let containerOpened: string[];

  function android(version: string | Error = "2.16.11") {
    (window as { Capacitor?: unknown }).Capacitor = { isNativePlatform: () => true };
    resetPlatformCache();
    containerOpened = [];
    mod.setAndroidContainer({
      appVersion: async () => {
        if (version instanceof Error) throw version;
        return version;
      },
      openExternal: (url) => void containerOpened.push(url),
    });
  }

  const key = "vrx-android-update-prompt:2.16.12";

  test.each([
    ["no entry", undefined, true],
    ["dismissed 23 hours ago", { action: "dismissed", at: Date.now() - 23 * HOUR }, false],
    ["dismissed 25 hours ago", { action: "dismissed", at: Date.now() - 25 * HOUR }, true],
    ["opened a week ago", { action: "opened", at: Date.now() - 168 * HOUR }, false],
    ["an unreadable entry", "{not json", true],
  ])("with %s the prompt shows: %s", async (_name, stored, shown) => {
    android();
    if (stored !== undefined) localStorage.setItem(key, typeof stored === "string" ? stored : JSON.stringify(stored));
    await mod.updateStartupChecks().android();
    expect(confirms.map((c) => c.text)).toEqual(shown ? ["发现新版本 v2.16.12，是否立即前往下载更新？"] : []);
    if (stored === "{not json") expect(JSON.parse(localStorage.getItem(key)!).action).toBe("dismissed");
  });

  test("declining remembers the version; a newer version prompts again", async () => {
    android();
    await mod.androidStartupCheck();
    const memory = JSON.parse(localStorage.getItem(key)!);
    expect(memory.action).toBe("dismissed");
    expect(Math.abs(memory.at - Date.now())).toBeLessThan(5000);
    await mod.androidStartupCheck();
    expect(confirms).toHaveLength(1);
    manifest = { version: "2.16.13" };
    await mod.androidStartupCheck();
    expect(confirms.map((c) => c.text)).toEqual([
      "发现新版本 v2.16.12，是否立即前往下载更新？",
      "发现新版本 v2.16.13，是否立即前往下载更新？",
    ]);
  });

  test("accepting opens the package, remembers 'opened' and never asks again for it", async () => {
    android();
    manifest = { version: "v2.16.12", android: { url: "https://cdn.test/veyra-2.16.12.apk" }, url: "https://cdn.test/x" };
    vi.mocked(window.confirm).mockImplementation((text) => {
      confirms.push({ text: String(text) });
      return true;
    });
    await mod.androidStartupCheck();
    expect(containerOpened).toEqual(["https://cdn.test/veyra-2.16.12.apk"]);
    expect(toasts).toEqual([{ text: "正在打开安卓版下载，请按系统提示安装更新。", action: undefined, ms: 6000 }]);
    expect(JSON.parse(localStorage.getItem(key)!).action).toBe("opened");
    await mod.androidStartupCheck();
    expect(confirms).toHaveLength(1);
  });

  test.each([
    ["the container's version", "2.16.12", undefined, 0],
    ["the page's global version when the container fails", new Error("no plugin"), "v2.16.12", 0],
    ["the build version when nothing else answers", new Error("no plugin"), undefined, 1],
  ])("local version from %s", async (_name, containerVersion, globalVersion, prompts) => {
    android(containerVersion);
    (window as { VEYRA_APP_VERSION?: string }).VEYRA_APP_VERSION = globalVersion;
    await mod.androidStartupCheck();
    expect(confirms).toHaveLength(prompts);
    delete (window as { VEYRA_APP_VERSION?: string }).VEYRA_APP_VERSION;
  });

  test("a failing manifest is logged and asks nothing", async () => {
    android();
    manifestStatus = 404;
    await mod.androidStartupCheck();
    expect(errors.some((e) => e[0] === "[AndroidUpdater] check skipped:")).toBe(true);
    expect(confirms).toEqual([]);
  });

  test.each([
    [{ android: { url: "https://a/1.apk" }, androidUrl: "https://a/2.apk", url: "https://a/3.apk" }, "https://a/1.apk"],
    [{ androidUrl: "https://a/2.apk", url: "https://a/3.apk" }, "https://a/2.apk"],
    [{ url: "https://a/3.apk" }, "https://a/3.apk"],
    [{ android: { url: "content://x/evil.apk" }, url: "https://a/3.apk" }, "https://a/3.apk"],
    [{}, "DEFAULT"],
  ])("package address from %j", (fields, expected) => {
    expect(mod.androidUrl(fields)).toBe(expected === "DEFAULT" ? `${origin}/Veyra.apk` : expected);
  });
});

describe("update store", () => {
  beforeEach(() => {
    mod.useUpdateStore.setState({ ...mod.DEFAULT_UPDATE_STATE });
  });

  test("looks up once within two hours, always when forced; kept under its own name", async () => {
    const s = () => mod.useUpdateStore.getState();
    await s().getLatestVersion();
    await s().getLatestVersion();
    expect(manifestRequests).toBe(1);
    expect(s().version).toBe("v2.16.11");
    expect(s().remoteVersion).toBe("v2.16.12");
    await s().getLatestVersion(true);
    expect(manifestRequests).toBe(2);
    await flushPersistWrites();
    const stored = await idbGet("chat-update");
    const envelope = typeof stored === "string" ? JSON.parse(stored) : stored;
    expect(envelope).toMatchObject({ version: 1, state: { remoteVersion: "v2.16.12" } });
  });

  test("a failed lookup keeps the previous remote version", async () => {
    mod.useUpdateStore.setState({ remoteVersion: "v2.16.10" });
    manifestStatus = 500;
    await mod.useUpdateStore.getState().getLatestVersion(true);
    expect(mod.useUpdateStore.getState().remoteVersion).toBe("v2.16.10");
    expect(errors.some((e) => e[0] === "[Fetch Upstream Commit Id]")).toBe(true);
  });

  test.each([
    ["tag", "v2.16.11", "v2.16.11"],
    ["date", String(Date.UTC(2026, 0, 5, 23, 30)), "20260105"],
  ] as const)("formatVersion with versionType %s", (versionType, v, shown) => {
    mod.useUpdateStore.setState({ versionType });
    expect(mod.useUpdateStore.getState().formatVersion(v)).toBe(shown);
  });

  test("the settings row sees local and remote versions and a newer one", async () => {
    const checker = mod.settingsUpdateChecker();
    expect(checker.localVersion()).toBe("v2.16.11");
    const remote = await checker.checkLatest(true);
    expect(remote).toBe("v2.16.12");
    expect(compareVersions(checker.localVersion(), remote!)).toBe(-1);
    manifest = {};
    expect(await checker.checkLatest(true)).toBeUndefined();
  });

  test.each([
    ["v2.16.11", { version: "2.16.12" }, (t: typeof strings.Settings.Update) => t.FoundUpdate("v2.16.12"), 1],
    ["v2.16.12", { version: "2.16.12" }, (t: typeof strings.Settings.Update) => t.IsLatest, 0],
    ["v2.16.13", { version: "2.16.12" }, (t: typeof strings.Settings.Update) => t.IsLatest, 0],
    ["v2.16.11", {}, undefined, 0],
  ])("inside the app, build %s and manifest %j: notification and update checks", async (local, m, body, checks) => {
    setBuildVersion(local, { isApp: true });
    manifest = m;
    const calls = fakeHost({ check: async () => ({ shouldUpdate: false }) });
    const sent: unknown[] = [];
    window.__VEYRA_HOST__!.notification = {
      isPermissionGranted: async () => true,
      requestPermission: async () => "granted",
      sendNotification: (o) => void sent.push(o),
    };
    await mod.useUpdateStore.getState().getLatestVersion(true);
    expect(sent).toEqual(body ? [{ title: "Veyra", body: body(strings.Settings.Update), icon: "/favicon.ico", sound: "Default" }] : []);
    expect(calls.check).toBe(checks);
  });
});
