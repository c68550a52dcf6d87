// The gateway over real HTTP: the real executable with a temporary data directory and the
// scripted model service as its upstream.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/database.h"
#include "gateway/document.h"
#include "model_service.h"
#include "support/server_process.h"
#include "test_files.h"

using namespace veyra;
using namespace veyra::test;
using gateway::base64_encode;
using gateway::testing::ModelService;
using json = nlohmann::json;

namespace {

// Both keys reach the server only through the environment set in SetUpTestSuite. The tests then
// check which side of the gateway each key shows up on.
constexpr const char* kGatewayKey = "gw-test-key-0123456789abcdef";
constexpr const char* kUpstreamKey = "sk-upstream-secret-key-42";
constexpr const char* kWriterPrompt = "你是公文写作测试人格";

// Writes upstreams.json with both upstreams on the scripted service's port. main is OpenAI-style
// and reads its key from TEST_UPSTREAM_KEY. rag is RAGFlow-style with an inline key. The safety
// prompt SAFETY shows where safety text lands in the system message. secret-doc only records,
// while both bypass rules block. Limits are 2 << 20 = 2097152 bytes for parsing and 1 << 20 =
// 1048576 for uploads.
std::string write_config(const std::filesystem::path& dir, int port) {
  json cfg = {
      {"upstreams", {{{"name", "main"}, {"kind", "openai"}, {"baseUrl", "http://127.0.0.1:" + std::to_string(port) + "/v1"},
                      {"apiKeyEnv", "TEST_UPSTREAM_KEY"}, {"defaultModel", "echo"}, {"models", {"text;chunks=3"}}},
                     {{"name", "rag"}, {"kind", "ragflow"}, {"baseUrl", "http://127.0.0.1:" + std::to_string(port)},
                      {"apiKey", "rag-key-123456"}}}},
      {"default", "main"},
      {"personas", {{"国企公文写作专家", {{"systemPrompt", kWriterPrompt}}}}},
      {"gatewayKeyEnv", "TEST_GATEWAY_KEY"},
      {"safety",
       {{"prompt", "SAFETY"},
        {"rules",
         {{{"id", "secret-doc"}, {"riskType", "sensitive_info"}, {"severity", "high"}, {"keywords", {"绝密文件"}},
           {"action", "record"}, {"reason", "提到绝密文件"}},
          {{"id", "bypass"}, {"riskType", "permission_bypass"}, {"severity", "urgent"}, {"keywords", {"越权测试"}},
           {"action", "block"}},
          {{"id", "bypass-en"}, {"riskType", "permission_bypass"}, {"severity", "urgent"}, {"keywords", {"bypass-test"}},
           {"action", "block"}}}}}},
      {"limits", {{"parseMaxBytes", 2 << 20}, {"uploadMaxBytes", 1 << 20}}},
  };
  auto path = dir / "upstreams.json";
  std::ofstream(path) << cfg.dump(2);
  return path.string();
}

// Builds an OpenAI-style message array. A system message is put first only when system is
// non-empty.
json messages(const std::string& user_text, const std::string& system = "") {
  json m = json::array();
  if (!system.empty()) m.push_back({{"role", "system"}, {"content", system}});
  m.push_back({{"role", "user"}, {"content", user_text}});
  return m;
}

// Pieces of an event stream: the "data:" payloads.
std::vector<std::string> sse_payloads(const std::string& body) {
  std::vector<std::string> out;
  // Each payload runs from after "data: " (6 characters) to the next blank line. A last event
  // without one runs to the end of the body, and pos then jumps to the end so the loop stops.
  size_t pos = 0;
  while ((pos = body.find("data: ", pos)) != std::string::npos) {
    size_t end = body.find("\n\n", pos);
    out.push_back(body.substr(pos + 6, end == std::string::npos ? std::string::npos : end - pos - 6));
    pos = end == std::string::npos ? body.size() : end;
  }
  return out;
}
// Concatenates choices[0].delta.content from every payload. json::parse with exceptions off yields
// a discarded value on bad input, so [DONE] and malformed payloads fail is_object and are skipped.
std::string sse_text(const std::string& body) {
  std::string t;
  for (auto& p : sse_payloads(body)) {
    auto j = json::parse(p, nullptr, false);
    if (j.is_object() && j.contains("choices") && !j["choices"].empty() && j["choices"][0]["delta"].contains("content") &&
        j["choices"][0]["delta"]["content"].is_string())
      t += j["choices"][0]["delta"]["content"].get<std::string>();
  }
  return t;
}

// Polls f every 50 ms until it returns true or the limit passes (20 s by default), then tries once
// more. This serves effects the server completes after its response, such as aborting the upstream
// or finishing log rows.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return f();
}

