// Inside the desktop host, WebDAV requests go straight to the server through
// the host's streaming fetch (no relay), even with the relay switched on.
import { installHost, simulatedHost } from "../../client/testing/hostSim";
import { createWebDavClient } from "./providers";
import { hasApache, startWebDav, type WebDavServer } from "./testing/servers";

let dav: WebDavServer | undefined;
beforeAll(async () => {
  if (hasApache()) dav = await startWebDav();
}, 30000);
afterAll(async () => {
  installHost(undefined);
  await dav?.stop();
});

test.skipIf(!hasApache())("check, write and read reach the WebDAV server through stream_fetch", async () => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  const host = simulatedHost();
  installHost(host);
  const client = createWebDavClient({
    useProxy: true,
    proxyUrl: "",
    webdav: { endpoint: dav!.url, username: dav!.username, password: dav!.password },
    upstash: { endpoint: "", username: "", apiKey: "" },
  });
  expect(await client.check()).toBe(true);
  await client.set("", '{"备份":1}');
  expect(await client.get("")).toBe('{"备份":1}');
  const calls = host.invocations
    .filter((i) => i.cmd === "stream_fetch")
    .map((i) => [i.args.method, i.args.url, i.args.headers.authorization?.startsWith("Basic ")]);
  expect(calls).toEqual([
    ["MKCOL", `${dav!.url}/ondrel-ai`, true],
    ["PUT", `${dav!.url}/ondrel-ai/backup.json`, true],
    ["GET", `${dav!.url}/ondrel-ai/backup.json`, true],
  ]);
});
