// Real servers for the synchronisation tests and benchmarks, each started on a
// loopback port in a temporary folder and stopped with everything it left:
// Apache httpd with mod_dav (WebDAV with Basic authentication), redis-server
// behind our Redis REST service (tools/upstash-rest), and the vendor backend.
import { spawn, type ChildProcess } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

/** The repository's root, from the web folder (tests) or from the root itself (benchmarks). */
export function repoRoot(): string {
  return existsSync(resolve(process.cwd(), "web/package.json")) ? process.cwd() : resolve(process.cwd(), "..");
}

export interface RunningServer {
  url: string;
  /** Output the process wrote, for failure messages. */
  log(): string;
  stop(): Promise<void>;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** A free loopback port (the kernel's choice, released for the server to take). */
export function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address() as { port: number };
      s.close(() => ok(port));
    });
  });
}

function spawnLogged(cmd: string, args: string[], env?: NodeJS.ProcessEnv): { child: ChildProcess; log: () => string } {
  let out = "";
  const child = spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"], env: env ?? process.env });
  child.stdout!.on("data", (d) => (out += d));
  child.stderr!.on("data", (d) => (out += d));
  return { child, log: () => out };
}

async function waitUntil(what: string, ready: () => Promise<boolean>, log: () => string, child?: ChildProcess) {
  for (let i = 0; i < 150; i++) {
    if (child && child.exitCode !== null) throw new Error(`${what} exited:\n${log()}`);
    try {
      if (await ready()) return;
    } catch {
      /* not up yet */
    }
    await sleep(100);
  }
  throw new Error(`${what} did not start:\n${log()}`);
}

function stopChild(child: ChildProcess, signal: NodeJS.Signals = "SIGTERM"): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((ok) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    child.once("exit", () => {
      clearTimeout(timer);
      ok();
    });
    child.kill(signal);
  });
}

