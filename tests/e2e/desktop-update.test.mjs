// The installed desktop program updates itself from our backend: version 2.16.11 (built to
// trust the test key of tools/sign-release/testing) starts under Xvfb, finds 2.16.12 in the
// backend's releases folder, the user accepts the native prompt, and the executable is
// replaced and relaunched as 2.16.12. A package signed by another key, a tampered package
// and an older release replace nothing; the user is told.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, appendFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startBackend, buildDir, repoRoot, resultsDir } from "./support.mjs";
import { startDesktopSession } from "./desktop/webdriver.mjs";
import { generateKeyPair, loadSecretKey, writeRelease } from "../../tools/sign-release/sign-release.mjs";

const OLD = path.join(buildDir, "bin", "veyra-update-test-2.16.11");
const NEW = path.join(buildDir, "bin", "veyra-update-test-2.16.12");
const TEST_KEY = path.join(repoRoot, "tools/sign-release/testing/test-key/veyra-update.key");
// The embedded app and the host both use the update origin they were built with.
const ORIGIN = "http://127.0.0.1:8787";
const PROMPT_TITLE = "Veyra更新";
const PLATFORM = `linux-${process.arch === "arm64" ? "aarch64" : "x86_64"}`;

let backend, work, releases;

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), "veyra-update-"));
  releases = path.join(work, "releases");
  mkdirSync(releases);
  backend = await startBackend(["--releases", releases], {}, { port: 8787 });
});

after(() => {
  backend?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** Publishes `version` (the package is the 2.16.12 program) into a fresh releases folder. */
function publish({ version = "2.16.12", secret = loadSecretKey(readFileSync(TEST_KEY, "utf8")) } = {}) {
  rmSync(releases, { recursive: true, force: true });
  mkdirSync(releases);
  const entry = writeRelease({
    secret,
    releasesDir: releases,
    version,
    baseUrl: `${ORIGIN}/releases`,
    notes: "修复若干问题",
    packages: [{ target: PLATFORM, file: NEW }],
  });
  return path.join(releases, path.basename(new URL(entry.platforms[PLATFORM].url).pathname));
}

/** Runs xdotool on the session's display; status and output. */
function xdotool(display, ...args) {
  const r = spawnSync("xdotool", args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8", timeout: 60000 });
  return { ok: r.status === 0, out: (r.stdout || "").trim() };
}

/** The start-up prompt's window, when it shows within `ms`. */
async function waitForPrompt(display, ms) {
  for (const end = Date.now() + ms; Date.now() < end; ) {
    const found = xdotool(display, "search", "--onlyvisible", "--name", PROMPT_TITLE);
    if (found.ok && found.out) return found.out.split("\n")[0];
    await new Promise((r) => setTimeout(r, 250));
  }
  return null;
}

/** The user answers the start-up prompt with Enter: its default button is "立即更新". */
async function acceptPrompt(s) {
  const prompt = await waitForPrompt(s.display, 30000);
  assert.ok(prompt, "the start-up check asks whether to update");
  assert.ok(xdotool(s.display, "windowfocus", prompt, "sleep", "0.3", "key", "Return").ok, "Enter on the prompt");
}

const pageText = (s) => s.executeScript(() => document.body.innerText).catch(() => "");

/**
 * Installs 2.16.11 in a fresh folder, starts it in a desktop session and hands the session,
 * the installed path and the display to `journey`.
 */
async function withInstalled(name, journey) {
  const installDir = mkdtempSync(path.join(work, "installed-"));
  const installed = path.join(installDir, "veyra");
  copyFileSync(OLD, installed);
  chmodSync(installed, 0o755);
  const s = await startDesktopSession({ binary: installed });
  try {
    await s.waitFor(() => s.executeScript(() => document.readyState === "complete"), 60000, "the page");
    await journey(s, installed);
  } catch (e) {
    await s.screenshot(path.join(resultsDir, `${name}-failed.png`)).catch(() => undefined);
    throw new Error(`${e.message}\n--- page ---\n${await pageText(s)}\n--- host ---\n${s.output()}`, { cause: e });
  } finally {
    await s.close();
  }
}

test("the installed program finds 2.16.12, the user accepts, and it is replaced and relaunched as 2.16.12", async () => {
  publish();
  const started = Date.now();
  await withInstalled("desktop-update", async (s, installed) => {
    assert.match(s.output(), /started Veyra 2\.16\.11/);
    await acceptPrompt(s);
    await s.waitFor(() => /started Veyra 2\.16\.12/.test(s.output()), 60000, "the relaunched 2.16.12");
    assert.match(s.output(), /\[Updater\] installed version 2\.16\.12/);
    assert.ok(readFileSync(installed).equals(readFileSync(NEW)), "the installed executable is the 2.16.12 package");
  });
  console.log(`[desktop-update] update journey: ${((Date.now() - started) / 1000).toFixed(1)} s`);
});

const refused = [
  {
    name: "a package signed by another key",
    setup: () => publish({ secret: loadSecretKey(generateKeyPair({ password: null }).secretKey) }),
    reason: /signed with another key/,
  },
  {
    name: "a tampered package",
    setup: () => appendFileSync(publish(), Buffer.from([0])),
    reason: /signature does not match/,
  },
];

for (const c of refused) {
  test(`${c.name} is refused, the user is told and nothing is replaced`, async () => {
    c.setup();
    await withInstalled("desktop-update-refused", async (s, installed) => {
      await acceptPrompt(s);
      await s.waitFor(
        async () => (await pageText(s)).includes("自动更新没有完成，已为您打开下载页，请手动安装最新版。"),
        60000,
        "the failure notice",
      );
      assert.match(s.output(), c.reason);
      assert.doesNotMatch(s.output(), /installed version|started Veyra 2\.16\.12/);
      assert.ok(readFileSync(installed).equals(readFileSync(OLD)), "the installed executable is unchanged");
    });
  });
}

test("an older release is not offered and replaces nothing", async () => {
  publish({ version: "2.16.10" });
  await withInstalled("desktop-update-older", async (s, installed) => {
    // The start-up check (3 s after the page starts) finds nothing newer: no prompt.
    assert.equal(await waitForPrompt(s.display, 8000), null, "no update prompt");
    const check = await s.executeAsyncScript(() => window.__VEYRA_HOST__.updater.checkUpdate());
    assert.equal(check.shouldUpdate, false);
    await assert.rejects(
      s.executeAsyncScript(() => window.__VEYRA_HOST__.updater.installUpdate()),
      /no newer version is available/,
    );
    assert.ok(readFileSync(installed).equals(readFileSync(OLD)), "the installed executable is unchanged");
  });
});
