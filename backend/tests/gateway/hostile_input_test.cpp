// Hostile input over real HTTP: deep nesting, document bombs, request smuggling shapes,
// parallel password guesses, large bodies from strangers, and upstream keys at the cut of an
// error text. Every case checks the fault itself and that the service still answers after it.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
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
using namespace std::chrono_literals;

namespace {

// Passed to the server only through TEST_UPSTREAM_KEY; the leak test searches replies and logs for
// its "sk-" prefix, which also catches a truncated remnant of it.
constexpr const char* kUpstreamKey = "sk-upstream-secret-key-42";

// Builds a config with one upstream pointing at the scripted service on `port` and copies `limits`
// in verbatim. Only the variable name of the key goes into the file, so the key never lands on
// disk.
std::string write_config(const std::filesystem::path& dir, int port, const json& limits) {
  json cfg = {
      {"upstreams", {{{"name", "main"}, {"kind", "openai"}, {"baseUrl", "http://127.0.0.1:" + std::to_string(port) + "/v1"},
                      {"apiKeyEnv", "TEST_UPSTREAM_KEY"}, {"defaultModel", "echo"}}}},
      {"default", "main"},
      {"limits", limits},
  };
  auto path = dir / "upstreams.json";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the server reads it.
  std::ofstream(path) << cfg.dump(2);
  return path.string();
}

// Bytes sent as they are on a fresh connection; everything the server answers until it
// closes the connection or `wait` passes.
std::string raw_exchange(uint16_t port, const std::string& request, std::chrono::milliseconds wait = 3000ms) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  sock.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(sock, asio::buffer(request));
  std::string out;
  // Non-blocking reads let the loop poll against the deadline instead of hanging on a server that
  // keeps the connection open.
  sock.non_blocking(true);
  const auto end = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    boost::system::error_code ec;
    size_t n = sock.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    // Any error other than would_block ends the read, including end of file when the server closes
    // the connection.
    if (ec) break;
    out.append(buf, n);
  }
  return out;
}

// Returns 0 unless the reply starts with an HTTP/1.x status line; for "HTTP/1.1 503 Service
// Unavailable" the characters at offsets 9 to 11 are "503".
int first_status(const std::string& raw) {
  if (raw.rfind("HTTP/1.", 0) != 0 || raw.size() < 12) return 0;
  return std::stoi(raw.substr(9, 3));
}

// The search resumes one character after each hit, so overlapping matches are counted too.
size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// deep(2) is "[[]]": valid JSON nested `levels` arrays deep, so only the depth can make a parser
// refuse it.
std::string deep(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

json data_url_body(const std::string& filename, const std::string& mime, const std::string& bytes) {
  return {{"filename", filename}, {"dataUrl", "data:" + mime + ";base64," + base64_encode(bytes)}};
}

// All fixture tests share one server, one scripted upstream and one account. The parse pool is
// held to one worker, one queue slot and a 3-second time-out, which the parse tests rely on.
class HostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    svc_ = new ModelService();
    dir_ = new TempDir();
    ServerOptions o;
    o.args = {"--upstreams",
              write_config(dir_->path(), svc_->port(),
                           {{"parseTimeoutMs", 3000}, {"parseWorkers", 1}, {"parseQueue", 1}})};
    o.env = {{"TEST_UPSTREAM_KEY", kUpstreamKey}};
    server_ = new ServerProcess(o);
    server_->start();
    auto c = server_->client();
    // Registered once and reused for its token; the password test registers its own account, so
    // the lock it causes cannot reach this one.
    user_ = new Account(register_user(c, unique_phone()));
  }
  static void TearDownTestSuite() {
    // The server is stopped before its config directory and its upstream service are deleted.
    delete server_;
    delete dir_;
    delete svc_;
    delete user_;
  }
  HttpClient client() {
    auto c = server_->client();
    c.set_timeout(std::chrono::seconds(30));
    return c;
  }
  // Called after each hostile request, so a crash or hang shows up under the case that caused it.
  void expect_alive() {
    auto h = client().get("/health");
    EXPECT_EQ(h.status, 200) << "the server no longer answers";
  }

  static ModelService* svc_;
  static TempDir* dir_;
  static ServerProcess* server_;
  static Account* user_;
};
ModelService* HostileInput::svc_ = nullptr;
TempDir* HostileInput::dir_ = nullptr;
ServerProcess* HostileInput::server_ = nullptr;
Account* HostileInput::user_ = nullptr;

