// The sync button of the settings screen with a backup provider: this page's
// stores against a real WebDAV server.
import { StoreName } from "../../foundation/constants";
import { setAppStateMerger } from "../../foundation/persist";
import { useChatStore } from "../../store/chat";
import { mergeChatState } from "../../store/chatMerge";
import { useSyncSettings } from "../sync";
import { setSyncTransport } from "./providers";
import { hasApache, startWebDav, type WebDavServer } from "./testing/servers";

let dav: WebDavServer | undefined;
beforeAll(async () => {
  setAppStateMerger(StoreName.Chat, mergeChatState);
  // Neither the host nor a page of the vendor's origin: straight to the server.
  setSyncTransport({ direct: true, fetch: (url, init) => fetch(url, init) });
  if (hasApache()) dav = await startWebDav();
}, 30000);
afterAll(async () => {
  setAppStateMerger(StoreName.Chat, undefined);
  setSyncTransport(undefined);
  await dav?.stop();
});

test.skipIf(!hasApache())("the first sync uploads without a stamp; the next merges the backup in and stamps", async () => {
  const log = vi.spyOn(console, "log").mockImplementation(() => {});
  await vi.waitFor(() => expect(useSyncSettings.getState()._hasHydrated && useChatStore.getState()._hasHydrated).toBe(true));
  useSyncSettings.setState({
    provider: "webdav",
    webdav: { endpoint: dav!.url, username: dav!.username, password: dav!.password },
    lastSyncTime: 0,
  });
  const base = useChatStore.getState().currentSession();
  const mine = { ...base, id: "mine", lastUpdate: 2, messages: [{ id: "m1", role: "user" as const, content: "本机", date: "2026-01-01T00:00:00Z" }] };
  useChatStore.setState({ sessions: [mine], currentSessionIndex: 0, deletedSessionIds: [] });
  const store = useSyncSettings.getState();
  expect(await store.check()).toBe(true);

  await store.sync();
  expect(log).toHaveBeenCalledWith("[Sync] Remote state is empty, using local state instead.");
  expect(useSyncSettings.getState().lastSyncTime).toBe(0);

  // Another device added a conversation and deleted this one in the backup.
  const authorization = "Basic " + Buffer.from(`${dav!.username}:${dav!.password}`).toString("base64");
  const file = `${dav!.url}/ondrel-ai/backup.json`;
  const backup = JSON.parse(await (await fetch(file, { headers: { authorization } })).text());
  expect(backup[StoreName.Chat].sessions.map((s: { id: string }) => s.id)).toEqual(["mine"]);
  backup[StoreName.Chat].sessions.push({ id: "theirs", lastUpdate: 9, messages: [{ id: "t1", role: "user", content: "别处" }] });
  backup[StoreName.Chat].deletedSessionIds = ["mine"];
  await fetch(file, { method: "PUT", headers: { authorization }, body: JSON.stringify(backup) });

  const before = Date.now();
  await useSyncSettings.getState().sync();
  const held = useChatStore.getState().sessions.filter((s) => s.messages.length > 0).map((s) => s.id);
  expect(held).toEqual(["theirs"]);
  expect(useChatStore.getState().deletedSessionIds).toEqual(["mine"]);
  expect(useSyncSettings.getState()).toMatchObject({ lastProvider: "webdav" });
  expect(useSyncSettings.getState().lastSyncTime).toBeGreaterThanOrEqual(before);
  const written = JSON.parse(await (await fetch(file, { headers: { authorization } })).text());
  expect(written[StoreName.Chat].deletedSessionIds).toEqual(["mine"]);
});
