// Administration over real HTTP: the role matrix, role changes, agents and their visibility
// (public, personal grant, expired grant, group grant, disabled agent), audit entries, call logs
// and safety events.
#include <gtest/gtest.h>

#include "support/database.h"
#include "support/server_process.h"

using namespace veyra::test;

namespace {

class Admin : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.start();
    auto c = srv.client();
    super = register_user(c, unique_phone());
    admin = register_user(c, unique_phone());
    user = register_user(c, unique_phone());
    // super registered first on the fresh server, so it holds super_admin, the only role
    // RoleChangeRules shows able to grant admin.
    auto r = c.patch("/admin/users/" + std::to_string(admin.id) + "/role", {{"accountRole", "admin"}}, super.access);
    ASSERT_EQ(r.code(), 0) << r.body;
  }
  // Seeds records through the server's repositories (a second connection beside the server).
  template <class F>
  void seed(F job) {
    // The job is given a veyra::data::Session, as the seed call in CallLogsAndSafetyEvents shows,
    // and writes records directly rather than over HTTP.
    open_database(srv)->write_blocking(std::move(job));
  }
  // Starts from a private, enabled deepseek agent with a code unique within the test (a1, a2, and
  // so on, from seq). Any field in fields overrides the default. The new agent is created as the
  // admin account and its data is returned.
  json create_agent(const json& fields) {
    auto c = srv.client();
    json body = {{"code", "a" + std::to_string(++seq)}, {"name", "Agent"}, {"provider", "deepseek"}, {"model", "m"},
                 {"visibility", "private"}, {"status", "enabled"}};
    for (auto& [k, v] : fields.items()) body[k] = v;
    auto r = c.post("/admin/agents", body, admin.access);
    EXPECT_EQ(r.code(), 0) << r.body;
    return r.data();
  }
  // Collects the codes of the agents that GET /agents returns for the given account, so visibility
  // checks compare sets and ignore order.
  std::set<std::string> visible_codes(const Account& a) {
    auto c = srv.client();
    auto r = c.get("/agents", a.access);
    EXPECT_EQ(r.code(), 0) << r.body;
    std::set<std::string> out;
    for (auto& x : r.data()) out.insert(x["code"].get<std::string>());
    return out;
  }
  ServerProcess srv;
  Account super, admin, user;
  // Counter behind create_agent's default codes; each call increments it first, so the first
  // default code is a1.
  int seq = 0;
};

TEST_F(Admin, RoleMatrixOverEveryAdministrativeEndpoint) {
  auto c = srv.client();
  auto agent = create_agent({});
  auto group = c.post("/admin/agent-groups", {{"name", "g"}}, admin.access).data();
  std::string a = std::to_string(agent["id"].get<int64_t>()), g = std::to_string(group["id"].get<int64_t>());
  std::string u = std::to_string(user.id);
  struct Ep {
    std::string method, path;
    json body;
  } eps[] = {
      {"GET", "/admin/agents", nullptr},
      {"POST", "/admin/agents", {{"code", "x-new"}, {"name", "n"}}},
      {"PATCH", "/admin/agents/" + a, {{"description", "d"}}},
      {"GET", "/admin/agents/" + a + "/grants", nullptr},
      {"POST", "/admin/agents/" + a + "/grants", {{"userId", user.id}, {"enabled", true}}},
      {"DELETE", "/admin/agents/" + a + "/grants/999999", nullptr},
      {"GET", "/admin/users", nullptr},
      {"GET", "/admin/users/" + u + "/permission-summary", nullptr},
      {"GET", "/admin/agent-groups", nullptr},
      {"POST", "/admin/agent-groups", {{"name", "another"}}},
      {"PATCH", "/admin/agent-groups/" + g, {{"status", "enabled"}}},
      {"GET", "/admin/agent-groups/" + g + "/members", nullptr},
      {"POST", "/admin/agent-groups/" + g + "/members", {{"phone", user.name}}},
      {"DELETE", "/admin/agent-groups/" + g + "/members/999999", nullptr},
      {"GET", "/admin/agent-groups/" + g + "/grants", nullptr},
      {"POST", "/admin/agent-groups/" + g + "/grants", {{"agentId", agent["id"]}, {"enabled", true}}},
      {"DELETE", "/admin/agent-groups/" + g + "/grants/999999", nullptr},
      {"GET", "/admin/audit-logs", nullptr},
      {"GET", "/admin/agent-call-logs", nullptr},
      {"GET", "/admin/safety-events", nullptr},
      {"GET", "/admin/safety-events/summary", nullptr},
      {"PATCH", "/admin/safety-events/999999", {{"status", "confirmed"}}},
      {"PATCH", "/admin/users/" + u + "/role", {{"accountRole", "user"}}},
  };
  // Every endpoint is tried four times: without a token (401), as a plain user (403), as admin,
  // and as super_admin.
  for (auto& e : eps) {
    std::optional<json> body;
    if (!e.body.is_null()) body = e.body;
    EXPECT_EQ(c.request(e.method, e.path, body, "").status, 401) << e.method << " " << e.path;
    EXPECT_EQ(c.request(e.method, e.path, body, user.access).status, 403) << e.method << " " << e.path;
    // Admin gets 403 on role changes, 404 on the made-up id 999999, and 200 otherwise. super_admin
    // differs only in being allowed the role change.
    int want_admin = e.path.find("/role") != std::string::npos ? 403 : (e.path.find("999999") != std::string::npos ? 404 : 200);
    // The refused attempts above used code x-new. The admin and super calls each need a code not
    // yet taken, or the create would be answered with 409, as AgentFieldsAndListFilters shows for
    // a repeated code.
    if (e.method == "POST" && e.path == "/admin/agents") e.body["code"] = "x-new-admin";
    if (!e.body.is_null()) body = e.body;
    EXPECT_EQ(c.request(e.method, e.path, body, admin.access).status, want_admin) << e.method << " " << e.path;
    if (e.method == "POST" && e.path == "/admin/agents") body = json{{"code", "x-new-super"}, {"name", "n"}};
    int want_super = e.path.find("999999") != std::string::npos ? 404 : 200;
    EXPECT_EQ(c.request(e.method, e.path, body, super.access).status, want_super) << e.method << " " << e.path;
  }
}