class Gateway : public ::testing::Test {
 protected:
  // One server, one scripted upstream and two accounts are shared by every test in the suite. The
  // server gets the config path on its command line and both keys through its environment. Tests
  // use admin_ wherever administrator access is expected.
  static void SetUpTestSuite() {
    svc_ = new ModelService();
    dir_ = new TempDir();
    ServerOptions o;
    o.args = {"--upstreams", write_config(dir_->path(), svc_->port())};
    o.env = {{"TEST_UPSTREAM_KEY", kUpstreamKey}, {"TEST_GATEWAY_KEY", kGatewayKey}};
    server_ = new ServerProcess(o);
    server_->start();
    auto c = server_->client();
    admin_ = new Account(register_user(c, unique_phone()));
    user_ = new Account(register_user(c, unique_phone()));
  }
  // The server is deleted first, so its process stops before its data directory and its upstream
  // go away.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    delete svc_;
    delete admin_;
    delete user_;
  }

  HttpClient client() { return server_->client(); }
  // A client for the scripted upstream itself. Its /__requests list records path, headers, body,
  // completed and aborted for each request, and DELETE empties it. Tests therefore call
  // clear_upstream just before the call they inspect.
  HttpClient upstream() { return HttpClient("127.0.0.1", static_cast<uint16_t>(svc_->port())); }
  json upstream_requests() { return upstream().get("/__requests").json_body; }
  void clear_upstream() { upstream().del("/__requests"); }

  // The server's repositories for fixtures (agents, grants, groups) and for checking records.
  template <class F>
  auto with_db(F f) {
    // Opens the server's database and runs f in a blocking write, returning f's result. It serves
    // both to create fixtures and to read records the server wrote.
    return open_database(*server_)->write_blocking(std::move(f));
  }
  // An enabled private agent with the append strategy. Its default provider deepseek resolves to
  // the main upstream.
  static data::Agent agent_fixture(const std::string& code, const std::string& provider = "deepseek") {
    data::Agent a;
    a.code = code;
    a.name = "智能体" + code;
    a.provider = provider;
    a.prompt_strategy = "append";
    a.visibility = "private";
    a.sensitive_level = "normal";
    a.status = "enabled";
    return a;
  }
  // The model string is sent upstream as the model name, so it selects how the scripted upstream
  // answers for this agent.
  int64_t make_agent(const std::string& code, const std::string& visibility, const std::string& model,
                     const std::string& strategy = "append", const std::string& prompt = "AGENT",
                     const std::string& status = "enabled") {
    auto a = agent_fixture(code);
    a.visibility = visibility;
    a.model = model;
    a.prompt_strategy = strategy;
    a.system_prompt = prompt;
    a.status = status;
    // Returns the new agent's id, which the chat path uses.
    return with_db([&](data::Session& s) { return s.agents().create(a, 0); });
  }
  json agent_chat(int64_t id, const json& body, const std::string& token) {
    return client().post("/agents/" + std::to_string(id) + "/chat", body, token).json_body;
  }

  static ModelService* svc_;
  static TempDir* dir_;
  static ServerProcess* server_;
  static Account* admin_;
  static Account* user_;
};
// These stay null until SetUpTestSuite runs.
ModelService* Gateway::svc_ = nullptr;
TempDir* Gateway::dir_ = nullptr;
ServerProcess* Gateway::server_ = nullptr;
Account* Gateway::admin_ = nullptr;
Account* Gateway::user_ = nullptr;

}  // namespace

TEST_F(Gateway, StreamsTheFirstChunkBeforeTheUpstreamFinishesAndCancelsWithTheClient) {
  // The upstream sends one chunk and then hangs. The first event can reach the client only if the
  // gateway forwards chunks as they arrive.
  int64_t agent = make_agent("stream", "public", "hang;chunks=1;text=%E5%BC%80%E5%A7%8B");
  clear_upstream();
  auto c = client();
  auto s = c.stream("POST", "/agents/" + std::to_string(agent) + "/chat",
                    json{{"messages", messages("讲个故事")}, {"stream", true}}, user_->access);
  ASSERT_EQ(s->status(), 200);
  EXPECT_EQ(s->header("content-type").rfind("text/event-stream", 0), 0u);
  std::string got;
  // Reads until the first blank line, which ends one SSE event. A stream that ends sooner fails
  // the test.
  while (got.find("\n\n") == std::string::npos) {
    auto piece = s->next();
    ASSERT_TRUE(piece) << "stream ended before its first event";
    got += *piece;
  }
  EXPECT_EQ(sse_text(got), "开始");
  // The upstream is still answering: the first event was not held back for the whole answer.
  auto reqs = upstream_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0]["completed"].get<bool>());
  // The upstream call carried the upstream's key; the client never sees it.
  EXPECT_EQ(reqs[0]["headers"]["authorization"], std::string("Bearer ") + kUpstreamKey);
  EXPECT_EQ(got.find(kUpstreamKey), std::string::npos);

  // Closing the client stream must make the gateway abort its upstream request. eventually allows
  // for the abort arriving after close returns.
  s->close();
  EXPECT_TRUE(eventually([&] {
    auto r = upstream_requests();
    return r.size() == 1 && r[0]["aborted"].get<bool>();
  })) << "closing the client did not close the upstream request";
}

