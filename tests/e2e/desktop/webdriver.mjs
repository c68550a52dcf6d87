// Journeys in the real desktop window: our host (window, bridge, app scheme)
// driven by WebKitWebDriver (Debian package webkit2gtk-driver) over plain
// WebDriver HTTP.
//
//   import { withDesktopSession } from "./desktop/webdriver.mjs";
//   await withDesktopSession({ buildDir }, async (s) => {        // embedded app (veyra://localhost)
//     // or { buildDir, devUrl: "http://127.0.0.1:5173/" }       // a development server instead
//     await s.waitFor(() => s.executeScript(() => document.readyState === "complete"));
//     const button = await s.findByText("Sign in");             // or s.findByCss("button[type=submit]")
//     await s.click(button);
//     await s.type(await s.findByCss("input"), "hello");
//     const info = await s.executeAsyncScript(() => window.__VEYRA_HOST__.core.invoke("get_runtime_info"));
//     await s.screenshot(path.join(resultsDir, "my-journey.png"));   // then look at it
//   });
// withDesktopSession always ends the session, the host, the driver, Xvfb and
// D-Bus and removes the temporary HOME; a failure carries the host's output.
// startDesktopSession(options) gives the same session to close() yourself.
//
// A display: an existing DISPLAY is used; without one a private Xvfb starts.
// Every session gets a private HOME (XDG folders) and a private session bus.
// The host runs with VEYRA_AUTOMATION=1 (its test switch); `env` adds more.
// executeScript/executeAsyncScript take a function (arguments follow it) or
// a script text; executeAsyncScript awaits what the function returns.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, readdirSync, readFileSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function which(program) {
  const r = spawnSync("sh", ["-c", `command -v ${program}`], { encoding: "utf8" });
  return r.status === 0 ? r.stdout.trim() : null;
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

// A child whose output is kept for error messages.
function start(program, args, options = {}) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe", ...(options.extra || [])], env: options.env });
  child.log = "";
  child.stdout.on("data", (d) => (child.log += d));
  child.stderr.on("data", (d) => (child.log += d));
  child.on("error", (e) => (child.log += `\n${e}`));
  return child;
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  if (await Promise.race([gone.then(() => true), sleep(5000).then(() => false)])) return;
  child.kill("SIGKILL");
  await gone;
}

// Reads one line from a child's extra pipe (Xvfb -displayfd, dbus-daemon --print-address).
function firstLine(stream, what, child, timeout = 20000) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start:\n${child.log}`)), timeout);
    stream.on("data", (d) => {
      text += d;
      const nl = text.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, nl).trim());
      }
    });
    child.once("exit", () => {
      clearTimeout(timer);
      reject(new Error(`${what} ended early:\n${child.log}`));
    });
  });
}

// Processes whose environment holds the marker (the host and its web processes).
function processesWith(marker) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`).includes(Buffer.from(marker + "\0"))) out.push(Number(name));
    } catch {}
  }
  return out;
}

async function endProcessesWith(marker) {
  for (const signal of ["SIGTERM", "SIGKILL"]) {
    const pids = processesWith(marker);
    if (pids.length === 0) return;
    for (const pid of pids) {
      try { process.kill(pid, signal); } catch {}
    }
    for (let i = 0; i < 50 && processesWith(marker).length > 0; i++) await sleep(100);
  }
}

/**
 * Starts WebKitWebDriver and a session on our host.
 * @param {{buildDir: string, binary?: string, devUrl?: string, env?: Record<string,string>, timeoutMs?: number}} options
 */