TEST_F(HostileInput, DeepNestingIsRefusedOnEveryBodyAndTheServerLives) {
  // 100000 levels make a 200000-byte body.
  const std::string bomb = deep(100000);
  struct Case {
    std::string path, body;
    int status;
  } cases[] = {
      {"/sync/push", R"({"lastSyncTime":0,"configs":)" + bomb + "}", 422},
      {"/api/chat/completions",
       R"({"model":"echo","messages":[{"role":"user","content":"hi"}],"tools":)" + bomb + "}", 422},
      {"/ai/chat", R"({"messages":[{"role":"user","content":"hi","extra":)" + bomb + "}]}", 422},
      {"/auth/login", bomb, 422},
  };
  // The bomb sits in a different place in each body (a sync field, the tools of a chat request,
  // inside a message, the whole login body), so the depth limit must hold on every route.
  for (auto& k : cases) {
    auto r = client().raw("POST", k.path, k.body,
                          {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + user_->access}});
    EXPECT_EQ(r.status, k.status) << k.path << " " << r.body.substr(0, 200);
    expect_alive();
  }
  // Nesting within the bound still works.
  auto ok = client().raw("POST", "/sync/push", R"({"lastSyncTime":0,"configs":{"a":)" + deep(30) + "}}",
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + user_->access}});
  EXPECT_EQ(ok.status, 200) << ok.body;
}

TEST_F(HostileInput, DocumentBombsAnswerAClearErrorAndSignInKeepsWorking) {
  struct Case {
    std::string name, filename, mime, bytes;
    int status;
    std::string message;  // empty: any
  } cases[] = {
      // A page of 14400 × 14400 pt without text would render at 40000 × 40000 pixels.
      {"huge page", "big.pdf", "application/pdf", gateway::testing::pdf_page(14400, 14400, ""), 200, ""},
      {"nested forms", "forms.pdf", "application/pdf", gateway::testing::nested_forms_pdf(14), 422,
       "文档解析超时，文件可能过于复杂，请拆分后重试"},
      {"picture of 19000 x 19000", "p.png", "image/png", gateway::testing::png_claiming(19000, 19000), 413, "图片尺寸过大"},
  };
  for (auto& k : cases) {
    // The parse runs on its own thread so that the login below overlaps it.
    auto parse = std::async(std::launch::async, [&] {
      return client().post("/document/parse", data_url_body(k.filename, k.mime, k.bytes), user_->access);
    });
    // Sign-in is served while the document is parsed.
    auto login = client().post("/auth/login", {{"phone", user_->name}, {"password", user_->password}});
    EXPECT_EQ(login.status, 200) << k.name;
    auto r = parse.get();
    EXPECT_EQ(r.status, k.status) << k.name << " " << r.body;
    // An empty expected message skips the message check.
    if (!k.message.empty()) EXPECT_EQ(r.message(), k.message) << k.name;
  }
  expect_alive();
}

// Each nested-forms PDF outlasts the 3-second limit, so the queued parse also ends with 422 once
// it runs; only the two parses that find both the worker and the queue slot taken get 503.
TEST_F(HostileInput, ParsesBeyondThePoolAndItsQueueAreToldToComeBackLater) {
  // One worker, one place in the queue: of four slow parses at once, two are refused at once.
  std::vector<std::future<HttpResponse>> parses;
  for (int i = 0; i < 4; ++i)
    parses.push_back(std::async(std::launch::async, [&] {
      return client().post("/document/parse", data_url_body("f.pdf", "application/pdf", gateway::testing::nested_forms_pdf(14)),
                           user_->access);
    }));
  // std::map value-initializes missing keys to 0, so a status that never occurred counts as 0.
  std::map<int, int> statuses;
  for (auto& p : parses) ++statuses[p.get().status];
  EXPECT_EQ(statuses[503], 2);
  EXPECT_EQ(statuses[422], 2);
}

