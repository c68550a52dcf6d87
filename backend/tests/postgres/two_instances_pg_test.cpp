// Two veyra-backend instances on one PostgreSQL database behave as one service: directly
// (alternating by hand) and behind HAProxy with deploy/haproxy.cfg.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "support/pg_test_db.h"
#include "support/server_process.h"

// The process environment, copied so that HAProxy inherits it along with three added variables.
extern char** environ;

using namespace veyra::test;
using namespace std::chrono_literals;

namespace {

// Binds a socket to loopback port 0 so the kernel picks a port, reads the chosen number back,
// closes the socket and returns the number.
uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// HAProxy with the repository's configuration in front of two instances.
class LoadBalancer {
 public:
  // Starts HAProxy in the foreground (-db) with the deploy configuration, passing its listen
  // address and both instance addresses through environment variables. It then polls /health
  // through the balancer up to 200 times, 50 ms apart (about ten seconds); if no 200 comes, it
  // stops the process and throws.
  LoadBalancer(uint16_t a, uint16_t b) : port_(free_port()) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("VEYRA_LB_BIND=127.0.0.1:" + std::to_string(port_));
    env.push_back("VEYRA_INSTANCE_A=127.0.0.1:" + std::to_string(a));
    env.push_back("VEYRA_INSTANCE_B=127.0.0.1:" + std::to_string(b));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/usr/sbin/haproxy", cfg = std::string(VEYRA_DEPLOY_DIR) + "/haproxy.cfg", db = "-db";
    std::string f = "-f";
    std::vector<char*> argv = {exe.data(), f.data(), cfg.data(), db.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("cannot start haproxy");
    for (int i = 0; i < 200; ++i) {
      try {
        if (client().get("/health").status == 200) return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(50ms);
    }
    stop();
    throw std::runtime_error("haproxy did not answer");
  }
  ~LoadBalancer() { stop(); }
  // Can be called twice: pid_ is reset after the child is reaped, so the destructor does nothing
  // after an explicit stop.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  HttpClient client() const { return HttpClient("127.0.0.1", port_); }

 private:
  uint16_t port_;
  pid_t pid_ = -1;
};

// A user message that is fixed apart from its id and content.
json msg(const std::string& id, const std::string& content) {
  return {{"id", id}, {"role", "user"}, {"content", content}, {"model", "m"}, {"date", "2026-05-01T10:00:00.000Z"}};
}
// A push body carrying one conversation with one message, empty configs and no deleted ids.
json push_body(const std::string& conversation, const std::string& message_id) {
  json conv = {{"id", conversation}, {"topic", "t"}, {"maskConfig", json::object()}, {"memoryPrompt", ""},
               {"lastUpdate", 1000}, {"messages", json::array({msg(message_id, "内容 " + message_id)})}};
  return {{"conversations", json::array({conv})}, {"configs", json::object()}, {"lastSyncTime", 0},
          {"deletedConversationIds", json::array()}};
}
// Pulls everything since time 0 and returns the conversation ids. It throws on a non-zero envelope
// code so the calling test fails at once.
std::set<std::string> pulled_conversations(HttpClient& c, const std::string& token) {
  auto p = c.get("/sync/pull?lastSyncTime=0", token);
  if (p.code() != 0) throw std::runtime_error("pull failed: " + p.body);
  std::set<std::string> ids;
  for (auto& cv : p.data()["conversations"]) ids.insert(cv["id"].get<std::string>());
  return ids;
}

class TwoInstances : public ::testing::Test {
 protected:
  // Each test gets its own database and two server processes pointed at it; the test is skipped
  // when no cluster is configured.
  void SetUp() override {
    if (pg_test_cluster().empty()) GTEST_SKIP() << "VEYRA_TEST_DATABASE names no PostgreSQL cluster";
    db.emplace(pg_test_cluster());
    a.emplace(ServerOptions{.args = {"--database", db->url()}});
    b.emplace(ServerOptions{.args = {"--database", db->url()}});
    a->start();
    b->start();
  }
  std::optional<PgTestDatabase> db;
  std::optional<ServerProcess> a, b;
};

TEST_F(TwoInstances, SignInOnOneRefreshAndUseOnTheOther) {
  auto ca = a->client(), cb = b->client();
  auto user = register_user(ca, unique_phone());
  // A refresh token issued by A is accepted by B, and the new access token then works on both
  // instances.
  auto refreshed = cb.post("/auth/refresh", {{"refreshToken", user.refresh}});
  ASSERT_EQ(refreshed.code(), 0) << refreshed.body;
  const std::string access = refreshed.data()["accessToken"];
  EXPECT_EQ(ca.get("/user/profile", access).code(), 0);
  EXPECT_EQ(cb.get("/user/profile", access).code(), 0);
  // Signing out on A ends the session on B too.
  ASSERT_EQ(ca.post("/auth/logout", json::object(), access).code(), 0);
  EXPECT_EQ(cb.get("/user/profile", access).status, 401);
}

TEST_F(TwoInstances, PushOnOnePullOnTheOtherSinceTheLastStamp) {
  auto ca = a->client(), cb = b->client();
  auto user = register_user(ca, unique_phone());
  ASSERT_EQ(ca.post("/sync/push", push_body("c1", "m1"), user.access).code(), 0);
  auto first = cb.get("/sync/pull?lastSyncTime=0", user.access);
  ASSERT_EQ(first.code(), 0) << first.body;
  ASSERT_EQ(first.data()["conversations"].size(), 1u);
  // The pull returns a server stamp. A later pull from that stamp on the other instance must show
  // only the conversation pushed afterwards, c2.
  const int64_t stamp = first.data()["syncTime"];
  ASSERT_EQ(cb.post("/sync/push", push_body("c2", "m2"), user.access).code(), 0);
  auto since = ca.get("/sync/pull?lastSyncTime=" + std::to_string(stamp), user.access);
  ASSERT_EQ(since.code(), 0) << since.body;
  ASSERT_EQ(since.data()["conversations"].size(), 1u) << since.body;
  EXPECT_EQ(since.data()["conversations"][0]["id"], "c2");
}

TEST_F(TwoInstances, LoginLockoutCountsAcrossInstances) {
  auto ca = a->client(), cb = b->client();
  auto user = register_user(ca, unique_phone());
  std::vector<int> statuses;
  // Five wrong passwords alternate A, B, A, B, A. Each one is still checked and gets 401, and
  // afterwards even the right password is refused with 429 on both instances, so the failure count
  // is shared between them.
  for (int i = 0; i < 5; ++i) {
    auto& c = i % 2 ? cb : ca;
    statuses.push_back(c.post("/auth/login", {{"phone", user.name}, {"password", "nope-nope"}}).status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{401, 401, 401, 401, 401}));
  EXPECT_EQ(ca.post("/auth/login", {{"phone", user.name}, {"password", user.password}}).status, 429);
  EXPECT_EQ(cb.post("/auth/login", {{"phone", user.name}, {"password", user.password}}).status, 429);
}

TEST_F(TwoInstances, ParallelWrongPasswordsOnBothInstancesAreEvaluatedAtMostFiveTimes) {
  auto c = a->client();
  auto user = register_user(c, unique_phone());
  std::atomic<int> unauthorized{0};
  std::vector<std::thread> threads;
  // Sixteen concurrent wrong logins, split across both instances. Exactly five may reach the
  // password check, so the limit must hold under races, not just in sequence.
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      auto cl = i % 2 ? b->client() : a->client();
      if (cl.post("/auth/login", {{"phone", user.name}, {"password", "nope-nope"}}).status == 401) ++unauthorized;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(unauthorized.load(), 5);  // the others were refused before their password was checked
}

TEST_F(TwoInstances, SmsCodeGuessLimitCountsAcrossInstances) {
  auto ca = a->client(), cb = b->client();
  auto user = register_user(ca, unique_phone());
  // Records A's output length first, so that sms_code looks only at output printed after this
  // request.
  size_t mark = a->line_count();
  ASSERT_EQ(ca.post("/auth/sms", {{"phone", user.name}, {"type", "login"}}).code(), 0);
  auto code = a->sms_code(user.name, "login", mark);
  ASSERT_TRUE(code);
  // The per-phone sending limit holds on the other instance as well.
  EXPECT_EQ(cb.post("/auth/sms", {{"phone", user.name}, {"type", "login"}}).status, 429);
  // Picks a wrong code that differs from the real one.
  const std::string wrong = *code == "999999" ? "888888" : "999999";
  for (int i = 0; i < 5; ++i) (i % 2 ? cb : ca).post("/auth/login-sms", {{"phone", user.name}, {"code", wrong}});
  // After five wrong guesses spread over both instances, the correct code is refused as well.
  EXPECT_EQ(cb.post("/auth/login-sms", {{"phone", user.name}, {"code", *code}}).status, 401);
}

TEST_F(TwoInstances, BehindHaproxyBothServeAndAKilledInstanceLosesNoAcknowledgedPush) {
  // Routes through HAProxy. Six profile reads must be answered by both instances, told apart by
  // the x-veyra-instance header.
  LoadBalancer lb(a->port(), b->port());
  auto c = lb.client();
  auto user = register_user(c, unique_phone());
  std::set<std::string> served;
  for (int i = 0; i < 6; ++i) {
    auto r = c.get("/user/profile", user.access);
    ASSERT_EQ(r.code(), 0) << r.body;
    served.insert(r.header("x-veyra-instance"));
  }
  EXPECT_EQ(served, (std::set<std::string>{"a", "b"}));

  std::mutex mu;
  std::set<std::string> acked;
  std::atomic<bool> stop{false};
  std::atomic<int> count{0};
  std::vector<std::thread> workers;
  // Four workers push new conversations with ids w<worker>-<n> until told to stop. Only pushes
  // answered with status 200 and code 0 are recorded as acknowledged.
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        try {
          auto cl = lb.client();
          auto r = cl.post("/sync/push", push_body(id, "m"), user.access);
          if (r.status == 200 && r.code() == 0) {
            std::lock_guard l(mu);
            acked.insert(id);
            ++count;
          }
        } catch (const std::exception&) {
          // A connection cut by the killed instance: not acknowledged, try the next one.
        }
      }
    });
  // Waits until count reaches n or 30 seconds pass, whichever comes first; the assertion below
  // catches the timeout case.
  auto wait_for = [&](int n) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (count < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  };
  wait_for(60);
  // A is killed with SIGKILL after 60 acknowledged pushes, giving it no chance to finish work in
  // progress. At least 60 more pushes must then be acknowledged by B.
  a->kill(SIGKILL);
  const int at_kill = count;
  wait_for(at_kill + 60);  // the other instance keeps acknowledging pushes
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_GE(count.load(), at_kill + 60) << "pushes stopped after one instance was killed";

  auto direct = b->client();
  // Reads directly from B, bypassing the balancer. Every id that was acknowledged through either
  // instance must be present.
  auto present = pulled_conversations(direct, user.access);
  for (const auto& id : acked) EXPECT_TRUE(present.count(id)) << "acknowledged push lost: " << id;
  EXPECT_EQ(c.get("/user/profile", user.access).code(), 0);
  // With A dead, the balancer must send this request to b.
  EXPECT_EQ(c.get("/user/profile", user.access).header("x-veyra-instance"), "b");
}

}  // namespace