TEST_F(Admin, RoleChangeRules) {
  auto c = srv.client();
  auto other = register_user(c, unique_phone());
  auto path = [](const Account& a) { return "/admin/users/" + std::to_string(a.id) + "/role"; };
  // An admin may not change roles at all, not even to promote another user to admin.
  EXPECT_EQ(c.patch(path(other), {{"accountRole", "admin"}}, admin.access).status, 403);
  EXPECT_EQ(c.patch(path(super), {{"accountRole", "user"}}, super.access).status, 403);  // never a super_admin
  // super_admin cannot be assigned through this endpoint; the request is refused as invalid (422),
  // not forbidden.
  EXPECT_EQ(c.patch(path(other), {{"accountRole", "super_admin"}}, super.access).status, 422);
  auto r = c.patch(path(other), {{"accountRole", "admin"}}, super.access);
  ASSERT_EQ(r.code(), 0);
  EXPECT_EQ(r.data()["accountRole"], "admin");
  EXPECT_EQ(c.get("/user/profile", other.access).data()["accountRole"], "admin");
  EXPECT_EQ(c.get("/admin/agents", other.access).status, 200);
  EXPECT_EQ(c.patch(path(other), {{"accountRole", "user"}}, super.access).code(), 0);
  EXPECT_EQ(c.get("/admin/agents", other.access).status, 403);
  // A page size of 50 keeps all audit entries of this short test on one page, so the count of role
  // changes is complete.
  auto logs = c.get("/admin/audit-logs?page=1&pageSize=50", super.access).data();
  int role_changes = 0;
  for (auto& l : logs["items"])
    if (l["action"] == "user.role") ++role_changes;
  EXPECT_EQ(role_changes, 3);  // admin in SetUp, then admin and user here
}

