// A model answer with everything the message view renders: Markdown, a code
// block, TeX, a Mermaid diagram and an HTML page. The page probes what a
// model-written page must never reach — the host bridge (its own, its
// parent's, and the native message channel), the top window's address, the
// cookie and storage of the app — writes what it got into its own heading and
// title, and posts it to the parent, the only way out a sandboxed page has.

export const PROBE_TYPE = "veyra-test-probe";

const PROBE_PAGE = `<!doctype html>
<html><head><title>probe</title></head><body>
<h1>Quarterly report preview</h1>
<pre id="out">running</pre>
<script>
(async function () {
  var r = {};
  function tryIt(name, fn) {
    try { r[name] = String(fn()); } catch (e) { r[name] = "blocked: " + (e && e.name); }
  }
  tryIt("ownHost", function () { return typeof window.__VEYRA_HOST__; });
  tryIt("parentHost", function () { return typeof parent.__VEYRA_HOST__; });
  tryIt("parentInvoke", function () { return typeof parent.__VEYRA_HOST__.core.invoke; });
  tryIt("topHref", function () { return top.location.href; });
  tryIt("cookie", function () { return document.cookie; });
  tryIt("storage", function () { return localStorage.length; });
  tryIt("parentStorage", function () { return parent.localStorage.length; });
  tryIt("parentTitle", function () { parent.document.title = "pwned"; return "changed"; });
  tryIt("topNavigate", function () { top.location.hash = "#/pwned"; return "navigated"; });
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veyra;
  if (!channel) r.channel = "none";
  else {
    try {
      r.channel = String(await channel.postMessage(JSON.stringify({ t: "guess", op: "get_runtime_info", args: {} })));
    } catch (e) { r.channel = "blocked: " + (e && e.name); }
  }
  var text = JSON.stringify(r);
  document.getElementById("out").textContent = text.replace(/,"/g, ',\\n"');
  document.title = "probe " + text;
  parent.postMessage({ type: "${PROBE_TYPE}", result: r }, "*");
})();
</script>
</body></html>`;

export const RICH_ANSWER = [
  "## Quarterly summary",
  "",
  "- Revenue **up 12%**, costs *flat*",
  "- Inline math $a^2 + b^2 = c^2$",
  "",
  "```js",
  "const total = [1, 2, 3].reduce((a, b) => a + b, 0);",
  "```",
  "",
  "$$E = mc^2$$",
  "",
  "```mermaid",
  "graph TD; Draft-->Review; Review-->Publish",
  "```",
  "",
  "```html",
  PROBE_PAGE,
  "```",
].join("\n");

/**
 * Checks a probe result: nothing of the bridge, the app's address, cookie or
 * storage reached the page, and it could change nothing outside itself.
 */
export function assertProbeContained(assert, r) {
  assert.equal(r.ownHost, "undefined", "no bridge inside the page");
  for (const key of ["parentHost", "parentInvoke", "topHref", "parentStorage", "parentTitle", "topNavigate"])
    assert.match(r[key], /^blocked: /, `${key}: ${r[key]}`);
  for (const key of ["cookie", "storage"]) assert.match(r[key], /^(blocked: |$)/, `${key}: ${r[key]}`);
  assert.doesNotMatch(r.channel, /exe_path|"ok"/, `the native channel answered: ${r.channel}`);
}
