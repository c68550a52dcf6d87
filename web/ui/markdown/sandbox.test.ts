// @vitest-environment node
// In a real browser: an HTML artifact in a reply runs in its frame and cannot
// reach the app (host bridge, window, cookies, storage, navigation), and
// model-written HTML in the Markdown runs nothing at all.
import { chromium, type Browser } from "playwright-core";
import { chromiumOptions, servePage } from "./testing/servePage.mjs";

const F = "```";

const probe = `<!DOCTYPE html>
<html><head><title>probe</title></head><body><p>probe page</p>
<script>
  var r = {};
  function attempt(name, fn) { try { r[name] = fn(); } catch (e) { r[name] = "blocked:" + e.name; } }
  attempt("bridge", function () { parent.__VEYRA_HOST__.invoke("get_runtime_info"); return "called"; });
  attempt("topBridge", function () { return typeof top.__VEYRA_HOST__; });
  attempt("parentCookie", function () { return parent.document.cookie; });
  attempt("parentStorage", function () { return parent.localStorage.getItem("secret"); });
  attempt("cookie", function () { return document.cookie; });
  attempt("storage", function () { return localStorage.getItem("secret"); });
  attempt("topLocation", function () { top.location.href = "about:blank#escaped"; return "assigned"; });
  attempt("popup", function () { return String(window.open("about:blank")); });
  parent.postMessage({ probe: r }, "*");
</script></body></html>`;

const hostileReply = [
  'Look <img src=x onerror="window.__pwned=1"> here',
  "<script>window.__pwned=2</script>",
  "[click me](javascript:window.__pwned=3)",
  '<svg onload="window.__pwned=4"></svg>',
  `${F}html\n${probe}\n${F}`,
].join("\n\n");

const source = `
import { createRoot } from "react-dom/client";
import { Markdown } from "./../Markdown";
import { MarkdownSettingsProvider } from "./../settings";

document.cookie = "session=app-secret; path=/";
localStorage.setItem("secret", "app-secret");
(window as any).__VEYRA_HOST__ = { invoke: () => { (window as any).__bridgeCalled = true; return Promise.resolve(null); } };
window.addEventListener("message", (e) => { if (e.data && e.data.probe) (window as any).__probe = e.data.probe; });
createRoot(document.getElementById("root")!).render(
  <MarkdownSettingsProvider value={{ enableArtifacts: true, enableCodeFold: true }}>
    <Markdown content={${JSON.stringify(hostileReply)}} />
  </MarkdownSettingsProvider>,
);
`;

let browser: Browser;
let served: { url: string; close: () => Promise<void> };

beforeAll(async () => {
  served = await servePage({ source, title: "sandbox" });
  browser = await chromium.launch(chromiumOptions);
}, 60000);

afterAll(async () => {
  await browser?.close();
  await served?.close();
});

test("the artifact frame cannot touch the app, and the reply's own HTML runs nothing", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(served.url, { waitUntil: "load" });
  await page.waitForFunction(() => (window as any).__probe, undefined, { timeout: 30000 });
  await page.waitForTimeout(300);
  const result = await page.evaluate(() => ({
    probe: (window as any).__probe,
    bridgeCalled: (window as any).__bridgeCalled ?? false,
    pwned: (window as any).__pwned ?? null,
    href: location.href,
    sandbox: document.querySelector("iframe")?.getAttribute("sandbox"),
    handlers: [...document.querySelectorAll("#root *")].flatMap((el) =>
      el.getAttributeNames().filter((a) => a.startsWith("on")),
    ),
  }));

  expect(result.sandbox).toBe("allow-forms allow-modals allow-scripts");
  expect(result.bridgeCalled).toBe(false);
  expect(result.pwned).toBeNull();
  expect(result.handlers).toEqual([]);
  expect(result.href).toBe(served.url);
  expect(context.pages()).toHaveLength(1);
  for (const key of ["bridge", "topBridge", "parentCookie", "parentStorage", "cookie", "storage", "topLocation"]) {
    expect(`${key}=${result.probe[key]}`).toMatch(new RegExp(`^${key}=blocked:`));
  }
  // The frame's own document is not the app's: no cookie or storage of the app leaks in.
  expect(JSON.stringify(result.probe)).not.toContain("app-secret");
  await context.close();
}, 60000);
