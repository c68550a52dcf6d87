// The account layer against the real backend (build/bin/veyra-backend) on a
// temporary data folder, with access tokens that expire after one second.
vi.mock("./sync", () => import("./testing/syncStandIn"));
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { GUEST_NAMESPACE } from "../foundation/constants";
import { getActiveNamespace } from "../foundation/persist";
import { HttpError, getBackendClient, refreshAccessToken, setBackendBaseUrl } from "./backend";
import { getDeviceDescription, loginWithTimeout, signIn, signOut } from "./session";
import { useUserStore } from "./user";

const BIN = resolve(__dirname, "../../build/bin/veyra-backend");
const PHONE = "13700001111";

let proc: ChildProcess | undefined;
let dataDir = "";
let log = "";

async function waitForLog(pattern: RegExp, timeoutMs = 10_000): Promise<RegExpMatchArray> {
  for (const end = Date.now() + timeoutMs; Date.now() < end; ) {
    const m = log.match(pattern);
    if (m) return m;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the backend never logged ${pattern}:\n${log}`);
}

beforeAll(async () => {
  if (!existsSync(BIN)) return;
  dataDir = mkdtempSync(join(tmpdir(), "veyra-account-"));
  const port = 20000 + Math.floor(Math.random() * 20000);
  proc = spawn(BIN, ["--listen", `127.0.0.1:${port}`, "--data-dir", dataDir, "--access-ttl", "1"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  proc.stdout!.on("data", (d) => (log += d));
  proc.stderr!.on("data", (d) => (log += d));
  const base = `http://127.0.0.1:${port}/api/v1`;
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${base}/health`)).ok) break;
    } catch {
      /* not listening yet */
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  setBackendBaseUrl(base);
}, 20_000);

afterAll(() => {
  proc?.kill("SIGTERM");
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const client = () => getBackendClient();
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

test.skipIf(!existsSync(BIN))(
  "a new account registers, renews its expired token, changes and resets its password, and signs out",
  async () => {
    // Registration: the first account of an empty backend administers it.
    await signIn(await client().register(PHONE, "first-pass"));
    const user = useUserStore.getState().user!;
    expect(getActiveNamespace()).toBe(`user:${user.id}`);
    expect(await client().getProfile()).toMatchObject({ phone: PHONE, accountRole: "super_admin" });

    // A refused password is the server's message and never a refresh.
    const refused = await client()
      .login(PHONE, "wrong-pass", getDeviceDescription("Mozilla/5.0 (Windows NT 10.0) Chrome/120.0"))
      .catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(HttpError);
    expect((refused as HttpError).message).not.toBe("");

    // A password sign-in records this device.
    await signIn(await loginWithTimeout(PHONE, "first-pass", "Mozilla/5.0 (Windows NT 10.0) Chrome/120.0 Edg/120.0"));
    const devices = await client().getDevices();
    expect(devices.some((d) => d.isCurrent && d.deviceType === "desktop" && d.deviceName.includes("Edg/"))).toBe(true);

    // The access token lives one second: the next call is answered 401, renewed once and sent again.
    const before = useUserStore.getState().accessToken;
    await sleep(1200);
    expect(await client().getDevices()).toHaveLength(devices.length);
    expect(useUserStore.getState().accessToken).not.toBe(before);
    expect(useUserStore.getState().isLoggedIn()).toBe(true);

    // Password change, then the new password signs in and the old one does not.
    await client().changePassword("first-pass", "second-pass");
    await expect(client().login(PHONE, "first-pass", getDeviceDescription(""))).rejects.toBeInstanceOf(HttpError);
    await signIn(await client().login(PHONE, "second-pass", getDeviceDescription("")));

    // Reset by the SMS code the backend writes to its log.
    await client().sendSms(PHONE, "reset");
    const [, code] = await waitForLog(new RegExp(`\\[SMS\\] ${PHONE} reset (\\d+)`));
    await client().resetPassword(PHONE, code, "third-pass");
    await signIn(await client().login(PHONE, "third-pass", getDeviceDescription("")));

    // Sign-out ends the session on the backend: its refresh token is refused afterwards.
    const { refreshToken } = useUserStore.getState();
    await signOut();
    expect(getActiveNamespace()).toBe(GUEST_NAMESPACE);
    useUserStore.setState({ refreshToken });
    expect(await refreshAccessToken()).toBe("auth-error");
  },
  30_000,
);