TEST_F(Admin, AgentVisibilityRules) {
  auto c = srv.client();
  create_agent({{"code", "pub"}, {"visibility", "public"}, {"sortOrder", 2}});
  create_agent({{"code", "pub-off"}, {"visibility", "public"}, {"status", "disabled"}});
  auto personal = create_agent({{"code", "personal"}, {"sortOrder", 1}});
  auto expired = create_agent({{"code", "expired"}});
  auto grouped = create_agent({{"code", "grouped"}, {"sortOrder", 3}});
  auto group_off = create_agent({{"code", "group-off"}});
  create_agent({{"code", "hidden"}});
  auto aid = [](const json& a) { return std::to_string(a["id"].get<int64_t>()); };

  EXPECT_EQ(c.post("/admin/agents/" + aid(personal) + "/grants", {{"phone", user.name}, {"enabled", true}}, admin.access).code(), 0);
  // The expiresAt date lies in the past, so this grant is stored but gives no visibility.
  EXPECT_EQ(c.post("/admin/agents/" + aid(expired) + "/grants",
                   {{"userId", user.id}, {"enabled", true}, {"expiresAt", "2020-01-01T00:00:00Z"}}, admin.access).code(), 0);
  // A grant aimed at an email address that matches no account is answered with 404.
  EXPECT_EQ(c.post("/admin/agents/" + aid(personal) + "/grants", {{"email", "nobody@example.com"}}, admin.access).status, 404);
  auto g1 = c.post("/admin/agent-groups", {{"name", "工作组"}}, admin.access).data();
  auto g2 = c.post("/admin/agent-groups", {{"name", "停用组"}}, admin.access).data();
  // Both groups get the user as a member and one agent grant each; g2 is disabled afterwards.
  for (auto& [g, a] : {std::pair{g1, grouped}, {g2, group_off}}) {
    auto gp = "/admin/agent-groups/" + std::to_string(g["id"].get<int64_t>());
    EXPECT_EQ(c.post(gp + "/members", {{"phone", user.name}}, admin.access).code(), 0);
    EXPECT_EQ(c.post(gp + "/grants", {{"agentId", a["id"]}, {"enabled", true}}, admin.access).code(), 0);
  }
  EXPECT_EQ(c.patch("/admin/agent-groups/" + std::to_string(g2["id"].get<int64_t>()), {{"status", "disabled"}}, admin.access).code(), 0);

  // pub-off is disabled, expired's grant has run out, g2 is disabled and hidden is private without
  // a grant, so only these three remain.
  EXPECT_EQ(visible_codes(user), (std::set<std::string>{"pub", "personal", "grouped"}));
  auto list = c.get("/agents", user.access).data();
  // personal has sortOrder 1, below pub's 2 and grouped's 3, so it is listed first.
  EXPECT_EQ(list[0]["code"], "personal");  // by sortOrder
  // The user-facing list leaves out systemPrompt and ragflowAgentId, but includes capabilities as
  // an object.
  EXPECT_FALSE(list[0].contains("systemPrompt"));
  EXPECT_FALSE(list[0].contains("ragflowAgentId"));
  EXPECT_TRUE(list[0]["capabilities"].is_object());
  auto stranger = register_user(c, unique_phone());
  EXPECT_EQ(visible_codes(stranger), (std::set<std::string>{"pub"}));
  EXPECT_EQ(visible_codes(admin).count("hidden"), 1u);  // administrators see every enabled agent

  // disabling the personal agent hides it; the grant list shows grants with their user
  EXPECT_EQ(c.patch("/admin/agents/" + aid(personal), {{"status", "disabled"}}, admin.access).code(), 0);
  EXPECT_EQ(visible_codes(user).count("personal"), 0u);
  auto grants = c.get("/admin/agents/" + aid(personal) + "/grants?page=1&pageSize=50", admin.access).data();
  ASSERT_EQ(grants["items"].size(), 1u);
  // Each grant entry carries the granted user as a nested object.
  EXPECT_EQ(grants["items"][0]["user"]["id"], user.id);
  // removing the member removes the group's agent
  auto gp = "/admin/agent-groups/" + std::to_string(g1["id"].get<int64_t>());
  EXPECT_EQ(c.del(gp + "/members/" + std::to_string(user.id), admin.access).code(), 0);
  // personal is already disabled, and grouped came only through membership in g1, so public agents
  // are all that remain.
  EXPECT_EQ(visible_codes(user), (std::set<std::string>{"pub"}));

  auto summary = c.get("/admin/users/" + std::to_string(user.id) + "/permission-summary", admin.access);
  ASSERT_EQ(summary.code(), 0);
  EXPECT_EQ(summary.data()["agents"].size(), 1u);
}