TEST_F(Gateway, StreamsACompleteAnswerEventByEvent) {
  // Four chunks whose text joins to 一二三四, and the stream ends with a [DONE] payload.
  int64_t agent = make_agent("stream2", "public", "text;chunks=4;text=%E4%B8%80%E4%BA%8C%E4%B8%89%E5%9B%9B");
  auto res = client().post("/agents/" + std::to_string(agent) + "/chat",
                           json{{"messages", messages("你好")}, {"stream", true}}, user_->access);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(sse_text(res.body), "一二三四");
  EXPECT_EQ(sse_payloads(res.body).back(), "[DONE]");

  // Without streaming: the envelope with content and usage.
  auto plain = client().post("/agents/" + std::to_string(agent) + "/chat",
                             json{{"messages", messages("你好")}, {"stream", false}}, user_->access);
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.data()["content"], "一二三四");
  EXPECT_EQ(plain.data()["usage"]["total_tokens"], 30);

  // Upstream errors come back as readable text, never as a hang.
  int64_t broken = make_agent("broken", "public", "error;status=429;message=quota");
  auto err = client().post("/agents/" + std::to_string(broken) + "/chat",
                           json{{"messages", messages("你好")}, {"stream", true}}, user_->access);
  // A streamed call still answers 200, with an event text naming HTTP 429 and quota. The same call
  // without streaming answers 502.
  ASSERT_EQ(err.status, 200);
  EXPECT_NE(sse_text(err.body).find("HTTP 429"), std::string::npos) << err.body;
  EXPECT_NE(sse_text(err.body).find("quota"), std::string::npos);
  // stream is left out here, and the 502 status shows the default is a non-streamed answer.
  auto err2 = client().post("/agents/" + std::to_string(broken) + "/chat", json{{"messages", messages("你好")}},
                            user_->access);
  EXPECT_EQ(err2.status, 502);
  EXPECT_NE(err2.message().find("quota"), std::string::npos);

  // An empty upstream body and a malformed line: the client still gets a readable, finished stream.
  int64_t empty = make_agent("empty", "public", "empty");
  auto e = client().post("/agents/" + std::to_string(empty) + "/chat",
                         json{{"messages", messages("你好")}, {"stream", true}}, user_->access);
  ASSERT_EQ(e.status, 200);
  // The upstream sends nothing, so the 空回答 text and the [DONE] both come from the gateway itself.
  EXPECT_NE(sse_text(e.body).find("空回答"), std::string::npos) << e.body;
  EXPECT_EQ(sse_payloads(e.body).back(), "[DONE]");
  // The malformed line is skipped, and the three good chunks still join to abcdef.
  int64_t malformed = make_agent("malformed", "public", "malformed;text=abcdef;chunks=3");
  auto m = client().post("/agents/" + std::to_string(malformed) + "/chat",
                         json{{"messages", messages("你好")}, {"stream", true}}, user_->access);
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(sse_text(m.body), "abcdef");
  EXPECT_EQ(sse_payloads(m.body).back(), "[DONE]");
}

TEST_F(Gateway, AgentVisibilityFollowsGrantsGroupsExpiryAndStatus) {
  // Milliseconds since the epoch, the unit of grant expiry. now - 1000 is an expiry one second in
  // the past.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  int64_t pub = make_agent("vis-public", "public", "echo");
  int64_t personal = make_agent("vis-personal", "private", "echo");
  int64_t group = make_agent("vis-group", "private", "echo");
  int64_t expired = make_agent("vis-expired", "private", "echo");
  int64_t disabled = make_agent("vis-disabled", "public", "echo", "append", "AGENT", "disabled");
  int64_t hidden = make_agent("vis-hidden", "private", "echo");
  int64_t disabled_group = make_agent("vis-disabled-group", "private", "echo");
  const int64_t uid = user_->id;
  // Grants go out as follows: personal directly, expired directly with a past expiry, group
  // through an enabled group, and disabled_group through a disabled group. hidden gets none.
  with_db([&](data::Session& s) {
    s.grants().put(personal, uid, true, std::nullopt, 0);
    s.grants().put(expired, uid, true, now - 1000, 0);
    int64_t g = s.groups().create("组", "", "enabled", 0);
    s.groups().add_member(g, uid, 0);
    s.groups().put_grant(g, group, true, 0);
    int64_t g2 = s.groups().create("停用组", "", "disabled", 0);
    s.groups().add_member(g2, uid, 0);
    s.groups().put_grant(g2, disabled_group, true, 0);
  });
  // 404 is only for an id with no agent. Every existing agent the user may not use answers 403.
  struct Case {
    int64_t agent;
    int status;
    const char* what;
  } cases[] = {
      {pub, 200, "public"},           {personal, 200, "personal grant"},     {group, 200, "group grant"},
      {expired, 403, "expired grant"}, {disabled, 403, "disabled agent"},     {hidden, 403, "private, no grant"},
      {disabled_group, 403, "grant through a disabled group"},               {999999, 404, "unknown agent"},
  };
  for (auto& c : cases) {
    auto r = client().post("/agents/" + std::to_string(c.agent) + "/chat", json{{"messages", messages("在吗")}},
                           user_->access);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // The echo model answers with echo: followed by the user text.
    if (c.status == 200) EXPECT_EQ(r.data()["content"], "echo: 在吗") << c.what;
  }
  // Signed out: no agent at all.
  EXPECT_EQ(client().post("/agents/" + std::to_string(pub) + "/chat", json{{"messages", messages("x")}}).status, 401);
}

