// Accounts: sign-in, registration, SMS codes, passwords, token renewal, sign-out.

import { backendRequest, jsonBody } from "../request";
import type { UserRecord } from "../user";

export interface DeviceDescription {
  deviceType: "android" | "desktop";
  deviceName: string;
}

export interface LoginResult {
  user: UserRecord;
  accessToken: string;
  refreshToken: string;
  /** Seconds the access token stays valid. */
  expiresIn: number;
}

export type SmsType = "login" | "reset";

export function login(phone: string, password: string, device: DeviceDescription): Promise<LoginResult> {
  return backendRequest("/auth/login", jsonBody("POST", { phone, password, ...device }), false);
}

export function loginSms(phone: string, code: string, device: DeviceDescription): Promise<LoginResult> {
  return backendRequest("/auth/login-sms", jsonBody("POST", { phone, code, ...device }), false);
}

export function register(phone: string, password: string): Promise<LoginResult> {
  return backendRequest("/auth/register", jsonBody("POST", { phone, password }), false);
}

export async function sendSms(phone: string, type: SmsType): Promise<void> {
  await backendRequest("/auth/sms", jsonBody("POST", { phone, type }), false);
}

export async function resetPassword(phone: string, code: string, newPassword: string): Promise<void> {
  await backendRequest("/auth/reset-password", jsonBody("POST", { phone, code, newPassword }), false);
}

export async function changePassword(oldPassword: string, newPassword: string): Promise<void> {
  await backendRequest("/auth/change-password", jsonBody("POST", { oldPassword, newPassword }));
}

export function refresh(refreshToken: string): Promise<{ accessToken: string; expiresIn: number }> {
  return backendRequest("/auth/refresh", jsonBody("POST", { refreshToken }), false);
}

/** Ends the session on the backend; never fails. */
export async function logout(): Promise<void> {
  try {
    await backendRequest("/auth/logout", { method: "POST" });
  } catch (e) {
    console.warn("[Auth] logout request failed", e);
  }
}
