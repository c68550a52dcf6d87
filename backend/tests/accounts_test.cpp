// Accounts over real HTTP: register, login, refresh, logout, expired tokens, SMS codes,
// rate limits, profile and devices, and the ownership rules between two users.
#include <gtest/gtest.h>

#include <thread>

#include "support/server_process.h"

using namespace veyra::test;

namespace {

// Each test owns a new ServerProcess member that SetUp starts, so the first account a test
// registers is the first on that server, which is why RegisterLoginRefreshLogout can expect
// super_admin and ProfileChangesOnlyTheNickname registers a throwaway account first.
class Accounts : public ::testing::Test {
 protected:
  void SetUp() override { srv.start(); }
  ServerProcess srv;
};

TEST_F(Accounts, RegisterLoginRefreshLogout) {
  auto c = srv.client();
  auto first = register_user(c, unique_phone());
  EXPECT_EQ(first.user["accountRole"], "super_admin");  // first account on an empty database
  auto email = "Someone@Example.com";
  auto second = register_user(c, email);
  EXPECT_EQ(second.user["accountRole"], "user");
  // The mixed-case address comes back lower-cased in the phone field, so the lower-case duplicate
  // on the next line collides with it and is refused with 409.
  EXPECT_EQ(second.user["phone"], "someone@example.com");
  EXPECT_EQ(c.post("/auth/register", {{"phone", "someone@example.com"}, {"password", "secret123"}}).status, 409);

  auto s = login(c, "someone@example.com", "secret123");
  EXPECT_EQ(c.get("/user/profile", s.access).data()["phone"], "someone@example.com");
  auto r = c.post("/auth/refresh", {{"refreshToken", s.refresh}});
  ASSERT_EQ(r.code(), 0) << r.body;
  auto fresh = r.data()["accessToken"].get<std::string>();
  // 7200 is the lifetime in seconds with default settings; AccountsExpiry starts its server with
  // --access-ttl 1 and then reads expiresIn 1.
  EXPECT_EQ(r.data()["expiresIn"], 7200);
  EXPECT_EQ(c.get("/user/profile", fresh).code(), 0);
  EXPECT_EQ(c.get("/user/profile", s.access).status, 401);  // the old access token is replaced
  EXPECT_EQ(c.post("/auth/refresh", {{"refreshToken", "nonsense"}}).status, 401);

  // Logout is sent with the refreshed access token, yet the checks below show it also voids
  // s.refresh, the refresh token that produced it.
  EXPECT_EQ(c.post("/auth/logout", json::object(), fresh).code(), 0);
  EXPECT_EQ(c.get("/user/profile", fresh).status, 401);
  EXPECT_EQ(c.post("/auth/refresh", {{"refreshToken", s.refresh}}).status, 401);  // the pair is revoked
  EXPECT_EQ(c.get("/user/profile", second.access).code(), 0);  // other sessions live on
}

// Wrong password and unknown account must return the same status, body code and message. Only then
// does the lockout apply to the real account.
TEST_F(Accounts, WrongPasswordAndUnknownAccountLookAlikeAndAreRateLimited) {
  auto c = srv.client();
  auto a = register_user(c, unique_phone());
  auto wrong = c.post("/auth/login", {{"phone", a.name}, {"password", "nope-nope"}});
  auto unknown = c.post("/auth/login", {{"phone", unique_phone()}, {"password", "nope-nope"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(wrong.message(), unknown.message());
  EXPECT_EQ(wrong.code(), unknown.code());
  // Four more wrong passwords for the same account. With the two failed logins above, that makes
  // six failures before the correct password is tried.
  for (int i = 0; i < 4; ++i) c.post("/auth/login", {{"phone", a.name}, {"password", "nope-nope"}});
  auto locked = c.post("/auth/login", {{"phone", a.name}, {"password", a.password}});
  EXPECT_EQ(locked.status, 429);  // even the right password waits now
  EXPECT_FALSE(locked.message().empty());
}

TEST_F(Accounts, SmsLoginAndPasswordReset) {
  auto c = srv.client();
  auto a = register_user(c, unique_phone());
  // Remembers how many lines the server has printed, so sms_code only searches output written
  // after this point and cannot pick up a code from an earlier request.
  size_t mark = srv.line_count();
  auto sent = c.post("/auth/sms", {{"phone", a.name}, {"type", "login"}});
  ASSERT_EQ(sent.code(), 0) << sent.body;
  EXPECT_EQ(sent.body.find("[SMS]"), std::string::npos);
  auto code = srv.sms_code(a.name, "login", mark);
  ASSERT_TRUE(code);
  EXPECT_EQ(sent.body.find(*code), std::string::npos);  // never in the answer
  EXPECT_EQ(c.post("/auth/sms", {{"phone", a.name}, {"type", "login"}}).status, 429);  // one per 60 s

  // Picks a wrong code that can never equal the real one: if the issued code happens to be 000000,
  // 111111 is sent instead.
  auto bad = c.post("/auth/login-sms", {{"phone", a.name}, {"code", *code == "000000" ? "111111" : "000000"}});
  EXPECT_EQ(bad.status, 401);
  auto ok = c.post("/auth/login-sms", {{"phone", a.name}, {"code", *code}, {"deviceType", "android"}, {"deviceName", "x"}});
  ASSERT_EQ(ok.code(), 0) << ok.body;
  EXPECT_EQ(c.post("/auth/login-sms", {{"phone", a.name}, {"code", *code}}).status, 401);  // used once

  // reset: a second phone so that the 60-second rule does not apply
  auto b = register_user(c, unique_phone());
  mark = srv.line_count();
  ASSERT_EQ(c.post("/auth/sms", {{"phone", b.name}, {"type", "reset"}}).code(), 0);
  auto rcode = srv.sms_code(b.name, "reset", mark);
  ASSERT_TRUE(rcode);
  // A three-character new password is refused with 422, and the code is not used up by it, because
  // the next request with the same code succeeds.
  EXPECT_EQ(c.post("/auth/reset-password", {{"phone", b.name}, {"code", *rcode}, {"newPassword", "123"}}).status, 422);
  auto reset = c.post("/auth/reset-password", {{"phone", b.name}, {"code", *rcode}, {"newPassword", "another-pass"}});
  ASSERT_EQ(reset.code(), 0) << reset.body;
  EXPECT_EQ(c.get("/user/profile", b.access).status, 401);  // old sessions end
  EXPECT_EQ(c.post("/auth/login", {{"phone", b.name}, {"password", "another-pass"}}).code(), 0);

  // an unknown number gets the same answer but no code
  auto stranger = unique_phone();
  mark = srv.line_count();
  EXPECT_EQ(c.post("/auth/sms", {{"phone", stranger}, {"type", "login"}}).code(), 0);
  // The 300 ms argument limits how long sms_code waits for output. Finding nothing shows that no
  // code was printed for an unregistered number, even though the answer was a success.
  EXPECT_FALSE(srv.sms_code(stranger, "login", mark, std::chrono::milliseconds(300)));
}

TEST_F(Accounts, RefreshIsRateLimitedPerAddress) {
  auto c = srv.client();
  // good refreshes from one address are never refused (a refused refresh ends the client's session)
  auto a = register_user(c, unique_phone());
  // The same refresh token succeeds on all 65 calls, so a refresh does not replace the refresh
  // token, and successful refreshes from one address never reach the limit.
  for (int i = 0; i < 65; ++i) ASSERT_EQ(c.post("/auth/refresh", {{"refreshToken", a.refresh}}).code(), 0) << i;
  int last = 0;
  // Only the status of the last of the 61 invalid tokens is checked; it must be 429.
  for (int i = 0; i < 61; ++i) last = c.post("/auth/refresh", {{"refreshToken", "not-a-token"}}).status;
  EXPECT_EQ(last, 429);
}

TEST_F(Accounts, SmsCodeStopsAfterFiveWrongTries) {
  auto c = srv.client();
  auto a = register_user(c, unique_phone());
  size_t mark = srv.line_count();
  c.post("/auth/sms", {{"phone", a.name}, {"type", "login"}});
  auto code = srv.sms_code(a.name, "login", mark);
  ASSERT_TRUE(code);
  // As above, the wrong code is chosen so that it cannot match the issued one.
  std::string wrong = *code == "999999" ? "888888" : "999999";
  for (int i = 0; i < 5; ++i) c.post("/auth/login-sms", {{"phone", a.name}, {"code", wrong}});
  // After five wrong tries the issued code is refused even though it is correct.
  EXPECT_EQ(c.post("/auth/login-sms", {{"phone", a.name}, {"code", *code}}).status, 401);
}

TEST_F(Accounts, ChangePassword) {
  auto c = srv.client();
  auto a = register_user(c, unique_phone());
  // A wrong old password with a valid token is a validation failure (422), not an authentication
  // failure. Reusing the current password as the new one is also 422.
  EXPECT_EQ(c.post("/auth/change-password", {{"oldPassword", "wrong-one"}, {"newPassword", "new-pass-1"}}, a.access).status, 422);
  EXPECT_EQ(c.post("/auth/change-password", {{"oldPassword", a.password}, {"newPassword", a.password}}, a.access).status, 422);
  EXPECT_EQ(c.post("/auth/change-password", {{"oldPassword", a.password}, {"newPassword", "new-pass-1"}}, a.access).code(), 0);
  EXPECT_EQ(c.post("/auth/login", {{"phone", a.name}, {"password", "new-pass-1"}}).code(), 0);
  // With no access token the answer is 401, unlike the 422 given for a wrong old password.
  EXPECT_EQ(c.post("/auth/change-password", {{"oldPassword", "x"}, {"newPassword", "new-pass-2"}}).status, 401);
}

TEST_F(Accounts, ChangingThePasswordEndsEveryOtherSession) {
  auto c = srv.client();
  auto a = register_user(c, unique_phone());
  auto other = login(c, a.name);
  ASSERT_EQ(c.post("/auth/change-password", {{"oldPassword", a.password}, {"newPassword", "new-pass-1"}}, a.access).code(), 0);
  EXPECT_EQ(c.get("/user/profile", other.access).status, 401);      // whoever knew the old password is out
  EXPECT_EQ(c.post("/auth/refresh", {{"refreshToken", other.refresh}}).status, 401);
  EXPECT_EQ(c.get("/user/profile", a.access).code(), 0);            // the session that changed it stays
}

TEST_F(Accounts, RegistrationAndResetAreLimitedPerAccount) {
  auto c = srv.client();
  auto a = register_user(c, unique_phone());
  // Wrong codes: each is checked (422) until the account's limit, then refused outright.
  std::vector<int> resets;
  for (int i = 0; i < 6; ++i)
    resets.push_back(c.post("/auth/reset-password", {{"phone", a.name}, {"code", "000000"}, {"newPassword", "another-pass"}}).status);
  EXPECT_EQ(resets, (std::vector<int>{422, 422, 422, 422, 422, 429}));
  std::vector<int> registrations;
  // register_user's own successful registration counts towards the limit for this phone. The four
  // duplicates here get 409, and the fifth, which is the sixth attempt overall, gets 429.
  for (int i = 0; i < 5; ++i)
    registrations.push_back(c.post("/auth/register", {{"phone", a.name}, {"password", "secret123"}}).status);
  EXPECT_EQ(registrations, (std::vector<int>{409, 409, 409, 409, 429}));  // the first try was register_user's
}

TEST(AccountsExpiry, ExpiredAccessTokenIsRefusedAndRenewed) {
  // This test does not use the fixture because it needs a server started with a one-second access
  // token lifetime.
  ServerProcess srv({.args = {"--access-ttl", "1"}});
  srv.start();
  auto c = srv.client();
  auto a = register_user(c, unique_phone());
  EXPECT_EQ(c.get("/user/profile", a.access).code(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // the token's lifetime, not a synchronisation
  auto expired = c.get("/user/profile", a.access);
  EXPECT_EQ(expired.status, 401);
  // An expired token is reported with HTTP status 401 and body code 40101.
  EXPECT_EQ(expired.code(), 40101);
  auto r = c.post("/auth/refresh", {{"refreshToken", a.refresh}});
  ASSERT_EQ(r.code(), 0);
  // The renewed token's expiresIn follows the --access-ttl value, here 1 second.
  EXPECT_EQ(r.data()["expiresIn"], 1);
  EXPECT_EQ(c.get("/user/profile", r.data()["accessToken"].get<std::string>()).code(), 0);
}

TEST_F(Accounts, ProfileChangesOnlyTheNickname) {
  auto c = srv.client();
  register_user(c, unique_phone());  // super_admin
  auto a = register_user(c, unique_phone());
  // The name is sent with spaces around it, and the accountRole and phone fields are extra. The
  // checks below show the name comes back trimmed and the extra fields are ignored.
  auto r = c.put("/user/profile", {{"nickname", " 小王 "}, {"accountRole", "super_admin"}, {"phone", "13900000000"}}, a.access);
  ASSERT_EQ(r.code(), 0) << r.body;
  EXPECT_EQ(r.data()["nickname"], "小王");
  auto p = c.get("/user/profile", a.access).data();
  EXPECT_EQ(p["nickname"], "小王");
  EXPECT_EQ(p["accountRole"], "user");
  EXPECT_EQ(p["phone"], a.name);
  // A 21-character nickname is refused with 422.
  EXPECT_EQ(c.put("/user/profile", {{"nickname", std::string(21, 'x')}}, a.access).status, 422);
}

TEST_F(Accounts, DevicesListMarksTheCurrentOneAndRemovalRevokesIt) {
  auto c = srv.client();
  auto a = register_user(c, unique_phone());
  auto d1 = login(c, a.name, a.password, "desktop", "Mozilla/5.0 Windows Chrome/120");
  auto d2 = login(c, a.name, a.password, "android", "Mozilla/5.0 Android");
  auto list = c.get("/user/devices", d1.access).data();
  // Registration opens a device session too, so one registration plus two logins gives three
  // entries.
  ASSERT_EQ(list.size(), 3u) << list.dump();  // registration + two sign-ins
  int64_t other = 0, current = 0;
  for (auto& d : list) {
    // isCurrent marks the session whose access token made the request, here d1's.
    if (d["isCurrent"] == true) current = d["id"];
    // The android entry is the one d2 signed in with; it is the device removed below.
    if (d["deviceType"] == "android") other = d["id"];
    EXPECT_TRUE(d.contains("lastActive"));
  }
  ASSERT_NE(current, 0);
  ASSERT_NE(other, current);
  EXPECT_EQ(c.del("/user/devices/" + std::to_string(other), d1.access).code(), 0);
  // Removing a device revokes that session's access and refresh tokens at once.
  EXPECT_EQ(c.get("/user/profile", d2.access).status, 401);
  EXPECT_EQ(c.post("/auth/refresh", {{"refreshToken", d2.refresh}}).status, 401);
  EXPECT_EQ(c.get("/user/devices", d1.access).data().size(), 2u);
}

TEST_F(Accounts, OwnershipMatrix) {
  auto c = srv.client();
  auto a = register_user(c, unique_phone());
  auto b = register_user(c, unique_phone());
  c.post("/sync/push", {{"conversations", json::array({{{"id", "a-conv"}, {"topic", "secret"}, {"lastUpdate", 1},
                                                        {"messages", json::array({{{"id", "m1"}, {"role", "user"}, {"content", "a's"}}})}}})},
                        {"deletedConversationIds", json::array()}},
         a.access);
  // Right after registration account a has a single device, so entry 0 is a's own session.
  auto a_dev = c.get("/user/devices", a.access).data()[0]["id"].get<int64_t>();

  struct Case {
    std::string method, path;
    int status;
  } cases[] = {
      {"DELETE", "/user/devices/" + std::to_string(a_dev), 404},
      {"GET", "/conversations/a-conv/messages", 404},
      {"DELETE", "/conversations/a-conv", 404},
  };
  for (auto& k : cases) {
    // Each request is made with b's token on resources that belong to a. The expected 404 treats
    // them as absent rather than forbidden.
    auto r = c.request(k.method, k.path, {}, b.access);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path;
  }
  EXPECT_TRUE(c.get("/sync/pull?lastSyncTime=0", b.access).data()["conversations"].empty());
  EXPECT_EQ(c.get("/conversations", b.access).data()["total"], 0);
  // b pushing the same conversation id (and deleting it) touches only b's own copy
  c.post("/sync/push", {{"conversations", json::array({{{"id", "a-conv"}, {"messages", json::array({{{"id", "m9"}, {"content", "b's"}}})}}})},
                        {"deletedConversationIds", json::array({"a-conv"})}},
         b.access);
  // a's conversation still holds only its own message after b's push and delete of the same id.
  // a's device list is also unchanged.
  auto mine = c.get("/conversations/a-conv/messages", a.access);
  ASSERT_EQ(mine.code(), 0);
  ASSERT_EQ(mine.data()["items"].size(), 1u);
  EXPECT_EQ(mine.data()["items"][0]["content"], "a's");
  EXPECT_EQ(c.get("/user/devices", a.access).data().size(), 1u);
}

}  // namespace