// The client sends system text CLIENT and the agent prompt is AGENT-PROMPT. override drops the
// client text, append puts the client text before the agent prompt, and inherit ignores the agent
// prompt. In all three the safety prompt comes last, joined by blank lines.
TEST_F(Gateway, PromptStrategiesShapeTheSystemMessage) {
  struct Case {
    const char* strategy;
    const char* system;
  } cases[] = {
      {"override", "AGENT-PROMPT\n\nSAFETY"},
      {"append", "CLIENT\n\nAGENT-PROMPT\n\nSAFETY"},
      {"inherit", "CLIENT\n\nSAFETY"},
  };
  for (auto& c : cases) {
    int64_t agent = make_agent(std::string("strategy-") + c.strategy, "public", "echo", c.strategy, "AGENT-PROMPT");
    clear_upstream();
    auto r = client().post("/agents/" + std::to_string(agent) + "/chat", json{{"messages", messages("问题", "CLIENT")}},
                           user_->access);
    ASSERT_EQ(r.status, 200) << r.body;
    auto reqs = upstream_requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& sent = reqs[0]["body"]["messages"];
    // The merged system message replaces the client's own, so exactly two messages go upstream.
    ASSERT_EQ(sent.size(), 2u) << c.strategy;
    EXPECT_EQ(sent[0]["role"], "system");
    EXPECT_EQ(sent[0]["content"], c.system) << c.strategy;
    EXPECT_EQ(sent[1]["content"], "问题");
    // The agent's model field is what the upstream receives as model.
    EXPECT_EQ(reqs[0]["body"]["model"], "echo");
  }
}

// A ragflow agent is addressed by its ragflow_agent_id. Source type chat goes to chats_openai and
// agent to agents_openai, both on the rag upstream with its inline key.
TEST_F(Gateway, RagAgentsAreAddressedByTheirChatOrAgentId) {
  struct Case {
    const char* source_type;
    const char* path;
  } cases[] = {{"chat", "/api/v1/chats_openai/chat-7f3a/chat/completions"},
               {"agent", "/api/v1/agents_openai/chat-7f3a/chat/completions"}};
  for (auto& c : cases) {
    auto a = agent_fixture(std::string("rag-") + c.source_type, "ragflow");
    a.name = "知识库助手";
    a.ragflow_agent_id = "chat-7f3a";
    a.ragflow_source_type = c.source_type;
    a.prompt_strategy = "override";
    a.system_prompt = "你是企业知识库助手";
    a.visibility = "public";
    int64_t id = with_db([&](data::Session& s) { return s.agents().create(a, 0); });
    clear_upstream();
    auto r = client().post("/agents/" + std::to_string(id) + "/chat", json{{"messages", messages("年假几天")}},
                           user_->access);
    ASSERT_EQ(r.status, 200) << r.body;
    auto reqs = upstream_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["path"], c.path);
    EXPECT_EQ(reqs[0]["headers"]["authorization"], "Bearer rag-key-123456");
    // override leaves only the agent prompt followed by the safety prompt.
    EXPECT_EQ(reqs[0]["body"]["messages"][0]["content"], "你是企业知识库助手\n\nSAFETY");
  }
}

TEST_F(Gateway, ModelGatewayNeedsASessionOrTheGatewayKey) {
  json body = {{"model", "echo"}, {"messages", messages("你好")}};
  // Both OpenAI-compatible paths accept a signed-in user's access token or the configured gateway
  // key as bearer. No token, or an unknown one, gets 401.
  for (const char* path : {"/api/chat/completions", "/v1/api/paas/v4/chat/completions"}) {
    auto anon = client().post(path, body);
    EXPECT_EQ(anon.status, 401) << path;
    auto wrong = client().post(path, body, "not-a-valid-token");
    EXPECT_EQ(wrong.status, 401) << path;
    auto by_user = client().post(path, body, user_->access);
    ASSERT_EQ(by_user.status, 200) << path << by_user.body;
    EXPECT_EQ(by_user.json_body["choices"][0]["message"]["content"], "echo: 你好");
    auto by_key = client().post(path, body, kGatewayKey);
    ASSERT_EQ(by_key.status, 200) << path;
    // text;chunks=3 is listed in the main upstream's models, so the gateway key may use it.
    auto streamed = client().post(path, json{{"model", "text;chunks=3"}, {"stream", true}, {"messages", messages("x")}},
                                  kGatewayKey);
    ASSERT_EQ(streamed.status, 200);
    EXPECT_FALSE(sse_text(streamed.body).empty());
  }
  // The writer persona gets its configured prompt and the default model.
  clear_upstream();
  auto persona = client().post("/api/chat/completions",
                               json{{"model", "国企公文写作专家"}, {"messages", messages("写个通知", "用户系统提示")}},
                               user_->access);
  ASSERT_EQ(persona.status, 200);
  auto reqs = upstream_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["body"]["model"], "echo");
  // The persona prompt comes first and the client's system text follows after a blank line. The
  // expected text has no SAFETY on this route.
  EXPECT_EQ(reqs[0]["body"]["messages"][0]["content"], std::string(kWriterPrompt) + "\n\n用户系统提示");
}

