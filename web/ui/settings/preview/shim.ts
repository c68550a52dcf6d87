// Preview only: runs before the stores load. Chinese texts, the chosen theme,
// and the built-in prompts file served from the app's public folder.
const params = new URLSearchParams(location.search);
localStorage.setItem("lang", params.get("lang") ?? "cn");
document.body.classList.add(params.get("theme") === "dark" ? "dark" : "light");
const realFetch = window.fetch.bind(window);
window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const url = String(input instanceof Request ? input.url : input);
  if (url === "./prompts.json") return realFetch("/prompts.json", init);
  if (url.endsWith("/api/config")) return new Response(JSON.stringify({ needCode: false }), { headers: { "content-type": "application/json" } });
  return realFetch(input, init);
};
export {};
