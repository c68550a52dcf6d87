// The one client of the vendor backend. Every endpoint is one function in
// ./api; the client object gathers them for the screens.

import * as admin from "./api/admin";
import * as archive from "./api/archive";
import * as auth from "./api/auth";
import * as chat from "./api/chat";
import * as form from "./api/form";
import * as shared from "./api/shared";
import * as sync from "./api/sync";
import * as user from "./api/user";

export {
  HttpError,
  backendRequest,
  refreshAccessToken,
  ensureValidToken,
  endExpiredSession,
  setSessionEndHook,
  setBackendBaseUrl,
  getBackendBaseUrl,
  SESSION_EXPIRED_CODE,
  SESSION_EXPIRED_MESSAGE,
  type Envelope,
  type BackendRequestOptions,
  type RefreshOutcome,
} from "./request";
export { aiChat, type AiChatMessage, type AiChatRequest, type AiChatResult } from "./api/chat";
export type { DeviceDescription, LoginResult, SmsType } from "./api/auth";
export type { Device, Profile } from "./api/user";

function makeClient() {
  const { aiChat: _aiChat, ...chatOps } = chat;
  return Object.freeze({
    ...auth,
    ...user,
    ...sync,
    ...chatOps,
    ...admin,
    ...shared,
    ...form,
    ...archive,
  });
}

export type BackendClient = ReturnType<typeof makeClient>;

let client: BackendClient | undefined;

/** The backend client, made on first use and shared for the life of the page. */
export function getBackendClient(): BackendClient {
  client ??= makeClient();
  return client;
}