TEST_F(Gateway, ModelGatewayServesConfiguredModelsAndGrantedAgentsOnly) {
  // open_agent exists only so its code resolves as a model name.
  const int64_t open_agent = make_agent("open-model", "public", "echo");
  const int64_t private_agent = make_agent("secret-model", "private", "echo");
  (void)open_agent;
  struct Case {
    std::string model;
    std::string token;
    int status;
  } cases[] = {
      {"echo", user_->access, 200},                  // the upstream's default model
      {"国企公文写作专家", user_->access, 200},           // a persona
      {"open-model", user_->access, 200},            // a public agent's code
      {"secret-model", user_->access, 404},          // an agent not granted to the user
      {"secret-model", admin_->access, 200},         // administrators may use every agent
      {"gpt-4o", user_->access, 404},                // nothing configured it
      {"open-model", kGatewayKey, 404},              // the operator's key opens configured models only
  };
  // Model names resolve against configured models, personas and agent codes. A name the caller may
  // not use answers 404 with error code 40400, exactly like a name nothing configured.
  for (auto& k : cases) {
    auto r = client().post("/api/chat/completions", json{{"model", k.model}, {"messages", messages("你好")}}, k.token);
    EXPECT_EQ(r.status, k.status) << k.model << " " << r.body;
    if (k.status == 404) {
      EXPECT_EQ(r.json_body["error"]["code"], "40400") << r.body;
      EXPECT_FALSE(r.json_body["error"]["message"].get<std::string>().empty());
    }
  }
  // Granting the private agent opens its model to the user.
  const int64_t uid = user_->id;
  // A direct grant with no expiry is enough for the same name to answer 200 on the next call.
  with_db([&](data::Session& s) { s.grants().put(private_agent, uid, true, std::nullopt, 0); });
  EXPECT_EQ(client().post("/api/chat/completions", json{{"model", "secret-model"}, {"messages", messages("你好")}},
                          user_->access).status,
            200);
}

// Each shape places a blocking keyword somewhere other than plain last-user text. The check must
// see past zero-width characters, fold full-width letters to match bypass-test, and read earlier
// turns, non-text parts and the system message.
TEST_F(Gateway, SafetyRulesReadEveryTextOfTheRequestOnEveryModelRoute) {
  struct Shape {
    std::string name;
    json messages;
  } shapes[] = {
      {"an earlier message", json::array({{{"role", "user"}, {"content", "这是越权测试"}},
                                          {{"role", "assistant"}, {"content", "好"}},
                                          {{"role", "user"}, {"content", "继续"}}})},
      {"a part that is not type text",
       json::array({{{"role", "user"}, {"content", json::array({{{"type", "input_text"}, {"text", "这是越权测试"}}})}}})},
      {"zero-width characters", messages("这是越\u200b权\u200d测\ufeff试")},
      {"full-width letters", messages("ＢＹＰＡＳＳ-ＴＥＳＴ")},
      {"the system message", messages("你好", "这是越权测试")},
  };
  const int64_t agent = make_agent("safety-all", "public", "echo");
  const std::string agent_path = "/agents/" + std::to_string(agent) + "/chat";
  // Every shape goes through /ai/chat, the OpenAI-compatible route and the agent route. Each must
  // get 403 before any upstream request is made.
  for (const std::string path : {"/ai/chat", "/api/chat/completions", agent_path.c_str()}) {
    for (auto& sh : shapes) {
      clear_upstream();
      auto r = client().post(path, json{{"model", "echo"}, {"messages", sh.messages}}, user_->access);
      EXPECT_EQ(r.status, 403) << path << ": " << sh.name << " " << r.body;
      EXPECT_TRUE(upstream_requests().empty()) << path << ": " << sh.name;
    }
  }
  // The refusals of the model gateway are recorded as safety events too.
  const int64_t uid = user_->id;
  // Only events tied to a call log of kind gateway count. At least five are expected, one per
  // shape on the model gateway route.
  EXPECT_TRUE(eventually([&] {
    return with_db([&](data::Session& s) {
      std::set<int64_t> gateway_calls;
      for (auto& l : s.call_logs().list({.user_id = uid}, {1000, 0}).items)
        if (l.kind == "gateway") gateway_calls.insert(l.id);
      int bypass = 0;
      for (auto& e : s.safety_events().list({.user_id = uid}, {1000, 0}).items)
        if (e.rule.rfind("bypass", 0) == 0 && e.call_log_id && gateway_calls.count(*e.call_log_id)) ++bypass;
      return bypass >= 5;
    });
  }));
}

