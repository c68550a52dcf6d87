// Preview only: the prompts file sits beside the app's index page, and the
// agent list comes from a fixture chosen with ?agents=none|three|fail|slow.
const params = new URLSearchParams(location.search);
localStorage.setItem("lang", params.get("lang") ?? "cn");
const realFetch = window.fetch.bind(window);
const AGENTS = [
  { id: "1", code: "veyra-general", name: "国企通用助手", description: "制度查询、公文起草与日常问答" },
  { id: "2", code: "internal-audit-pro", name: "内审专家", description: "审计方案、底稿与审计发现的撰写和复核" },
  { id: "3", code: "contract-review", name: "合同审查助手", description: "逐条审查合同条款，给出风险等级与修改建议，适用于采购、销售和服务类合同" },
];
window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const url = String(input instanceof Request ? input.url : input);
  if (url === "./prompts.json") return realFetch("/prompts.json", init);
  if (url.endsWith("/agents")) {
    const mode = params.get("agents") ?? "three";
    if (mode === "slow") await new Promise(() => {});
    if (mode === "fail") return new Response('{"code":500,"message":"服务暂不可用"}', { status: 500 });
    const data = mode === "none" ? [] : AGENTS;
    return new Response(JSON.stringify({ code: 0, message: "ok", data }), { headers: { "content-type": "application/json" } });
  }
  return realFetch(input, init);
};
document.body.classList.add(params.get("theme") === "dark" ? "dark" : "light");
