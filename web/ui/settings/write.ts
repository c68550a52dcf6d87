// Write-through helpers: each change is stored at once and stamps the store's
// update time (which synchronisation compares).
import { useAccessStore, type AccessState } from "../../foundation/access";
import { useAppConfig, type AppConfig } from "../../foundation/config";

export function writeConfig(patch: Partial<AppConfig>): void {
  useAppConfig.getState().update((s) => void Object.assign(s, patch));
}

export function writeAccess(patch: Partial<AccessState>): void {
  useAccessStore.getState().update((s) => void Object.assign(s, patch));
}