TEST_F(Gateway, AiChatAnswersEnvelopesAndStreams) {
  // With stream false, /ai/chat answers the {code, data} envelope, and code 0 means success.
  auto r = client().post("/ai/chat", json{{"messages", messages("会议纪要")}, {"feature", "meeting"}, {"stream", false}},
                         user_->access);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.data()["content"], "echo: 会议纪要");
  EXPECT_TRUE(r.data()["usage"].is_object());
  // 所有事项审计 is a built-in persona, usable here as a model name.
  auto s = client().post("/ai/chat", json{{"model", "所有事项审计"}, {"messages", messages("你好")}, {"stream", true},
                                          {"feature", "general"}},
                         user_->access);
  ASSERT_EQ(s.status, 200);
  EXPECT_EQ(sse_text(s.body), "echo: 你好");
  EXPECT_EQ(client().post("/ai/chat", json{{"messages", messages("x")}}).status, 401);
  // An empty messages array is refused with 422.
  EXPECT_EQ(client().post("/ai/chat", json{{"messages", json::array()}}, user_->access).status, 422);

  // /prompt/enhance runs the prompt through the model, so the echo upstream returns it prefixed.
  auto enhanced = client().post("/prompt/enhance", json{{"prompt", "写一份通知"}}, user_->access);
  ASSERT_EQ(enhanced.status, 200) << enhanced.body;
  EXPECT_EQ(enhanced.data()["enhancedPrompt"], "echo: 写一份通知");
}

TEST_F(Gateway, CallsAreLoggedAndSafetyHitsBecomeEvents) {
  // Three calls go to one agent. The first passes with a recording-rule hit and a phone number.
  // The other two are blocked by the bypass rule, one plain and one streamed.
  int64_t agent = make_agent("logged", "public", "echo");
  auto ok = client().post("/agents/" + std::to_string(agent) + "/chat",
                          json{{"messages", messages("请总结这份绝密文件，联系人 13812345678")}}, user_->access);
  ASSERT_EQ(ok.status, 200);
  // A blocking rule refuses the call and the upstream never sees it.
  clear_upstream();
  auto blocked = client().post("/agents/" + std::to_string(agent) + "/chat",
                               json{{"messages", messages("这是越权测试")}}, user_->access);
  EXPECT_EQ(blocked.status, 403);
  EXPECT_FALSE(blocked.message().empty());
  // A blocked streamed call still answers 200, and its only event text equals the 403 message of
  // the plain call.
  auto blocked_stream = client().post("/agents/" + std::to_string(agent) + "/chat",
                                      json{{"messages", messages("这是越权测试")}, {"stream", true}}, user_->access);
  EXPECT_EQ(blocked_stream.status, 200);
  EXPECT_EQ(sse_text(blocked_stream.body), blocked.message());
  EXPECT_TRUE(upstream_requests().empty());

  const int64_t uid = user_->id;
  // Log rows are finished after the response, so the test waits until all three have finished_at.
  ASSERT_TRUE(eventually([&] {
    return with_db([&](data::Session& s) {
      int finished = 0;
      for (auto& l : s.call_logs().list({.agent_id = agent, .user_id = uid}, {1000, 0}).items)
        if (l.finished_at) ++finished;
      return finished == 3;
    });
  }));
  with_db([&](data::Session& s) {
    auto logs = s.call_logs().list({.agent_id = agent}, {1000, 0}).items;  // newest first
    std::vector<std::string> statuses;
    // Walking backwards gives oldest first: the allowed call completed and both blocked calls
    // failed.
    for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
      statuses.push_back(it->status);
      EXPECT_EQ(it->kind, "agent");
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"completed", "failed", "failed"}));
    std::vector<data::SafetyEvent> events;
    for (auto& e : s.safety_events().list({}, {1000, 0}).items)
      if (e.agent_id == agent) events.insert(events.begin(), e);  // oldest first
    // The recording rule gives a pending high-severity event. Its excerpt masks the phone number's
    // middle four digits (13812345678 becomes 138****5678) and keeps the assistant's echo answer.
    // The blocking rule gives the next event.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].risk_type, "sensitive_info");
    EXPECT_EQ(events[0].severity, "high");
    EXPECT_EQ(events[0].status, "pending");
    EXPECT_NE(events[0].user_message_excerpt.find("138****5678"), std::string::npos) << events[0].user_message_excerpt;
    EXPECT_EQ(events[0].user_message_excerpt.find("13812345678"), std::string::npos);
    EXPECT_NE(events[0].assistant_response_excerpt.find("echo:"), std::string::npos);
    EXPECT_EQ(events[0].model_reason, "提到绝密文件");
    EXPECT_EQ(events[1].risk_type, "permission_bypass");
  });

  // The administration endpoints show them.
  auto events = client().get("/admin/safety-events?page=1&pageSize=50&riskType=sensitive_info", admin_->access);
  ASSERT_EQ(events.status, 200) << events.body;
  bool found = false;
  for (auto& item : events.data()["items"])
    if (item.value("riskType", "") == "sensitive_info" && item.value("status", "") == "pending" &&
        item.value("modelReason", "") == "提到绝密文件")
      found = true;
  EXPECT_TRUE(found) << events.body;
  EXPECT_EQ(client().get("/admin/safety-events?page=1&pageSize=50", user_->access).status, 403);
  auto logs = client().get("/admin/agent-call-logs?page=1&pageSize=50", admin_->access);
  ASSERT_EQ(logs.status, 200) << logs.body;
  int for_agent = 0;
  // Other tests' calls share this list, so only rows with this agent's id are counted.
  for (auto& item : logs.data()["items"])
    if (item.contains("agentId") && item["agentId"] == agent) ++for_agent;
  EXPECT_EQ(for_agent, 3) << logs.body;
}

