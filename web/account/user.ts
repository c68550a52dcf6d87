// The signed-in user: the account record and the backend tokens. Kept under
// its plain key, outside every account namespace, because it decides which
// namespace is active.

import { StoreName } from "../foundation/constants";
import { makePersistedStore } from "../foundation/persist";

export type AccountRole = "user" | "admin" | "super_admin";

/** The account as the backend returns it at sign-in; `phone` holds a mobile number or an e-mail address. */
export interface UserRecord {
  id: string | number;
  phone: string;
  nickname?: string;
  avatarUrl?: string;
  accountRole?: AccountRole;
  email?: string;
  [field: string]: unknown;
}

export type LoginStatus = "logged_in" | "logged_out";

export interface UserState {
  user: UserRecord | null;
  loginStatus: LoginStatus;
  accessToken: string;
  refreshToken: string;
  /** When the access token expires, ms since the epoch. */
  tokenExpiresAt: number;
  lastSyncTime: number;
  syncEnabled: boolean;
  deviceId: string;
}

export const DEFAULT_USER_STATE: UserState = {
  user: null,
  loginStatus: "logged_out",
  accessToken: "",
  refreshToken: "",
  tokenExpiresAt: 0,
  lastSyncTime: 0,
  syncEnabled: false,
  deviceId: "",
};

export const useUserStore = makePersistedStore(
  { ...DEFAULT_USER_STATE },
  (set, get) => ({
    isLoggedIn(): boolean {
      const s = get();
      return s.loginStatus === "logged_in" && s.accessToken !== "";
    },
    isTokenExpired(): boolean {
      return Date.now() >= get().tokenExpiresAt;
    },
    setAuth(user: UserRecord, accessToken: string, refreshToken: string, expiresIn: number) {
      set({
        user,
        accessToken,
        refreshToken,
        tokenExpiresAt: Date.now() + 1000 * expiresIn,
        loginStatus: "logged_in",
        syncEnabled: true,
      });
    },
    updateAccessToken(accessToken: string, expiresIn: number) {
      set({ accessToken, tokenExpiresAt: Date.now() + 1000 * expiresIn });
    },
    clearAuth() {
      set({
        user: null,
        accessToken: "",
        refreshToken: "",
        tokenExpiresAt: 0,
        loginStatus: "logged_out",
        syncEnabled: false,
        deviceId: "",
      });
    },
    updateSyncTime(t: number) {
      set({ lastSyncTime: t });
    },
    updateUser(fields: Partial<UserRecord>) {
      const user = get().user;
      if (!user) return;
      set({ user: { ...user, ...fields } });
    },
  }),
  { name: StoreName.User, version: 1 },
);

export type UserStore = ReturnType<typeof useUserStore.getState>;