/** Runs a start-up step; when it fails, stops what was started and removes its folder. */
async function cleanUpOnFailure(step: () => Promise<void>, children: ChildProcess[], dir: string): Promise<void> {
  try {
    await step();
  } catch (e) {
    for (const child of children) await stopChild(child);
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
}

// ---------------------------------------------------------------------------
// WebDAV: Apache httpd + mod_dav

const APACHE = "/usr/sbin/apache2";
const MODULES = "/usr/lib/apache2/modules";

export const hasApache = (): boolean => existsSync(APACHE) && existsSync(join(MODULES, "mod_dav_fs.so"));

export interface WebDavServer extends RunningServer {
  username: string;
  password: string;
  /** The folder served as the DAV root. */
  root: string;
}

export async function startWebDav(username = "dav-user", password = "dav-pass 密码"): Promise<WebDavServer> {
  const dir = mkdtempSync(join(tmpdir(), "veyra-webdav-"));
  const root = join(dir, "dav");
  mkdirSync(root);
  mkdirSync(join(dir, "lock"));
  const port = await freePort();
  const sha = createHash("sha1").update(password).digest("base64");
  writeFileSync(join(dir, "users"), `${username}:{SHA}${sha}\n`);
  // As root, httpd serves as www-data: it must be able to write the DAV tree and lock file.
  const asRoot = process.getuid?.() === 0;
  const user = asRoot ? "www-data" : undefined;
  if (asRoot) {
    chmodSync(dir, 0o755);
    for (const d of [root, join(dir, "lock")]) chownSync(d, 33, 33);
  }
  const modules = [
    "mpm_event",
    "authz_core",
    "authn_core",
    "authn_file",
    "auth_basic",
    "authz_user",
    "dav",
    "dav_fs",
  ];
  const conf = [
    `ServerRoot "${dir}"`,
    `ServerName 127.0.0.1`,
    `Listen 127.0.0.1:${port}`,
    `PidFile "${join(dir, "httpd.pid")}"`,
    `ErrorLog "${join(dir, "error.log")}"`,
    `LogLevel warn`,
    ...modules.map((m) => `LoadModule ${m}_module ${MODULES}/mod_${m}.so`),
    ...(user ? [`User ${user}`, `Group ${user}`] : []),
    `Mutex file:${join(dir, "lock")}`,
    `DavLockDB "${join(dir, "lock", "DavLock")}"`,
    `LimitRequestBody 0`,
    `DocumentRoot "${root}"`,
    `<Directory "${root}">`,
    `  Dav On`,
    `  AuthType Basic`,
    `  AuthName "sync"`,
    `  AuthBasicProvider file`,
    `  AuthUserFile "${join(dir, "users")}"`,
    `  Require valid-user`,
    `</Directory>`,
  ].join("\n");
  const confPath = join(dir, "httpd.conf");
  writeFileSync(confPath, conf + "\n");
  const { child, log } = spawnLogged(APACHE, ["-f", confPath, "-DFOREGROUND"], { ...process.env, APACHE_RUN_DIR: dir });
  const errors = () => log() + (existsSync(join(dir, "error.log")) ? readFileSync(join(dir, "error.log"), "utf8") : "");
  const url = `http://127.0.0.1:${port}`;
  await cleanUpOnFailure(
    () => waitUntil("apache2", async () => (await fetch(url + "/")).status === 401, errors, child),
    [child],
    dir,
  );
  return {
    url,
    username,
    password,
    root,
    log: errors,
    stop: async () => {
      await stopChild(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// ---------------------------------------------------------------------------
// Redis REST: redis-server + tools/upstash-rest

const REDIS = "/usr/bin/redis-server";

export const hasRedis = (): boolean => existsSync(REDIS);

export interface RedisRestServer extends RunningServer {
  token: string;
  /** Runs one Redis command through the REST service (for test set-up and checks). */
  command(...args: string[]): Promise<unknown>;
}

export async function startRedisRest(token = "rest-token-" + Math.random().toString(36).slice(2)): Promise<RedisRestServer> {
  const dir = mkdtempSync(join(tmpdir(), "veyra-redis-"));
  const redisPort = await freePort();
  const redis = spawnLogged(REDIS, [
    "--port", String(redisPort), "--bind", "127.0.0.1", "--dir", dir,
    "--save", "", "--appendonly", "no", "--daemonize", "no", "--protected-mode", "yes",
  ]);
  await cleanUpOnFailure(
    () => waitUntil("redis-server", async () => /Ready to accept connections/.test(redis.log()), redis.log, redis.child),
    [redis.child],
    dir,
  );
  const script = join(repoRoot(), "tools/upstash-rest/server.mjs");
  const rest = spawnLogged(process.execPath, [script, "--port", "0", "--redis", `127.0.0.1:${redisPort}`, "--token", token]);
  let port = 0;
  await cleanUpOnFailure(
    () =>
      waitUntil(
        "upstash-rest",
        async () => {
          const m = /listening on (\d+)/.exec(rest.log());
          if (m) port = Number(m[1]);
          return port > 0;
        },
        rest.log,
        rest.child,
      ),
    [rest.child, redis.child],
    dir,
  );
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    token,
    log: () => redis.log() + rest.log(),
    command: async (...args) => {
      const res = await fetch(url, { method: "POST", headers: { Authorization: `Bearer ${token}` }, body: JSON.stringify(args) });
      return ((await res.json()) as { result: unknown }).result;
    },
    stop: async () => {
      await stopChild(rest.child);
      await stopChild(redis.child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// ---------------------------------------------------------------------------
// The vendor backend

export const BACKEND_BINARY = join(repoRoot(), "build/bin/veyra-backend");
export const hasBackend = (): boolean => existsSync(BACKEND_BINARY);

export interface BackendServer extends RunningServer {
  /** Base URL of the API ("http://127.0.0.1:PORT/api/v1"). */
  api: string;
  /** Registers an account (the first one is the administrator) and returns its sign-in answer. */
  register(phone: string, password?: string): Promise<SignInAnswer>;
  /** Signs in again: a second device of the same account. */
  login(phone: string, password?: string): Promise<SignInAnswer>;
}

export interface SignInAnswer {
  user: { id: string | number; phone: string };
  accessToken: string;
  refreshToken: string;
  expiresIn: number;
}

export async function startBackend(): Promise<BackendServer> {
  const dir = mkdtempSync(join(tmpdir(), "veyra-sync-backend-"));
  const port = await freePort();
  const { child, log } = spawnLogged(BACKEND_BINARY, ["--listen", `127.0.0.1:${port}`, "--data-dir", dir]);
  const base = `http://127.0.0.1:${port}`;
  await cleanUpOnFailure(
    () => waitUntil("veyra-backend", async () => (await fetch(`${base}/api/v1/health`)).ok, log, child),
    [child],
    dir,
  );
  const api = `${base}/api/v1`;
  const auth = async (path: string, phone: string, password: string) => {
    const res = await fetch(api + path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ phone, password, deviceType: "desktop", deviceName: "sync test" }),
    });
    const body = (await res.json()) as { code: number; message: string; data: SignInAnswer };
    if (body.code !== 0) throw new Error(`${path}: ${body.message}`);
    return body.data;
  };
  return {
    url: base,
    api,
    log,
    register: (phone, password = "secret-123") => auth("/auth/register", phone, password),
    login: (phone, password = "secret-123") => auth("/auth/login", phone, password),
    stop: async () => {
      await stopChild(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
