// The one seam between the model access layer and the application foundations.
// Everything the client reads from configuration, credentials, build information,
// the host bridge and the shared helpers goes through this module.
export * from "../foundation/constants";
export * from "../foundation/build";
export * from "../foundation/models";
export * from "../foundation/host";
export { useAppConfig, type ModelSettings } from "../foundation/config";
import { useAppConfig } from "../foundation/config";
import { strings } from "../foundation/i18n";
import { getHostBridge } from "../foundation/host";
import { isAppBuild } from "../foundation/build";

import { useAccessStore } from "../foundation/access";
export { setConfigRequestHeaders } from "../foundation/access";
export { useAccessStore };

export function accessState(): Record<string, any> {
  return useAccessStore.getState() as unknown as Record<string, any>;
}
/** True inside the desktop host (or in a build made for it). */
export function inDesktopBuild(): boolean {
  return !!getHostBridge() || isAppBuild();
}

export function appConfigState() {
  return useAppConfig.getState();
}
export function unauthorizedHint(): string {
  return strings.Error.Unauthorized;
}

export {
  getMessageText,
  getMessageTextWithoutThinking,
  acceptsImages,
  isDallE3Model,
  getTimeoutMsForModel,
} from "../foundation/utils";