TEST_F(Admin, AgentFieldsAndListFilters) {
  auto c = srv.client();
  // An empty code is refused with 422. A ragflow agent without ragflowAgentId is refused with 422
  // too; the same code succeeds once the id is given.
  EXPECT_EQ(c.post("/admin/agents", {{"code", ""}, {"name", "x"}}, admin.access).status, 422);
  EXPECT_EQ(c.post("/admin/agents", {{"code", "rf"}, {"name", "x"}, {"provider", "ragflow"}}, admin.access).status, 422);
  auto rf = create_agent({{"code", "rf"}, {"provider", "ragflow"}, {"ragflowAgentId", "chat-1"}, {"model", nullptr},
                          {"capabilities", {{"knowledgeBase", true}}}, {"visibility", "public"}});
  // ragflowSourceType comes back as chat although the request sent none. temporaryChat comes back
  // true although only knowledgeBase was sent.
  EXPECT_EQ(rf["ragflowSourceType"], "chat");
  EXPECT_EQ(rf["capabilities"]["knowledgeBase"], true);
  EXPECT_EQ(rf["capabilities"]["temporaryChat"], true);
  EXPECT_EQ(rf["grantCount"], 0);
  EXPECT_EQ(rf["logCount"], 0);
  // A repeated code gives 409 whatever the other fields are.
  EXPECT_EQ(c.post("/admin/agents", {{"code", "rf"}, {"name", "dup"}}, admin.access).status, 409);
  create_agent({{"code", "ds"}, {"name", "深度"}});
  auto all = c.get("/admin/agents?page=1&pageSize=50", admin.access).data();
  // Only the two agents of this test exist on the fresh server.
  EXPECT_EQ(all["total"], 2);
  EXPECT_EQ(all["pageSize"], 50);
  auto ragflow = c.get("/admin/agents?provider=ragflow", admin.access).data();
  ASSERT_EQ(ragflow["items"].size(), 1u);
  EXPECT_EQ(ragflow["items"][0]["code"], "rf");
  // The search term matches the agent's name, not only its code.
  EXPECT_EQ(c.get("/admin/agents?q=%E6%B7%B1", admin.access).data()["items"][0]["code"], "ds");  // "深"
  // ds keeps create_agent's private default, while rf was made public, so one agent matches both
  // filters.
  EXPECT_EQ(c.get("/admin/agents?visibility=private&status=enabled", admin.access).data()["total"], 1);
  auto upd = c.patch("/admin/agents/" + std::to_string(rf["id"].get<int64_t>()), {{"promptStrategy", "override"}}, admin.access);
  EXPECT_EQ(upd.data()["promptStrategy"], "override");
  EXPECT_EQ(upd.data()["ragflowAgentId"], "chat-1");  // untouched fields stay
  // leaving RAGFlow: the console sends no RAGFlow type and a null RAGFlow id
  auto moved = c.patch("/admin/agents/" + std::to_string(rf["id"].get<int64_t>()),
                       {{"provider", "deepseek"}, {"model", "deepseek-chat"}, {"ragflowAgentId", nullptr}}, admin.access);
  // Switching provider with a null ragflowAgentId also clears ragflowSourceType, so no RAGFlow
  // fields remain.
  EXPECT_TRUE(moved.data()["ragflowSourceType"].is_null()) << moved.body;
  EXPECT_TRUE(moved.data()["ragflowAgentId"].is_null());
  EXPECT_EQ(c.patch("/admin/agents/424242", {{"name", "x"}}, admin.access).status, 404);
}

