// The signed-in account: profile (with a short-lived cache) and devices.

import { backendRequest, jsonBody } from "../request";
import { useUserStore, type AccountRole } from "../user";

export interface Profile {
  nickname?: string;
  avatarUrl?: string;
  accountRole?: AccountRole;
  phone?: string;
  email?: string;
  [field: string]: unknown;
}

export interface Device {
  id: string | number;
  deviceType: string;
  deviceName: string;
  lastActive?: string | number | null;
  isCurrent?: boolean;
}

/** A profile is reused for this long while the access token stays the same. */
export const PROFILE_CACHE_MS = 10_000;

let cache: { token: string; fetchedAt: number; data: Profile } | null = null;
let pendingProfile: Promise<Profile> | null = null;

/** Forgets the cached profile (tests, a changed account). */
export function clearProfileCache(): void {
  cache = null;
  pendingProfile = null;
}

export function getProfile(): Promise<Profile> {
  const token = useUserStore.getState().accessToken;
  if (cache && cache.token === token && Date.now() - cache.fetchedAt < PROFILE_CACHE_MS) {
    return Promise.resolve(cache.data);
  }
  if (pendingProfile) return pendingProfile;
  const request = backendRequest<Profile>("/user/profile", { method: "GET" })
    .then((data) => {
      cache = { token: useUserStore.getState().accessToken, fetchedAt: Date.now(), data };
      return data;
    })
    .finally(() => {
      if (pendingProfile === request) pendingProfile = null;
    });
  pendingProfile = request;
  return request;
}

export async function updateProfile(fields: { nickname: string }): Promise<Profile> {
  const data = await backendRequest<Profile>("/user/profile", jsonBody("PUT", { nickname: fields.nickname }));
  cache = { token: useUserStore.getState().accessToken, fetchedAt: Date.now(), data };
  return data;
}

export function getDevices(): Promise<Device[]> {
  return backendRequest<Device[]>("/user/devices", { method: "GET" });
}

export async function removeDevice(id: string | number): Promise<void> {
  await backendRequest(`/user/devices/${id}`, { method: "DELETE" });
}
