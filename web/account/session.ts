// Signing in and out: the order in which synchronisation, the account
// namespace and the stored tokens change.

import { getActiveNamespace, namespaceForUser, switchAccountNamespace } from "../foundation/persist";
import { login, logout, type DeviceDescription, type LoginResult } from "./api/auth";
import { clearProfileCache } from "./api/user";
import { ensureValidToken } from "./request";
import { onUserLogin, onUserLogout, startAutoSync } from "./sync";
import { useUserStore } from "./user";

export const SIGN_IN_TIMEOUT_MS = 15_000;
export const SIGN_IN_TIMEOUT_MESSAGE = "登录请求超时，请检查后端服务或网络连接";

/** The device fields sent at sign-in. */
export function getDeviceDescription(userAgent: string): DeviceDescription {
  return {
    deviceType: /android/i.test(userAgent) ? "android" : "desktop",
    deviceName: userAgent.slice(0, 64),
  };
}

/**
 * A password sign-in that gives up after 15 seconds. The request itself goes
 * on; an answer that comes after the timer is ignored.
 */
export function loginWithTimeout(
  phone: string,
  password: string,
  userAgent: string = typeof navigator !== "undefined" ? navigator.userAgent : "",
  timeoutMs = SIGN_IN_TIMEOUT_MS,
): Promise<LoginResult> {
  return new Promise<LoginResult>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(SIGN_IN_TIMEOUT_MESSAGE)), timeoutMs);
    login(phone, password, getDeviceDescription(userAgent)).then(
      (r) => {
        clearTimeout(timer);
        resolve(r);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

/** After a sign-in or registration: the account's own data, its tokens, then synchronisation. */
export async function signIn(result: LoginResult): Promise<void> {
  onUserLogout();
  await switchAccountNamespace(result.user.id);
  clearProfileCache();
  useUserStore.getState().setAuth(result.user, result.accessToken, result.refreshToken, result.expiresIn);
  onUserLogin();
}

/** Signs out: the backend session ends, the guest's data comes back, the tokens go. */
export async function signOut(): Promise<void> {
  await logout();
  onUserLogout();
  await switchAccountNamespace();
  useUserStore.getState().clearAuth();
  clearProfileCache();
}

/** Resolves once the signed-in user store has read its stored state. */
export function userStoreHydrated(): Promise<void> {
  if (useUserStore.getState()._hasHydrated) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useUserStore.subscribe((s) => {
      if (s._hasHydrated) {
        stop();
        resolve();
      }
    });
  });
}

/**
 * Start-up of the account session: the remembered account's namespace, a
 * renewal of an expired access token (not awaited), automatic synchronisation.
 */
export async function startAccountSession(): Promise<void> {
  await userStoreHydrated();
  const user = useUserStore.getState();
  const id = user.user?.id;
  // The page already read its stores from the namespace it was left in; when
  // that is this account's, switching again would blank every list until the
  // second read finished.
  if (
    user.loginStatus === "logged_in" &&
    id !== undefined &&
    id !== null &&
    id !== "" &&
    getActiveNamespace() !== namespaceForUser(id)
  ) {
    await switchAccountNamespace(id);
  }
  if (useUserStore.getState().isTokenExpired()) {
    ensureValidToken().catch((e) => console.warn("[Auth] token check failed", e));
  }
  startAutoSync();
}