export async function startDesktopSession({ buildDir, binary, devUrl, env = {}, timeoutMs = 120000 } = {}) {
  const driverBin = which("WebKitWebDriver");
  if (!driverBin)
    throw new Error("WebKitWebDriver is not installed: install the Debian package webkit2gtk-driver (scripts/setup.sh does)");
  const hostBin = binary || path.join(buildDir || "build", "bin", "veyra");
  if (!existsSync(hostBin)) throw new Error(`the desktop host is not built: ${hostBin}`);

  const home = mkdtempSync(path.join(tmpdir(), "veyra-desktop-"));
  const children = [];
  const cleanup = async () => {
    for (const c of children.reverse()) await stop(c);
    await endProcessesWith(`XDG_CONFIG_HOME=${home}/config`);
    rmSync(home, { recursive: true, force: true });
  };
  try {
    let display = process.env.DISPLAY;
    if (!display) {
      if (!which("Xvfb")) throw new Error("no DISPLAY and no Xvfb: install the Debian package xvfb");
      const xvfb = start("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
        extra: ["pipe"],
      });
      children.push(xvfb);
      display = ":" + (await firstLine(xvfb.stdio[3], "Xvfb", xvfb));
    }
    let bus = "";
    if (which("dbus-daemon")) {
      const dbus = start("dbus-daemon", ["--session", "--nofork", "--print-address=3"], { extra: ["pipe"] });
      children.push(dbus);
      bus = await firstLine(dbus.stdio[3], "dbus-daemon", dbus);
    }
    const hostEnv = {
      ...process.env,
      DISPLAY: display,
      HOME: home,
      XDG_CONFIG_HOME: `${home}/config`,
      XDG_DATA_HOME: `${home}/data`,
      XDG_CACHE_HOME: `${home}/cache`,
      XDG_RUNTIME_DIR: home,
      DBUS_SESSION_BUS_ADDRESS: bus,
      LIBGL_ALWAYS_SOFTWARE: "1",
      VEYRA_AUTOMATION: "1",
      VEYRA_DEV_URL: devUrl || "",
      ...env,
    };
    // Screenshots through the driver need the accelerated compositing path.
    if (!("WEBKIT_DISABLE_COMPOSITING_MODE" in env)) delete hostEnv.WEBKIT_DISABLE_COMPOSITING_MODE;
    const port = await freePort();
    const driver = start(driverBin, [`--port=${port}`], { env: hostEnv });
    children.push(driver);
    const base = `http://127.0.0.1:${port}`;

    async function request(method, route, body) {
      const r = await fetch(base + route, {
        method,
        headers: body === undefined ? {} : { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
      const text = await r.text();
      let json;
      try {
        json = JSON.parse(text);
      } catch {
        throw new Error(`WebDriver ${method} ${route}: HTTP ${r.status} ${text}`);
      }
      if (!r.ok || (json.value && json.value.error))
        throw new Error(`WebDriver ${method} ${route}: ${json.value?.error}: ${json.value?.message}`);
      return json.value;
    }

    const ready = Date.now() + 20000;
    for (;;) {
      try {
        if ((await request("GET", "/status"))?.ready !== undefined) break;
      } catch {}
      if (driver.exitCode !== null || Date.now() > ready) throw new Error(`WebKitWebDriver did not start:\n${driver.log}`);
      await sleep(100);
    }
    const created = await request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: path.resolve(hostBin), args: [] } } },
    }).catch((e) => {
      throw new Error(`${e.message}\n${driver.log}`);
    });
    const s = `/session/${created.sessionId}`;
    const asScript = (fn) => (typeof fn === "function" ? `return (${fn}).apply(null, arguments);` : fn);
    let closed = false;

    const session = {
      id: created.sessionId,
      capabilities: created.capabilities,
      /** The X display the host window is on (for native dialogs the page cannot reach). */
      display,
      /** Output of the driver and the host (its log lines). */
      output: () => driver.log,
      url: () => request("GET", `${s}/url`),
      title: () => request("GET", `${s}/title`),
      navigate: (url) => request("POST", `${s}/url`, { url }),
      findByCss: (selector) => request("POST", `${s}/element`, { using: "css selector", value: selector }),
      findAllByCss: (selector) => request("POST", `${s}/elements`, { using: "css selector", value: selector }),
      /** The innermost element whose own text contains `text`. */
      findByText: (text) =>
        request("POST", `${s}/element`, {
          using: "xpath",
          value: `//*[text()[contains(normalize-space(.), ${xpathString(text)})]]`,
        }),
      click: (element) => request("POST", `${s}/element/${element[ELEMENT]}/click`, {}),
      type: (element, text) => request("POST", `${s}/element/${element[ELEMENT]}/value`, { text: String(text) }),
      text: (element) => request("GET", `${s}/element/${element[ELEMENT]}/text`),
      executeScript: (fn, ...args) => request("POST", `${s}/execute/sync`, { script: asScript(fn), args }),
      async executeAsyncScript(fn, ...args) {
        const script =
          typeof fn === "function"
            ? `const done = arguments[arguments.length - 1];
               Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
                 .then((value) => done({ value }), (e) => done({ error: String(e && e.message ? e.message : e) }));`
            : fn;
        const r = await request("POST", `${s}/execute/async`, { script, args });
        if (typeof fn !== "function") return r;
        if (r && "error" in r) throw new Error(`page script failed: ${r.error}`);
        return r?.value;
      },
      setTimeouts: (t) => request("POST", `${s}/timeouts`, t),
      /** A PNG of the window's page once it has drawn its current state (two animation frames). */
      async screenshot(file) {
        await session.executeAsyncScript(() => new Promise((resolve) => {
          setTimeout(resolve, 5000);
          requestAnimationFrame(() => requestAnimationFrame(resolve));
        }));
        const png = Buffer.from(await request("GET", `${s}/screenshot`), "base64");
        if (file) writeFileSync(file, png);
        return png;
      },
      /** Polls fn (sync or async) until it returns a truthy value, which is returned. */
      async waitFor(fn, timeout = 30000, what = "the condition") {
        const until = Date.now() + timeout;
        let last;
        for (;;) {
          try {
            const v = await fn();
            if (v) return v;
          } catch (e) {
            last = e;
          }
          if (Date.now() > until) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
          await sleep(100);
        }
      },
      async close() {
        if (closed) return;
        closed = true;
        try {
          await request("DELETE", s);
        } catch {}
        await cleanup();
      },
    };
    return session;
  } catch (e) {
    await cleanup();
    throw e;
  }
}

/**
 * Runs fn(session) in a fresh session and always cleans up; a failure carries
 * the driver's and the host's output.
 */
export async function withDesktopSession(options, fn) {
  const session = await startDesktopSession(options);
  try {
    return await fn(session);
  } catch (e) {
    throw new Error(`${e?.message ?? e}\n--- driver and host output ---\n${session.output()}`, { cause: e });
  } finally {
    await session.close();
  }
}

function xpathString(text) {
  const t = String(text);
  if (!t.includes('"')) return `"${t}"`;
  if (!t.includes("'")) return `'${t}'`;
  return `concat(${t.split('"').map((p) => `"${p}"`).join(`, '"', `)})`;
}