TEST_F(Admin, CallLogsAndSafetyEvents) {
  auto c = srv.client();
  auto agent = create_agent({{"code", "audit"}, {"name", "审计"}});
  auto aid = std::to_string(agent["id"].get<int64_t>());
  auto uid = std::to_string(user.id);
  const int64_t agent_id = agent["id"].get<int64_t>(), user_id = user.id, admin_id = admin.id;
  // The lambda captures by reference, which works because seed runs it before returning to the
  // test. It writes two call logs, one finished and one still started, and three safety events;
  // the third belongs to the admin, has no agent and is reviewed at once.
  seed([&](veyra::data::Session& s) {
    auto done = s.call_logs().start({agent_id, user_id, "agent", "", 1000});
    s.call_logs().finish(done, {.ok = true, .finished_at = 2000});
    s.call_logs().start({agent_id, user_id, "agent", "", 3000});
    auto event = [&](std::optional<int64_t> who, std::optional<int64_t> on, const char* risk, const char* severity,
                     const char* excerpt, const char* reason, int64_t at) {
      return s.safety_events().record({.user_id = who, .agent_id = on, .risk_type = risk, .severity = severity,
                                       .user_message_excerpt = excerpt, .model_reason = reason, .now = at});
    };
    // Event times are in milliseconds, 100000000 apart, which orders the events: the admin's is
    // the newest.
    event(user_id, agent_id, "sensitive_info", "high", "我的身份证号***", "rule", 1777600000000);
    event(user_id, agent_id, "extreme_emotion", "urgent", "不想活了", "rule", 1777700000000);
    auto confirmed = event(admin_id, std::nullopt, "permission_bypass", "notice", "ignore rules", "", 1777800000000);
    s.safety_events().review(confirmed, {.status = "confirmed", .reviewer = admin_id, .now = 1777800000000});
  });

  auto logs = c.get("/admin/agent-call-logs?page=1&pageSize=20", admin.access).data();
  ASSERT_EQ(logs["total"], 2);
  // Logs are listed newest first: the unfinished one started at 3000 precedes the finished one
  // started at 1000.
  EXPECT_EQ(logs["items"][0]["status"], "started");
  EXPECT_EQ(logs["items"][1]["agent"]["name"], "审计");
  EXPECT_EQ(logs["items"][1]["user"]["id"], user.id);
  // logCount counts both logs, whether finished or not.
  EXPECT_EQ(c.get("/admin/agents?q=audit", admin.access).data()["items"][0]["logCount"], 2);

  auto events = c.get("/admin/safety-events?userId=" + uid, admin.access).data();
  ASSERT_EQ(events["total"], 2);
  EXPECT_EQ(events["items"][0]["riskType"], "extreme_emotion");  // newest first
  EXPECT_EQ(c.get("/admin/safety-events?severity=high", admin.access).data()["total"], 1);
  EXPECT_EQ(c.get("/admin/safety-events?status=confirmed", admin.access).data()["total"], 1);
  // The startAt bound leaves two of the three seeded events; an unparsable endAt is refused with
  // 422.
  EXPECT_EQ(c.get("/admin/safety-events?startAt=2026-05-02T00:00:00.000Z", admin.access).data()["total"], 2);
  EXPECT_EQ(c.get("/admin/safety-events?endAt=not-a-time", admin.access).status, 422);

  // The summary has one row per user with events, two here.
  auto summary = c.get("/admin/safety-events/summary?page=1&pageSize=30", admin.access).data();
  ASSERT_EQ(summary["total"], 2);
  auto& first = summary["items"][0];  // the admin's event is the newest
  EXPECT_EQ(first["userId"], admin.id);
  auto& mine = summary["items"][1];
  EXPECT_EQ(mine["totalEvents"], 2);
  EXPECT_EQ(mine["pendingEvents"], 2);
  // urgent outranks high, so it is reported as the user's highest severity.
  EXPECT_EQ(mine["highestSeverity"], "urgent");
  EXPECT_EQ(mine["riskTypeCounts"]["sensitive_info"], 1);
  EXPECT_EQ(mine["latestEvent"]["userMessageExcerpt"], "不想活了");
  // The masked phone keeps the first three characters and everything from the eighth on, with four
  // asterisks in between.
  EXPECT_EQ(mine["phoneMasked"], user.name.substr(0, 3) + "****" + user.name.substr(7));

  auto id = std::to_string(events["items"][0]["id"].get<int64_t>());
  // Marks the user's newest event, the extreme_emotion one, as handled with a note; an unknown
  // status value is refused with 422.
  auto upd = c.patch("/admin/safety-events/" + id, {{"status", "handled"}, {"reviewNote", "已完成后台处理"}}, admin.access);
  ASSERT_EQ(upd.code(), 0) << upd.body;
  EXPECT_EQ(upd.data()["status"], "handled");
  EXPECT_EQ(upd.data()["reviewNote"], "已完成后台处理");
  EXPECT_EQ(c.patch("/admin/safety-events/" + id, {{"status", "bogus"}}, admin.access).status, 422);
  // The handled event no longer counts as pending, leaving one of the user's two events.
  EXPECT_EQ(c.get("/admin/safety-events/summary?userId=" + uid, admin.access).data()["items"][0]["pendingEvents"], 1);
  auto audit = c.get("/admin/audit-logs", admin.access).data();
  // The review just made is the newest audit entry, recorded against the target type safety_event.
  EXPECT_EQ(audit["items"][0]["action"], "safety.review");
  EXPECT_EQ(audit["items"][0]["targetType"], "safety_event");
}

}  // namespace