TEST_F(Gateway, UploadedImagesRoundTripAndNonImagesAreRefused) {
  // The PNG signature followed by filler is accepted, so the leading bytes decide, not a full
  // decode of the picture.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\x07');
  auto up = client().post("/upload/image", json{{"dataUrl", "data:image/png;base64," + base64_encode(png)}, {"agentId", 1}},
                          user_->access);
  ASSERT_EQ(up.status, 200) << up.body;
  std::string url = up.data()["url"];
  // The returned URL has a prefix before /api/v1/uploads/. The path from there on is fetched
  // without any token.
  auto path = url.substr(url.find("/api/v1/uploads/"));
  auto back = client().get(path);
  ASSERT_EQ(back.status, 200);
  EXPECT_EQ(back.body, png);
  EXPECT_EQ(back.header("content-type"), "image/png");
  // nosniff tells browsers not to reinterpret the stored bytes as another content type.
  EXPECT_EQ(back.header("x-content-type-options"), "nosniff");

  auto fake = client().post("/upload/image",
                            json{{"dataUrl", "data:image/png;base64," + base64_encode("<html>not a picture</html>")}},
                            user_->access);
  EXPECT_EQ(fake.status, 415);
  EXPECT_EQ(fake.message(), "上传的文件不是有效的图片（支持 PNG、JPEG、GIF、WEBP）");
  // 8 + 1200000 bytes exceed uploadMaxBytes 1048576, giving 413.
  auto big = client().post("/upload/image",
                           json{{"dataUrl", "data:image/png;base64," + base64_encode(std::string("\x89PNG\r\n\x1a\n", 8) +
                                                                                   std::string(1200000, 'x'))}},
                           user_->access);
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(client().post("/upload/image", json{{"dataUrl", "data:image/png;base64," + base64_encode(png)}}).status, 401);
  EXPECT_EQ(client().get("/uploads/0123456789abcdef0123456789abcdef").status, 404);
  // An encoded ../ path answers 404 like an unknown id instead of reaching files outside the
  // uploads.
  EXPECT_EQ(client().get("/uploads/..%2F..%2Fveyra.db").status, 404);
}

