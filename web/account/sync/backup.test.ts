// The backup file: export names, and import into this page's stores.
import { StoreName } from "../../foundation/constants";
import { strings } from "../../foundation/i18n";
import { flushPersistWrites, getLocalAppState, setAppStateMerger } from "../../foundation/persist";
import { setNotifier } from "../../foundation/utils";
import { useChatStore } from "../../store/chat";
import { mergeChatState } from "../../store/chatMerge";
import { backupFileName, importBackup, setAfterImport } from "./backup";

const toasts: string[] = [];
let reloaded = 0;
beforeAll(() => {
  setAppStateMerger(StoreName.Chat, mergeChatState);
  setNotifier((t) => toasts.push(t));
  setAfterImport(() => (reloaded += 1));
});
afterAll(() => {
  setAppStateMerger(StoreName.Chat, undefined);
  setAfterImport(undefined);
});
beforeEach(async () => {
  toasts.length = 0;
  reloaded = 0;
  await vi.waitFor(() => expect(useChatStore.getState()._hasHydrated).toBe(true));
  const base = useChatStore.getState().currentSession();
  useChatStore.setState({
    sessions: [{ ...base, id: "local", lastUpdate: 5, messages: [{ id: "l1", role: "user", content: "x", date: "2026-01-01T00:00:00Z" }] }],
    currentSessionIndex: 0,
    deletedSessionIds: [],
  });
});

test.each([
  [false, /^Backup-.+\.json$/],
  [true, /^Backup-[^/:]+ [^/:]+\.json$/],
])("export file name (inside the host: %s)", (host, pattern) => {
  const name = backupFileName(new Date(2026, 11, 15, 9, 5, 7), host);
  expect(name).toMatch(pattern);
  if (host) expect(name).not.toMatch(/[/:]/);
});

test("an import merges the backup's conversations and deletions, writes them, then reloads", async () => {
  const backup = {
    [StoreName.Chat]: {
      sessions: [{ id: "other", lastUpdate: 9, messages: [{ id: "o1", role: "user", content: "y" }] }],
      deletedSessionIds: ["local"],
    },
  };
  expect(await importBackup(async () => JSON.stringify(backup))).toBe(true);
  const held = useChatStore.getState().sessions.filter((s) => s.messages.length > 0);
  expect(held.map((s) => s.id)).toEqual(["other"]);
  expect(useChatStore.getState().deletedSessionIds).toEqual(["local"]);
  expect(reloaded).toBe(1);
  await flushPersistWrites();
});

test.each([
  ["text that is not JSON", async () => "{ not json"],
  ["a JSON list", async () => "[1,2]"],
  ["a file that cannot be read", async () => Promise.reject(new Error("read error"))],
])("%s: nothing changes, the user is told, no reload", async (_, pick) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const before = JSON.stringify(getLocalAppState());
  expect(await importBackup(pick)).toBe(false);
  expect(JSON.stringify(getLocalAppState())).toBe(before);
  expect(toasts).toEqual([strings.Settings.Sync.ImportFailed]);
  expect(reloaded).toBe(0);
  expect(console.error).toHaveBeenCalledWith("[Import]", expect.anything());
});