TEST(HostileShutdown, StopEndsARunningParse) {
  ModelService svc;
  TempDir dir;
  // A 600000 ms parse limit means only shutdown, not the time-out, can end this parse.
  ServerProcess srv({.args = {"--upstreams", write_config(dir.path(), svc.port(), {{"parseTimeoutMs", 600000}})},
                     .env = {{"TEST_UPSTREAM_KEY", kUpstreamKey}}});
  srv.start();
  auto c = srv.client();
  auto user = register_user(c, unique_phone());
  auto parse = std::async(std::launch::async, [&] {
    auto pc = srv.client();
    pc.set_timeout(std::chrono::seconds(60));
    return pc.post("/document/parse", data_url_body("f.pdf", "application/pdf", gateway::testing::nested_forms_pdf(16)), user.access);
  });
  std::this_thread::sleep_for(1500ms);  // the parse is running
  auto stopped = std::async(std::launch::async, [&] { return srv.stop(); });
  EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready) << "SIGTERM waits for the parse";
  // If stop does not return within 20 seconds, SIGKILL ends the process so the test itself can
  // finish; parse.wait then returns once the connection drops.
  if (stopped.wait_for(0s) != std::future_status::ready) srv.kill(SIGKILL);
  parse.wait();
}

// Each request is followed by a complete second request where a lenient parser would take it as
// the next request on the connection. Exactly one status line in the reply shows that the
// connection was closed after the error and the second request was never read.
TEST_F(HostileInput, SmugglingShapesAreAnsweredAndClosed) {
  const uint16_t port = server_->port();
  const std::string smuggled = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"last coding not chunked",
       "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled, 400},
      {"chunked then another coding",
       "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" + smuggled, 400},
      {"conflicting lengths",
       "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\n{}" + smuggled, 400},
      {"header over 16 KB", "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
  };
  for (auto& k : cases) {
    auto answer = raw_exchange(port, k.request);
    EXPECT_EQ(first_status(answer), k.status) << k.name << "\n" << answer.substr(0, 300);
    // Counting "HTTP/1.1 " status lines tells a single error reply from one followed by an answer
    // to the second request.
    EXPECT_EQ(count_of(answer, "HTTP/1.1 "), 1u) << k.name << ": a second request was read from the body";
  }
  expect_alive();
}

// Forty concurrent wrong guesses: at most five may be checked (401) and the rest must be refused
// (429). The sum of 40 rules out any other status.
TEST_F(HostileInput, ParallelPasswordGuessesAreEvaluatedAtMostTheAllowedNumberOfTimes) {
  auto c = client();
  auto victim = register_user(c, unique_phone());
  std::vector<std::future<int>> guesses;
  for (int i = 0; i < 40; ++i)
    guesses.push_back(std::async(std::launch::async, [&, i] {
      return client().post("/auth/login", {{"phone", victim.name}, {"password", "guess-" + std::to_string(i)}}).status;
    }));
  std::map<int, int> statuses;
  for (auto& g : guesses) ++statuses[g.get()];
  EXPECT_LE(statuses[401], 5) << "wrong passwords evaluated";
  EXPECT_EQ(statuses[401] + statuses[429], 40);
  // The account is locked now, even for the right password.
  EXPECT_EQ(client().post("/auth/login", {{"phone", victim.name}, {"password", victim.password}}).status, 429);
}