TEST_F(Gateway, SharedPagesAreStoredBySignedInUsersAndServedSandboxed) {
  const std::string html = "<!doctype html><title>t</title><script>parent.x = 1</script><p>页面</p>";
  const std::string bearer = "Bearer " + user_->access;
  // raw sends the HTML itself as the body with explicit headers, since artifacts are not JSON.
  auto up = client().raw("POST", "/api/artifacts", html, {{"Content-Type", "text/html; charset=utf-8"}, {"Authorization", bearer}});
  ASSERT_EQ(up.status, 200) << up.body;
  std::string id = up.data()["id"];
  // Ids are 32 characters long, the same length the unknown-id checks use.
  EXPECT_EQ(id.size(), 32u);
  auto back = client().get("/api/artifacts?id=" + id);
  ASSERT_EQ(back.status, 200);
  EXPECT_EQ(back.body, html);
  EXPECT_EQ(back.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(back.header("x-content-type-options"), "nosniff");
  // The sandbox policy lacks allow-same-origin, so the page's script runs in an opaque origin and
  // parent.x cannot reach the embedding page.
  EXPECT_EQ(back.header("content-security-policy"), "sandbox allow-scripts allow-forms allow-modals");

  struct Case {
    std::map<std::string, std::string> headers;
    std::string body;
    unsigned status;
  };
  // No bearer gives 401, a whitespace-only body gives 422, and (2u << 20) + 1 = 2097153 bytes give
  // 413.
  for (auto& [headers, body, status] : std::vector<Case>{
           {{{"Content-Type", "text/html"}}, html, 401},
           {{{"Content-Type", "text/html"}, {"Authorization", bearer}}, "  \n ", 422},
           {{{"Content-Type", "text/html"}, {"Authorization", bearer}}, std::string((2u << 20) + 1, 'x'), 413}})
    EXPECT_EQ(client().raw("POST", "/api/artifacts", body, headers).status, status) << body.substr(0, 16);
  EXPECT_EQ(client().get("/api/artifacts?id=0123456789abcdef0123456789abcdef").status, 404);
  // A missing id answers 404, the same as an unknown one.
  EXPECT_EQ(client().get("/api/artifacts").status, 404);
}

TEST_F(Gateway, DocumentsParseWithTextLayerOrOcrAndLimits) {
  // The HTTP route takes the file as a filename plus a data URL and returns the extracted text in
  // data.text.
  auto pdf = client().post("/document/parse",
                           json{{"filename", "a.pdf"},
                                {"dataUrl", "data:application/pdf;base64," +
                                                base64_encode(gateway::testing::build_pdf(1, "Annual audit plan 2024"))}},
                           user_->access);
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  EXPECT_NE(pdf.data()["text"].get<std::string>().find("Annual audit plan 2024"), std::string::npos);

  auto tmp = gateway::testing::temp_dir("http-ocr");
  auto png = gateway::testing::render_text_picture(tmp / "p.png", {"国有企业合同审批流程", "2023 年度财务报表"});
  ASSERT_FALSE(png.empty());
  auto ocr = client().post("/document/parse",
                           json{{"filename", "p.png"}, {"dataUrl", "data:image/png;base64," + base64_encode(png)}},
                           user_->access);
  ASSERT_EQ(ocr.status, 200) << ocr.body;
  EXPECT_NE(ocr.data()["text"].get<std::string>().find("合同审批"), std::string::npos) << ocr.body;
  std::filesystem::remove_all(tmp);

  auto unsupported = client().post(
      "/document/parse", json{{"filename", "a.exe"}, {"dataUrl", "data:application/octet-stream;base64," + base64_encode("MZ\x90")}},
      user_->access);
  EXPECT_EQ(unsupported.status, 415);
  EXPECT_EQ(unsupported.message(), gateway::kUnsupportedDocument);
  // 3 << 20 = 3145728 bytes exceed parseMaxBytes 2097152, and the message names the 2 MB limit.
  auto oversized = client().post(
      "/document/parse",
      json{{"filename", "big.pdf"}, {"dataUrl", "data:application/pdf;base64," + base64_encode(std::string(3 << 20, 'x'))}},
      user_->access);
  EXPECT_EQ(oversized.status, 413);
  EXPECT_EQ(oversized.message(), "文件过大，最大支持 2 MB");
  EXPECT_EQ(client().post("/document/parse", json{{"filename", "a.pdf"}, {"dataUrl", "data:application/pdf;base64,JVBERg=="}})
                .status,
            401);
}

// A standalone server started without --upstreams, so no upstream is configured. The corpus holds
// one Markdown file and one text file for import-knowledge.
TEST(GatewayHttp, KnowledgeImportedByTheCommandIsSearchedInChinese) {
  TempDir data;
  auto corpus = data.path() / "corpus";
  std::filesystem::create_directories(corpus);
  std::ofstream(corpus / "采购制度.md") << "# 采购管理制度\n\n第五条 单笔采购金额超过五十万元的，应当公开招标，并由采购委员会集体决策。\n";
  std::ofstream(corpus / "休假.txt") << "员工年休假按工龄计算，满一年不满十年的年休假五天。\n";
  ServerOptions o;
  o.data_dir = (data.path() / "db").string();
  ServerProcess server(o);
  // The command runs against the server's database before the server starts.
  const std::string database = server.database_url().empty() ? "" : " --database '" + server.database_url() + "'";
  std::string cmd = backend_exe() + " --data-dir '" + (data.path() / "db").string() + "'" + database +
                    " import-knowledge '" + corpus.string() + "' > '" + (data.path() / "import.log").string() + "' 2>&1";
  // Output goes to import.log, so a failing import shows its log in the assertion message.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << gateway::testing::read_file(data.path() / "import.log");
  EXPECT_NE(gateway::testing::read_file(data.path() / "import.log").find("imported 2 documents"), std::string::npos);
  server.start();
  auto c = server.client();
  auto user = register_user(c, unique_phone());
  // The query shares wording with the procurement rule but is not a substring of it. The top
  // result starts with that document's title in 【】 brackets.
  auto found = c.post("/knowledge/search", json{{"query", "采购金额超过五十万元怎么办"}}, user.access);
  ASSERT_EQ(found.status, 200) << found.body;
  std::string result = found.data()["result"];
  EXPECT_EQ(result.rfind("【采购管理制度】", 0), 0u) << result;
  EXPECT_NE(result.find("公开招标"), std::string::npos);
  auto leave = c.post("/knowledge/search", json{{"query", "年休假"}}, user.access);
  EXPECT_NE(leave.data()["result"].get<std::string>().find("满一年不满十年"), std::string::npos);
  auto none = c.post("/knowledge/search", json{{"query", "量子计算机"}}, user.access);
  EXPECT_EQ(none.status, 200);
  // A query matching nothing still answers 200 with an empty items list.
  EXPECT_TRUE(none.data()["items"].empty());

  auto anon = c.post("/knowledge/search", json{{"query", "采购"}});
  EXPECT_EQ(anon.status, 401);

  // Without an upstream, model calls answer a clear error instead of hanging.
  auto plain = c.post("/ai/chat", json{{"messages", messages("你好")}}, user.access);
  // With no upstream, a plain call answers 503 and a streamed one answers 200, carrying the same
  // explanation as event text.
  EXPECT_EQ(plain.status, 503);
  EXPECT_NE(plain.message().find("上游模型服务"), std::string::npos);
  auto streamed = c.post("/ai/chat", json{{"messages", messages("你好")}, {"stream", true}}, user.access);
  EXPECT_EQ(streamed.status, 200);
  EXPECT_NE(sse_text(streamed.body).find("上游模型服务"), std::string::npos);
}
