// The envelope, status codes, body limit and CORS over real HTTP.
#include <gtest/gtest.h>

#include "support/server_process.h"

using namespace veyra::test;

// One server process, allowing CORS only for the app origin, is started once for the whole suite
// and shared by every test in it.
class HttpRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    srv = new ServerProcess({.args = {"--allow-origin", "http://app.example"}});
    srv->start();
  }
  static void TearDownTestSuite() {
    delete srv;
    srv = nullptr;
  }
  static ServerProcess* srv;
};
ServerProcess* HttpRules::srv = nullptr;

TEST_F(HttpRules, HealthAnswersCodeZero) {
  auto c = srv->client();
  auto r = c.get("/health");
  EXPECT_EQ(r.status, 200);
  // A success envelope carries code 0 along with message and data keys.
  EXPECT_EQ(r.code(), 0);
  EXPECT_TRUE(r.json_body.contains("message"));
  EXPECT_TRUE(r.json_body.contains("data"));
  EXPECT_NE(r.header("content-type").find("application/json"), std::string::npos);
}

TEST_F(HttpRules, ErrorsAreEnvelopesWithFittingStatus) {
  auto c = srv->client();
  // Each case pairs a request with the status it must get: unknown route, malformed JSON, invalid
  // phone, too-short password, missing token and unsupported method. Every error body must be a
  // JSON envelope with a non-zero code and a message.
  struct Case {
    std::string method, path, body;
    int status;
  } cases[] = {
      {"GET", "/no/such/route", "", 404},
      {"POST", "/auth/login", "{not json", 400},
      {"POST", "/auth/register", R"({"phone":"12345","password":"secret123"})", 422},
      {"POST", "/auth/register", R"({"phone":"13912345678","password":"12345"})", 422},
      {"GET", "/user/profile", "", 401},
      {"DELETE", "/health", "", 405},
  };
  for (auto& k : cases) {
    auto r = c.raw(k.method, k.path, k.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path << " " << r.body;
    ASSERT_TRUE(r.json_body.is_object()) << r.body;
    EXPECT_NE(r.code(), 0);
    EXPECT_FALSE(r.message().empty());
  }
}

TEST_F(HttpRules, BodyOverTheLimitIsRefused) {
  auto c = srv->client();
  // A 2 MiB body; the envelope code expected with status 413 is 41300.
  std::string big(2 * 1024 * 1024, 'x');
  auto r = c.raw("POST", "/auth/login", big, {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.code(), 41300);
}

TEST_F(HttpRules, CorsOnlyForConfiguredOrigins) {
  auto c = srv->client();
  auto ok = c.request("GET", "/health", {}, "", {{"Origin", "http://app.example"}});
  // The allowed origin is echoed back; any other origin gets no allow-origin header at all.
  EXPECT_EQ(ok.header("access-control-allow-origin"), "http://app.example");
  auto other = c.request("GET", "/health", {}, "", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(other.header("access-control-allow-origin"), "");

  auto pre = c.request("OPTIONS", "/auth/login", {}, "",
                       {{"Origin", "http://app.example"}, {"Access-Control-Request-Method", "POST"}});
  // A preflight from the allowed origin gets 204 and lists Authorization among the allowed
  // headers. From another origin it is refused with 403 and no allow-origin header.
  EXPECT_EQ(pre.status, 204);
  EXPECT_NE(pre.header("access-control-allow-headers").find("Authorization"), std::string::npos);
  auto bad_pre = c.request("OPTIONS", "/auth/login", {}, "",
                           {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(bad_pre.status, 403);
  EXPECT_EQ(bad_pre.header("access-control-allow-origin"), "");
}