// Each path is hit by unauthenticated clients that announce a 40 MiB body (41943040 bytes) but
// never send it. The 401 must therefore come from the headers alone, before any body is read.
TEST_F(HostileInput, LargeBodiesFromStrangersAreRefusedBeforeTheyAreRead) {
  const uint16_t port = server_->port();
  struct Case {
    std::string path;
    bool openai;
  } cases[] = {{"/api/v1/document/parse", false}, {"/api/v1/sync/push", false}, {"/api/chat/completions", true}};
  for (auto& k : cases) {
    // 50 strangers announce 40 MiB each and wait for "100 Continue" that must never come.
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 50; ++i)
      answers.push_back(std::async(std::launch::async, [&] {
        return raw_exchange(port,
                            "POST " + k.path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                            "Content-Length: 41943040\r\nExpect: 100-continue\r\n\r\n",
                            2000ms);
      }));
    for (auto& a : answers) {
      auto answer = a.get();
      EXPECT_EQ(first_status(answer), 401) << k.path << "\n" << answer.substr(0, 200);
      EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << k.path;
      // The OpenAI-compatible route must wrap its 401 in an "error" object.
      if (k.openai) EXPECT_NE(answer.find(R"("error":{)"), std::string::npos) << answer;
    }
  }
  expect_alive();
}

TEST(HostileLimits, ConnectionsAndBodyMemoryAreCappedWith503) {
  // A separate server with a cap of six connections and a body-memory limit of 8, so the limits do
  // not disturb the shared fixture.
  ServerProcess srv({.args = {"--max-connections", "6", "--max-body-memory", "8"}});
  srv.start();
  auto c = srv.client();
  auto user = register_user(c, unique_phone());

  namespace asio = boost::asio;
  asio::io_context io;
  // A signed-in body of 6 MiB is admitted ("100 Continue") and held while it arrives...
  asio::ip::tcp::socket holder(io);
  holder.connect({asio::ip::make_address("127.0.0.1"), srv.port()});
  asio::write(holder, asio::buffer("POST /api/v1/sync/push HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + user.access +
                                   "\r\nContent-Length: 6291456\r\nExpect: 100-continue\r\n\r\n"));
  char buf[64];
  // A blocking read that returns once the interim response arrives; 6291456 bytes is 6 MiB.
  size_t n = holder.read_some(asio::buffer(buf));
  EXPECT_NE(std::string(buf, n).find("100"), std::string::npos);
  // ... so a second one does not fit into the 8 MiB all bodies may take.
  auto second = raw_exchange(srv.port(),
                             "POST /api/v1/sync/push HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + user.access +
                                 "\r\nContent-Length: 6291456\r\nExpect: 100-continue\r\n\r\n",
                             2000ms);
  EXPECT_EQ(first_status(second), 503) << second.substr(0, 200);
  // Closing the holder releases both its connection and its body reservation before the
  // connection-cap check begins.
  holder.close();

  // Idle connections up to the cap; the next one is answered 503 at once.
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
  // Each idle socket sends nothing. It is non-blocking so that the probe loop can check its state
  // without waiting.
  auto connect_idle = [&] {
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    s->connect({asio::ip::make_address("127.0.0.1"), srv.port()});
    s->non_blocking(true);
    return s;
  };
  for (int i = 0; i < 6; ++i) idle.push_back(connect_idle());
  // The server takes the idle sockets in when its accept loop gets to them, and an idle socket
  // accepted while the connections above were still being let go is itself refused (it is sent
  // a 503 and closed): such a socket is opened again. Once the server holds all six, the next
  // connection is refused. Probe until then (a cap that never applies fails here); each probe
  // asks to be closed, so an admitted one ends with its answer instead of idling for the time-out.
  std::string refused;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
    for (auto& s : idle) {
      boost::system::error_code ec;
      // On a socket that is still held open, read_some reports would_block; data or a close means
      // the server answered it with 503 and dropped it, so it is replaced.
      s->read_some(asio::buffer(buf), ec);
      if (ec != asio::error::would_block) s = connect_idle();  // answered or closed: refused
    }
    // Connection: close makes an admitted probe end with its answer instead of occupying a slot
    // until the idle time-out.
    refused = raw_exchange(srv.port(), "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 2000ms);
    if (first_status(refused) == 503) break;
  }
  EXPECT_EQ(first_status(refused), 503) << refused.substr(0, 200);
  // Dropping the idle sockets frees the slots; after 300 ms the server must answer a normal
  // request again.
  idle.clear();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(srv.client().get("/health").status, 200);
}

