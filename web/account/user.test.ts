import { get as idbGet } from "idb-keyval";
import { flushPersistWrites, switchAccountNamespace } from "../foundation/persist";
import { useUserStore } from "./user";

const USER = { id: 3, phone: "a@b.cn", nickname: "", accountRole: "user" as const };
const NOW = 1_700_000_000_000;

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(Date, "now").mockReturnValue(NOW);
  useUserStore.getState().clearAuth();
});
afterEach(() => vi.restoreAllMocks());

test("setAuth signs in with an expiry of now + expiresIn seconds; the token is expired from that moment on", () => {
  useUserStore.getState().setAuth(USER, "acc", "ref", 60);
  const s = useUserStore.getState();
  expect(s).toMatchObject({ user: USER, accessToken: "acc", refreshToken: "ref", tokenExpiresAt: NOW + 60_000, loginStatus: "logged_in", syncEnabled: true });
  expect([s.isLoggedIn(), s.isTokenExpired()]).toEqual([true, false]);
  vi.spyOn(Date, "now").mockReturnValue(NOW + 60_000);
  expect(useUserStore.getState().isTokenExpired()).toBe(true);
});

test.each([
  ["logged in without a token", { loginStatus: "logged_in" as const, accessToken: "" }, false],
  ["a token but logged out", { loginStatus: "logged_out" as const, accessToken: "x" }, false],
  ["both", { loginStatus: "logged_in" as const, accessToken: "x" }, true],
])("isLoggedIn with %s is %s", (_n, state, expected) => {
  useUserStore.setState(state);
  expect(useUserStore.getState().isLoggedIn()).toBe(expected);
});

test("updateAccessToken keeps the refresh token; clearAuth keeps only lastSyncTime", () => {
  const store = useUserStore.getState();
  store.setAuth(USER, "acc", "ref", 60);
  store.updateSyncTime(123);
  useUserStore.setState({ deviceId: "dev" });
  store.updateAccessToken("acc2", 10);
  expect(useUserStore.getState()).toMatchObject({ accessToken: "acc2", refreshToken: "ref", tokenExpiresAt: NOW + 10_000 });
  store.clearAuth();
  expect(useUserStore.getState()).toMatchObject({
    user: null,
    accessToken: "",
    refreshToken: "",
    tokenExpiresAt: 0,
    loginStatus: "logged_out",
    syncEnabled: false,
    deviceId: "",
    lastSyncTime: 123,
  });
});

test("updateUser merges into the user and does nothing for a guest", () => {
  useUserStore.getState().updateUser({ nickname: "x" });
  expect(useUserStore.getState().user).toBeNull();
  useUserStore.getState().setAuth(USER, "acc", "ref", 60);
  useUserStore.getState().updateUser({ nickname: "小王", accountRole: "admin" });
  expect(useUserStore.getState().user).toEqual({ ...USER, nickname: "小王", accountRole: "admin" });
});

test("is stored under its plain key, version 1, and an account switch leaves it alone", async () => {
  await vi.waitFor(() => expect(useUserStore.getState()._hasHydrated).toBe(true));
  useUserStore.getState().setAuth(USER, "acc", "ref", 60);
  await switchAccountNamespace(USER.id);
  await switchAccountNamespace();
  await flushPersistWrites();
  expect(useUserStore.getState().accessToken).toBe("acc");
  const stored = JSON.parse((await idbGet<string>("user-store"))!);
  expect(stored.version).toBe(1);
  expect(stored.state).toMatchObject({ accessToken: "acc", loginStatus: "logged_in", user: USER });
});
