// The first steps of a new user's day in the real desktop window: the embedded
// app signs in on the real backend and streams a reply through the host bridge.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startBackend, resultsDir, writeUpstreams, registerAccount, inDesktopWindow } from "./support.mjs";
import { startModelService } from "../../tools/model-service/server.mjs";

const PHONE = "13700001111";
const PASSWORD = "desk-top-1";
let models, backend;

before(async () => {
  models = await startModelService({ port: 0 });
  // The embedded app calls the backend address it was built with (port 8787).
  backend = await startBackend(["--upstreams", writeUpstreams(models.port, "desktop")], {}, { port: 8787 });
  await registerAccount(backend, PHONE, PASSWORD);
});

after(async () => {
  await backend?.stop();
  await models?.close();
});

test("in the desktop window a user signs in and sees a streamed reply", () =>
  inDesktopWindow("desktop-account", journey));

async function journey(s) {
  {
    await s.waitFor(() => s.executeScript(() => document.body.innerText.includes("登录账号，数据跨端同步")), 60000);
    // Requests to the backend go through the host bridge, not the page's fetch.
    const bridged = await s.executeScript(() => typeof window.__VEYRA_HOST__?.core?.invoke === "function");
    assert.equal(bridged, true);

    await s.type(await s.waitFor(() => s.findByCss('input[autocomplete="username"], input[name="account"]')), PHONE);
    await s.type(await s.findByCss('input[type="password"]'), PASSWORD);
    await s.click(await s.findByCss('button[type="submit"]'));
    await s.waitFor(() => s.executeScript(() => /#\/(chat)?$/.test(location.hash) || location.hash === ""), 30000);

    // The conversation view loads on demand: wait for it before typing.
    const box = await s.waitFor(() => s.findByCss("textarea"), 30000, "the message box");
    await s.type(box, "hello from the desktop");
    await s.click(await s.waitFor(() => s.findByText("发送"), 10000, "the send button"));
    await s.waitFor(
      () => s.executeScript(() => document.body.innerText.includes("echo: hello from the desktop")),
      30000,
    );
    await s.screenshot(path.join(resultsDir, "desktop-account.png"));
    const requests = models.requests();
    const turn = requests.find((r) => JSON.stringify(r.body ?? {}).includes("hello from the desktop"));
    assert.ok(turn, "the model received the message");
    assert.equal(turn.body.stream, true, "the reply was asked for as a stream");
  }
}