TEST_F(HostileInput, AnUpstreamKeyAtTheCutOfAnErrorTextNeverReachesTheClientOrTheLog) {
  const std::string key = kUpstreamKey;
  // The scripted service decodes %XX, so the key never appears in the request itself.
  std::string encoded_key;
  for (unsigned char ch : key) {
    char hex[4];
    // "%%%02X" turns each byte into a percent sign and two hex digits, so 's' (0x73) becomes
    // "%73"; hex[4] holds those three characters plus the terminating NUL.
    std::snprintf(hex, sizeof hex, "%%%02X", ch);
    encoded_key += hex;
  }
  // Measured on the decoded key, the first offset ends it two characters before position 300. Each
  // step moves it one character, so the cut at 300 falls at every point inside the key, and the
  // last offsets put the whole key past the cut.
  for (size_t offset = 300 - key.size() - 2; offset <= 302; ++offset) {
    const std::string message = std::string(offset, 'a') + encoded_key + "-tail";
    auto r = client().post("/ai/chat",
                           json{{"model", "error;status=500;message=" + message},
                                {"stream", true},
                                {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}},
                           user_->access);
    EXPECT_EQ(r.body.find("sk-"), std::string::npos) << "offset " << offset << ": " << r.body;
  }
  // Nor in the call log.
  auto logs = open_database(*server_)->read_blocking(
      [](data::Session& s) { return s.call_logs().list({}, {100000, 0}).items; });
  ASSERT_FALSE(logs.empty());
  for (auto& l : logs) EXPECT_EQ(l.error.value_or("").find("sk-"), std::string::npos) << *l.error;
}

// An HTTP/1.0 client cannot receive chunked encoding, so the stream must arrive as raw event lines
// and end when the connection closes.
TEST_F(HostileInput, AnHttp10ClientGetsAStreamThatEndsWithTheConnection) {
  const std::string body = json{{"model", "text;chunks=3"},
                                {"stream", true},
                                {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}}
                               .dump();
  auto answer = raw_exchange(server_->port(),
                             "POST /api/v1/ai/chat HTTP/1.0\r\nHost: x\r\nAuthorization: Bearer " + user_->access +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body,
                             5000ms);
  ASSERT_EQ(first_status(answer), 200) << answer.substr(0, 300);
  std::string lower = answer;
  // Lowercasing makes the header-name search case-insensitive.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(lower.find("transfer-encoding"), std::string::npos) << answer.substr(0, 300);
  const auto head_end = answer.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string events = answer.substr(head_end + 4);
  // A chunked body would start with a hex size line; the events must start directly with "data: ".
  EXPECT_EQ(events.rfind("data: ", 0), 0u) << "chunk sizes in the body: " << events.substr(0, 100);
  EXPECT_NE(events.find("data: [DONE]"), std::string::npos);
}

TEST_F(HostileInput, SmallFaultsGetClearAnswers) {
  // A NUL in a knowledge query.
  auto nul = client().raw("POST", "/knowledge/search", std::string(R"({"query":"a\u0000b"})"),
                          {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + user_->access}});
  EXPECT_EQ(nul.status, 422) << nul.body;
  // Control characters in an e-mail account name.
  auto ctl = client().post("/auth/register", {{"email", std::string("a\x01") + "b@example.com"}, {"password", "secret123"}});
  EXPECT_EQ(ctl.status, 422);
  // Without publicBaseUrl an upload address does not come from the client's Host header.
  auto c = client();
  auto up = c.request("POST", "/upload/image",
                      json{{"dataUrl", "data:image/png;base64," + base64_encode(gateway::testing::png_claiming(2, 2))}}, user_->access,
                      {{"Host", "evil.example"}});
  ASSERT_EQ(up.status, 200) << up.body;
  // The URL must be a relative path under /api/v1/uploads/ and not an absolute URL built from the
  // forged Host header.
  EXPECT_EQ(up.data()["url"].get<std::string>().rfind("/api/v1/uploads/", 0), 0u) << up.body;
}

}  // namespace
