// The repositories, value in and value out, on a real engine: a fresh SQLite folder, or a fresh
// database on the PostgreSQL cluster $VEYRA_TEST_DATABASE names. Records are made unique per run
// all the same, so that the cases hold on a database shared with other tests too.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "data/store.h"
#include "support/pg_test_db.h"

namespace veyra::data {
namespace {

// Each test gets its own Store: a fresh PostgreSQL database when pg_test_cluster returns a
// non-empty name, otherwise a SQLite folder under the temp directory.
class Repositories : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string url;
    if (auto cluster = test::pg_test_cluster(); !cluster.empty()) {
      pg_.emplace(cluster);
      url = pg_->url();
    } else {
      // The process id plus a random_device draw keeps parallel and repeated runs from sharing a
      // folder.
      dir_ = std::filesystem::temp_directory_path() /
             ("veyra-repo-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
      url = "sqlite:" + dir_.string();
    }
    store_.reset(open_engine(url, {.readers = 2}));
  }
  // The store is closed first, then the PostgreSQL test database is released, then the folder is
  // removed. dir_ is empty in PostgreSQL mode, so nothing is deleted there.
  void TearDown() override {
    store_.close();
    pg_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Runs the job on the store, blocks until it finishes and returns the job's value. Exceptions
  // thrown inside the job come out of this call, as the Conflict and runtime_error checks below
  // show.
  template <class F>
  auto write(F f) {
    return store_.write_blocking(std::move(f));
  }
  // The same for a read job, which gets a Session just like a write job.
  template <class F>
  auto read(F f) {
    return store_.read_blocking(std::move(f));
  }
  // A name no other test run uses.
  static std::string unique(const std::string& prefix) {
    // One random draw per process plus an atomic counter, so threads in one run also get distinct
    // names; for example "u" with run 12345 gives "u12345-1", then "u12345-2".
    static std::atomic<int> n{0};
    static const std::string run = std::to_string(std::random_device{}());
    return prefix + run + "-" + std::to_string(++n);
  }
  int64_t make_user(const std::string& role = "user") {
    // Account and email get the same unique address; the new user's id is returned.
    NewUser u{.account = unique("u") + "@example.com", .password_hash = "h", .role = role, .now = 1};
    u.email = u.account;
    return write([&](Session& s) { return s.accounts().create(u); });
  }
  int64_t make_agent(const std::string& visibility, const std::string& status = "enabled") {
    Agent a;
    a.code = unique("agent");
    a.name = "助手";
    a.provider = "deepseek";
    // The model is derived from the unique code, so enabled_by_model lookups cannot collide across
    // agents.
    a.model = "m-" + a.code;
    a.prompt_strategy = "append";
    a.visibility = visibility;
    a.sensitive_level = "normal";
    a.status = status;
    return write([&](Session& s) { return s.agents().create(a, 1); });
  }

  // Only one of dir_ and pg_ is set, depending on which engine SetUp chose.
  std::filesystem::path dir_;
  std::optional<test::PgTestDatabase> pg_;
  Store store_;
};

TEST_F(Repositories, AccountsStoreFindAndRefuseATakenName) {
  // 10000000 + r % 89999999 lies in 10000000..99999998 and so always has 8 digits, making an
  // 11-digit number after "139"; the random draw keeps runs on a shared database apart.
  const std::string phone = "139" + std::to_string(10000000 + std::random_device{}() % 89999999);
  // No email is set, so the stored email comes back empty.
  NewUser u{.account = phone, .password_hash = "argon-hash", .role = "admin", .now = 42};
  u.phone = phone;
  const int64_t id = write([&](Session& s) { return s.accounts().create(u); });
  auto found = read([&](Session& s) { return s.accounts().find(id); });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->account, phone);
  EXPECT_EQ(found->phone, phone);
  EXPECT_FALSE(found->email);
  EXPECT_EQ(found->role, "admin");
  // The status is not given, so it defaults to enabled; created_at is u.now, 42.
  EXPECT_EQ(found->status, "enabled");
  EXPECT_EQ(found->created_at, 42);
  auto creds = read([&](Session& s) { return s.accounts().credentials(phone); });
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->user_id, id);
  EXPECT_EQ(creds->password_hash, "argon-hash");
  EXPECT_EQ(read([&](Session& s) { return s.accounts().id_by_registered_phone(phone); }), id);
  // A second create with the same account throws Conflict rather than overwriting.
  EXPECT_THROW(write([&](Session& s) { return s.accounts().create(u); }), Conflict);

  write([&](Session& s) {
    s.accounts().set_password(id, "new-hash", 50);
    s.accounts().set_nickname(id, "小王", 50);
    s.accounts().set_role(id, "user", 50);
  });
  found = read([&](Session& s) { return s.accounts().find(id); });
  EXPECT_EQ(found->nickname, "小王");
  EXPECT_EQ(found->role, "user");
  EXPECT_EQ(read([&](Session& s) { return s.accounts().password_hash(id); }), "new-hash");
  // Searches a substring of the phone, without its "139" prefix. The page argument is a limit and
  // then an offset, as the members test's {1, 1} bears out.
  auto page = read([&](Session& s) { return s.accounts().search(phone.substr(3), {10, 0}); });
  ASSERT_EQ(page.total, 1);
  EXPECT_EQ(page.items[0].id, id);
  // An unknown id gives an empty result, not an exception.
  EXPECT_FALSE(read([&](Session& s) { return s.accounts().find(-1); }));
}

TEST_F(Repositories, AJobThatThrowsLeavesNothingBehind) {
  const std::string account = unique("gone") + "@example.com";
  // The job creates an account and then throws, so the whole write is rolled back and the
  // exception reaches the caller unchanged.
  EXPECT_THROW(write([&](Session& s) {
                 s.accounts().create({.account = account, .password_hash = "h", .now = 1});
                 throw std::runtime_error("refused");
               }),
               std::runtime_error);
  EXPECT_FALSE(read([&](Session& s) { return s.accounts().exists(account); }));
}

TEST_F(Repositories, SessionsAndDevicesFollowTheirTokens) {
  const int64_t uid = make_user(), other = make_user();
  const std::string access = unique("access"), refresh = unique("refresh");
  auto [dev, sid] = write([&](Session& s) {
    auto d = s.devices().create(uid, "desktop", "office", 10);
    // Inside the same write job, the device just created is already visible before commit.
    EXPECT_EQ(s.devices().find_active(uid, "desktop", "office"), d);
    // The values are, as the checks below show: user, device, access hash with expiry 100, refresh
    // hash with expiry 200, and time 10.
    return std::make_pair(d, s.sessions().open({uid, d, access, 100, refresh, 200, 10}));
  });
  auto grant = read([&](Session& s) { return s.sessions().by_access_hash(access); });
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->user.id, uid);
  EXPECT_EQ(grant->session_id, sid);
  EXPECT_EQ(grant->device_id, dev);
  EXPECT_EQ(grant->access_expires, 100);
  EXPECT_FALSE(grant->revoked);
  EXPECT_EQ(grant->device_last_active, 10);
  auto r = read([&](Session& s) { return s.sessions().by_refresh_hash(refresh); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->session_id, sid);
  EXPECT_EQ(r->refresh_expires, 200);
  EXPECT_EQ(r->user_status, "enabled");

  const std::string renewed = unique("access");
  // Renewing replaces the access hash, so the old one no longer finds the session.
  write([&](Session& s) { s.sessions().renew_access(sid, renewed, 300); });
  EXPECT_FALSE(read([&](Session& s) { return s.sessions().by_access_hash(access); }));
  EXPECT_EQ(read([&](Session& s) { return s.sessions().by_access_hash(renewed); })->access_expires, 300);

  // A second session; ending "every other" keeps the named one only.
  const std::string second = unique("access");
  auto sid2 = write([&](Session& s) { return s.sessions().open({uid, dev, second, 100, unique("r"), 200, 11}); });
  // Revokes every session of uid except sid2.
  write([&](Session& s) { s.sessions().revoke_user(uid, sid2); });
  EXPECT_TRUE(read([&](Session& s) { return s.sessions().by_access_hash(renewed); })->revoked);
  EXPECT_FALSE(read([&](Session& s) { return s.sessions().by_access_hash(second); })->revoked);

  // Devices: newest activity first; another user's device cannot be revoked.
  auto dev2 = write([&](Session& s) { return s.devices().create(uid, "mobile", "phone", 20); });
  // After the touch, dev is active at 30 and dev2 at 20, so dev lists first.
  write([&](Session& s) { s.devices().touch(dev, 30); });
  auto list = read([&](Session& s) { return s.devices().list_active(uid); });
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, dev);
  EXPECT_EQ(list[0].last_active, 30);
  EXPECT_EQ(list[1].id, dev2);
  // A user who does not own the device gets false, and nothing changes.
  EXPECT_FALSE(write([&](Session& s) { return s.devices().revoke(other, dev2); }));
  EXPECT_TRUE(write([&](Session& s) {
    // sid2 was opened on dev, so revoking that device's sessions also revokes sid2.
    s.sessions().revoke_device(dev);
    return s.devices().revoke(uid, dev);
  }));
  EXPECT_TRUE(read([&](Session& s) { return s.sessions().by_access_hash(second); })->revoked);
  EXPECT_EQ(read([&](Session& s) { return s.devices().list_active(uid); }).size(), 1u);
  // A revoked device is no longer found as active.
  EXPECT_FALSE(read([&](Session& s) { return s.devices().find_active(uid, "desktop", "office"); }));
}

TEST_F(Repositories, RateLimitWindowsCountTakeAndForget) {
  const std::string key = unique("login:acct:");
  constexpr int64_t kWindow = 1000;
  struct Step {
    const char* what;
    int64_t now;
    bool expect_taken;
  } steps[] = {
      {"first", 10'000, true}, {"second", 10'100, true}, {"third", 10'200, true},
      {"over the limit", 10'300, false},
      {"first one left the window", 11'050, true},
      {"still full", 11'060, false},
  };
  // Limit 3 in a 1000 window. Takes at 10000, 10100 and 10200 succeed; at 10300 three are inside.
  // At 11050 the 10000 take has left the window (11050 − 1000 = 10050), so two remain and it
  // passes. The refused take at 10300 cannot have been recorded, or three would still be inside.
  // At 11060 the window holds 10100, 10200 and 11050, so it is full.
  for (auto& st : steps)
    EXPECT_EQ(write([&](Session& s) { return s.rate_limits().take(key, 3, kWindow, st.now); }), st.expect_taken)
        << st.what;
  // A given-back attempt frees its place; a cleared key starts over; other keys are untouched.
  write([&](Session& s) { s.rate_limits().give_back(key); });
  EXPECT_TRUE(read([&](Session& s) { return s.rate_limits().allowed(key, 3, kWindow, 11'070); }));
  write([&](Session& s) {
    s.rate_limits().hit(key, 11'080);
    s.rate_limits().hit(key + "x", 11'080);
  });
  EXPECT_FALSE(read([&](Session& s) { return s.rate_limits().allowed(key, 3, kWindow, 11'090); }));
  write([&](Session& s) { s.rate_limits().clear(key); });
  EXPECT_TRUE(read([&](Session& s) { return s.rate_limits().allowed(key, 1, kWindow, 11'090); }));
  // key + "x" has its own hit at 11080, so a limit of 1 refuses it even though key was cleared.
  EXPECT_FALSE(read([&](Session& s) { return s.rate_limits().allowed(key + "x", 1, kWindow, 11'090); }));
  // Pruning at 11081 drops the 11080 hit, so key + "x" is allowed again.
  write([&](Session& s) { s.rate_limits().prune(11'081); });
  EXPECT_TRUE(read([&](Session& s) { return s.rate_limits().allowed(key + "x", 1, kWindow, 11'090); }));
}

TEST_F(Repositories, ParallelTakesNeverPassMoreThanTheLimit) {
  const std::string key = unique("login:ip:");
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  // Eight threads make five takes each, 40 in all, with limit 7 and the same time for every take.
  // Exactly 7 passing shows that the count and the record are done as one step under concurrent
  // writes.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (write([&](Session& s) { return s.rate_limits().take(key, 7, 60'000, 1'000'000); })) ++passed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 7);
}

TEST_F(Repositories, SmsCodesReplaceCountAndWearOut) {
  const std::string phone = unique("137");
  write([&](Session& s) {
    // Each code is given as phone, purpose, hash, expiry 1000 and creation time.
    s.sms_codes().replace({phone, "login", "old", 1'000, 10});
    s.sms_codes().replace({phone, "login", "new", 1'000, 20});
    s.sms_codes().replace({phone, "reset", "other", 1'000, 30});
  });
  // Only the codes created at 20 and 30 are at or after 15; the "old" code at 10 is not counted.
  EXPECT_EQ(read([&](Session& s) { return s.sms_codes().count_since(phone, 15); }), 2);
  auto open = read([&](Session& s) { return s.sms_codes().latest_open(phone, "login", 500); });
  ASSERT_TRUE(open);
  EXPECT_EQ(open->code_hash, "new");
  EXPECT_EQ(open->tries, 0);
  // At 1000, the expiry time itself, the code is no longer open.
  EXPECT_FALSE(read([&](Session& s) { return s.sms_codes().latest_open(phone, "login", 1'000); }));  // expired
  // With a limit of 2 the code stays open after one try and is worn out after the second.
  write([&](Session& s) { s.sms_codes().add_try(open->id, 2); });
  EXPECT_EQ(read([&](Session& s) { return s.sms_codes().latest_open(phone, "login", 500); })->tries, 1);
  write([&](Session& s) { s.sms_codes().add_try(open->id, 2); });
  EXPECT_FALSE(read([&](Session& s) { return s.sms_codes().latest_open(phone, "login", 500); }));  // worn out
  auto reset = read([&](Session& s) { return s.sms_codes().latest_open(phone, "reset", 500); });
  ASSERT_TRUE(reset);
  // A used code is never open again, whatever its expiry.
  write([&](Session& s) { s.sms_codes().mark_used(reset->id); });
  EXPECT_FALSE(read([&](Session& s) { return s.sms_codes().latest_open(phone, "reset", 500); }));
}

TEST_F(Repositories, SyncMergesByIdAndKeepsTombstones) {
  const int64_t uid = make_user();
  // Stamps only grow, even when the clock goes back.
  auto [a, b, c] = write([&](Session& s) {
    // next_stamp returns the time it is given when that time is ahead of the clock; given 1, which
    // is behind, it returns one more than the last stamp. The clock then equals that last stamp.
    const int64_t ahead = s.sync().clock() + 1000;
    auto x = s.sync().next_stamp(ahead);
    auto y = s.sync().next_stamp(1);
    EXPECT_EQ(x, ahead);
    return std::make_tuple(x, y, s.sync().clock());
  });
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b);

  // Id, topic, mask config, an empty field and last_update 100.
  const SyncConversation conv{"c1", "话题", R"({"model":"m"})", "", 100};
  write([&](Session& s) {
    auto& sync = s.sync();
    sync.insert(uid, conv, b);
    // merge_message returns true only when it writes a row; the numbers 1 and 2 are sequence
    // values.
    EXPECT_TRUE(sync.merge_message(uid, "c1", {"m1", "user", "你好", "", "d"}, 1, b));
    EXPECT_TRUE(sync.merge_message(uid, "c1", {"m2", "assistant", "答复", "m", "d"}, 2, b));
  });
  const int64_t later = b + 10;
  write([&](Session& s) {
    auto& sync = s.sync();
    // The same message again writes nothing; an empty content never erases a stored one.
    EXPECT_FALSE(sync.merge_message(uid, "c1", {"m1", "user", "你好", "", "d"}, 3, later));
    // m2's content stays "答复" but its model changes to m2, so a row is written. max_seq stays 2,
    // so a merge into an existing message keeps its first sequence value rather than taking 3 or
    // 4.
    EXPECT_TRUE(sync.merge_message(uid, "c1", {"m2", "assistant", "", "m2", "d"}, 4, later));
    EXPECT_EQ(sync.max_seq(uid, "c1"), 2);
    sync.update(uid, {"c1", "新话题", conv.mask_config, "", 200}, later);
    sync.put_config(uid, "theme", R"("dark")", later);
  });
  auto messages = read([&](Session& s) { return s.sync().messages(uid, "c1", 0); });
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].content, "答复");
  EXPECT_EQ(messages[1].model, "m2");
  // Only rows stamped after b are returned: the conversation updated at later, carrying
  // last_update 200 from the payload, and m2, which changed; m1 was not rewritten.
  auto changed = read([&](Session& s) { return s.sync().changed(uid, b); });
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].topic, "新话题");
  EXPECT_EQ(changed[0].last_update, 200);
  EXPECT_EQ(changed[0].updated_at, later);
  auto changed_messages = read([&](Session& s) { return s.sync().changed_messages(uid, b); });
  ASSERT_EQ(changed_messages.size(), 1u);
  EXPECT_EQ(changed_messages[0].message.id, "m2");
  auto list = read([&](Session& s) { return s.sync().list(uid, 0, {10, 0}); });
  ASSERT_EQ(list.total, 1);
  EXPECT_EQ(list.items[0].message_count, 2);

  // Removing leaves a tombstone stamped later + 1. deleted_since(later) includes it and
  // deleted_since(later + 1) does not, so only stamps strictly after the given one count.
  write([&](Session& s) { s.sync().remove(uid, "c1", later + 1); });
  EXPECT_TRUE(read([&](Session& s) { return s.sync().tombstoned(uid, "c1") && !s.sync().exists(uid, "c1"); }));
  EXPECT_TRUE(read([&](Session& s) { return s.sync().messages(uid, "c1", 0); }).empty());
  EXPECT_EQ(read([&](Session& s) { return s.sync().deleted_since(uid, later); }), std::vector<std::string>{"c1"});
  EXPECT_TRUE(read([&](Session& s) { return s.sync().deleted_since(uid, later + 1); }).empty());
}

TEST_F(Repositories, ALastPullIsKeptPerSession) {
  const int64_t uid = make_user();
  auto sid = write([&](Session& s) {
    auto d = s.devices().create(uid, "desktop", "", 1);
    return s.sessions().open({uid, d, unique("a"), 9, unique("r"), 9, 1});
  });
  // A session that has not pulled yet gives an empty result; a later note overwrites an earlier
  // one.
  EXPECT_FALSE(read([&](Session& s) { return s.sync().last_pull(sid); }));
  write([&](Session& s) { s.sync().note_pull(sid, 70); });
  write([&](Session& s) { s.sync().note_pull(sid, 80); });
  EXPECT_EQ(read([&](Session& s) { return s.sync().last_pull(sid); }), 80);
}

TEST_F(Repositories, WhoMayUseAnAgent) {
  const int64_t user = make_user(), admin = make_user("admin");
  const int64_t pub = make_agent("public"), personal = make_agent("private"), expired = make_agent("private"),
                via_group = make_agent("private"), via_off_group = make_agent("private"),
                off = make_agent("public", "disabled"), hidden = make_agent("private");
  constexpr int64_t now = 1'000'000;
  write([&](Session& s) {
    // The values are agent, user, enabled, expiry and time; the "expired" grant ends at now − 1,
    // one before the time it is checked at.
    s.grants().put(personal, user, true, std::nullopt, 1);
    s.grants().put(expired, user, true, now - 1, 1);
    auto g = s.groups().create(unique("组"), "", "enabled", 1);
    s.groups().add_member(g, user, 1);
    s.groups().put_grant(g, via_group, true, 1);
    // The group is disabled, so its grant does not count for its members.
    auto g_off = s.groups().create(unique("停用组"), "", "disabled", 1);
    s.groups().add_member(g_off, user, 1);
    s.groups().put_grant(g_off, via_off_group, true, 1);
  });
  struct Case {
    const char* what;
    int64_t agent;
    bool user_may, admin_may;
  } cases[] = {
      {"public", pub, true, true},
      {"personal grant", personal, true, true},
      {"expired grant", expired, false, true},
      {"group grant", via_group, true, true},
      {"grant of a disabled group", via_off_group, false, true},
      {"disabled agent", off, false, false},
      {"private without grant", hidden, false, true},
  };
  for (auto& c : cases) {
    // The second value of the user pair marks an admin. An admin may use any enabled agent, but a
    // disabled agent is refused even to an admin.
    EXPECT_EQ(read([&](Session& s) { return s.agents().usable({user, false}, c.agent, now); }), c.user_may) << c.what;
    EXPECT_EQ(read([&](Session& s) { return s.agents().usable({admin, true}, c.agent, now); }), c.admin_may) << c.what;
  }
  auto listed = read([&](Session& s) { return s.agents().list_usable({user, false}, now); });
  std::set<int64_t> ids;
  for (auto& a : listed) ids.insert(a.id);
  // Listing agrees with usable() case by case for the plain user.
  for (auto& c : cases) EXPECT_EQ(ids.count(c.agent) == 1, c.user_may) << c.what;
  auto groups = read([&](Session& s) { return s.groups().granting(user, via_group); });
  EXPECT_EQ(groups.size(), 1u);
  auto grants = read([&](Session& s) { return s.grants().of_user(user); });
  // Only the two direct grants count; group grants are not among them.
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].agent_id, personal);
  EXPECT_FALSE(grants[0].agent_code.empty());
}

TEST_F(Repositories, AgentsRoundTripAndGrantsReplace) {
  const int64_t uid = make_user();
  Agent a;
  a.code = unique("full");
  a.name = "公文写作";
  a.description = "写通知";
  a.provider = "ragflow";
  a.ragflow_agent_id = "chat-1";
  a.ragflow_source_type = "chat";
  a.prompt_strategy = "override";
  a.visibility = "public";
  a.sensitive_level = "internal";
  a.capabilities = {{"export", true}, {"share", false}};
  a.status = "enabled";
  a.sort_order = 7;
  const int64_t id = write([&](Session& s) { return s.agents().create(a, 123); });
  auto back = read([&](Session& s) { return s.agents().find(id); });
  ASSERT_TRUE(back);
  EXPECT_EQ(back->code, a.code);
  EXPECT_EQ(back->ragflow_agent_id, "chat-1");
  // The model was never set, so it comes back empty.
  EXPECT_FALSE(back->model);
  EXPECT_EQ(back->capabilities, a.capabilities);
  EXPECT_EQ(back->sort_order, 7);
  EXPECT_EQ(back->created_at, 123);
  EXPECT_TRUE(read([&](Session& s) { return s.agents().code_taken(a.code); }));
  // Passing the agent's own id leaves that agent out, so its own code does not count as taken.
  EXPECT_FALSE(read([&](Session& s) { return s.agents().code_taken(a.code, id); }));
  const std::string model = unique("model");
  back->name = "改名";
  back->model = model;
  write([&](Session& s) { s.agents().update(*back, 456); });
  auto changed = read([&](Session& s) { return s.agents().find(id); });
  EXPECT_EQ(changed->name, "改名");
  EXPECT_EQ(changed->model, model);
  EXPECT_EQ(changed->updated_at, 456);
  auto by_text = read([&](Session& s) { return s.agents().list({.text = a.code}, {10, 0}); });
  ASSERT_EQ(by_text.total, 1);
  EXPECT_EQ(read([&](Session& s) { return s.agents().enabled_by_model(model); }).front().id, id);

  // A second put for the same agent and user returns the same grant id and overwrites its enabled
  // flag and expiry.
  auto first = write([&](Session& s) { return s.grants().put(id, uid, true, std::nullopt, 1); });
  auto again = write([&](Session& s) { return s.grants().put(id, uid, false, 99, 2); });
  EXPECT_EQ(first, again);
  auto g = read([&](Session& s) { return s.grants().find(again); });
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->enabled);
  EXPECT_EQ(g->expires_at, 99);
  ASSERT_TRUE(g->user);
  EXPECT_EQ(g->user->id, uid);
  EXPECT_EQ(read([&](Session& s) { return s.agents().grant_count(id); }), 1);
  // The grant does not belong to agent id + 1, so nothing is removed.
  EXPECT_FALSE(write([&](Session& s) { return s.grants().remove(id + 1, again); }));
  EXPECT_TRUE(write([&](Session& s) { return s.grants().remove(id, again); }));
}

TEST_F(Repositories, GroupsCountMembersAndGrants) {
  const int64_t u1 = make_user(), u2 = make_user(), agent = make_agent("private");
  const std::string name = unique("财务");
  auto gid = write([&](Session& s) { return s.groups().create(name, "说明", "enabled", 5); });
  write([&](Session& s) {
    // Adding the same member twice returns the same row.
    EXPECT_EQ(s.groups().add_member(gid, u1, 6), s.groups().add_member(gid, u1, 7));  // once
    s.groups().add_member(gid, u2, 8);
    s.groups().put_grant(gid, agent, true, 9);
    // Only the fields given change; the name stays as it was created.
    s.groups().update(gid, {.description = "新说明", .status = "disabled"}, 10);
  });
  auto g = read([&](Session& s) { return s.groups().find(gid); });
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, name);
  EXPECT_EQ(g->description, "新说明");
  EXPECT_EQ(g->status, "disabled");
  EXPECT_EQ(g->member_count, 2);
  EXPECT_EQ(g->grant_count, 1);
  // Limit 1, offset 1: the total is 2 and the single item is the second member, u2.
  auto members = read([&](Session& s) { return s.groups().members(gid, {1, 1}); });
  EXPECT_EQ(members.total, 2);
  ASSERT_EQ(members.items.size(), 1u);
  EXPECT_EQ(members.items[0].user_id, u2);
  auto grants = read([&](Session& s) { return s.groups().grants(gid, {10, 0}); });
  ASSERT_EQ(grants.items.size(), 1u);
  EXPECT_EQ(grants.items[0].agent.id, agent);
  EXPECT_EQ(read([&](Session& s) { return s.groups().list({.text = name}, {10, 0}); }).total, 1);
  // The first removal succeeds and the repeat reports false.
  EXPECT_TRUE(write([&](Session& s) { return s.groups().remove_member(gid, u1); }));
  EXPECT_FALSE(write([&](Session& s) { return s.groups().remove_member(gid, u1); }));
  EXPECT_TRUE(write([&](Session& s) { return s.groups().remove_grant(gid, grants.items[0].id); }));
}

TEST_F(Repositories, LogsAndSafetyEventsAreWrittenAndListed) {
  const int64_t uid = make_user(), agent = make_agent("public");
  write([&](Session& s) {
    auto ok = s.call_logs().start({agent, uid, "agent", "m", 100});
    s.call_logs().finish(ok, {.ok = true, .prompt_tokens = 3, .completion_tokens = 4, .finished_at = 150});
    auto bad = s.call_logs().start({agent, uid, "agent", "m", 200});
    // A 600-character error is stored cut to 500.
    s.call_logs().finish(bad, {.ok = false, .error = std::string(600, 'x'), .finished_at = 250});
    s.audit().write({.created_at = 300, .actor_id = uid, .action = "agent.update", .target_type = "agent",
                     .target_id = std::to_string(agent), .detail = {{"fields", {"name"}}}});
  });
  // Newest first: the failed call started at 200 lists before the completed one started at 100.
  auto logs = read([&](Session& s) { return s.call_logs().list({.agent_id = agent}, {10, 0}); });
  ASSERT_EQ(logs.total, 2);
  EXPECT_EQ(logs.items[0].status, "failed");
  EXPECT_EQ(logs.items[0].error->size(), 500u);
  EXPECT_EQ(logs.items[1].status, "completed");
  EXPECT_EQ(logs.items[1].completion_tokens, 4);
  EXPECT_EQ(logs.items[1].agent_name, "助手");
  EXPECT_EQ(read([&](Session& s) { return s.call_logs().list({.agent_id = agent, .status = "failed"}, {10, 0}); }).total, 1);
  auto audit = read([&](Session& s) { return s.audit().list({100, 0}); });
  bool seen = false;
  // The audit log may be shared with other tests, so this looks only for this user's entry.
  for (auto& e : audit.items)
    if (e.actor_id == uid) seen = e.detail["fields"][0] == "name" && e.actor && e.actor->id == uid;
  EXPECT_TRUE(seen);

  // An event carrying only the risk type "other" and severity "high" is refused with
  // invalid_argument.
  EXPECT_THROW(write([&](Session& s) { return s.safety_events().record({.risk_type = "other", .severity = "high"}); }),
               std::invalid_argument);
  // first holds the id the lambda returns, which is that of the second record, the sensitive_info
  // event at 1000.
  auto first = write([&](Session& s) {
    s.safety_events().record({.user_id = uid, .agent_id = agent, .risk_type = "extreme_emotion", .severity = "urgent",
                              .user_message_excerpt = "不想活了", .now = 2'000});
    return s.safety_events().record({.user_id = uid, .agent_id = agent, .risk_type = "sensitive_info",
                                     .severity = "high", .user_message_excerpt = std::string(700, 'y'), .now = 1'000});
  });
  auto events = read([&](Session& s) { return s.safety_events().list({.user_id = uid}, {10, 0}); });
  ASSERT_EQ(events.total, 2);
  // Ordered by event time, so the urgent event at 2000 comes first. The 700-character excerpt is
  // cut to 500, and a new event is pending.
  EXPECT_EQ(events.items[0].risk_type, "extreme_emotion");  // newest first
  EXPECT_EQ(events.items[1].user_message_excerpt.size(), 500u);
  EXPECT_EQ(events.items[1].status, "pending");
  // end_at 1500 keeps only the event at 1000.
  EXPECT_EQ(read([&](Session& s) { return s.safety_events().list({.user_id = uid, .end_at = 1'500}, {10, 0}); }).total, 1);
  auto users = read([&](Session& s) { return s.safety_events().users({.user_id = uid}, {10, 0}); });
  ASSERT_EQ(users.total, 1);
  // Events are grouped per user, and latest_at is that user's newest event time.
  EXPECT_EQ(users.items[0].latest_at, 2'000);
  EXPECT_TRUE(write([&](Session& s) {
    return s.safety_events().review(first, {.status = "handled", .note = "已联系", .reviewer = uid, .now = 3'000});
  }));
  auto reviewed = read([&](Session& s) { return s.safety_events().find(first); });
  EXPECT_EQ(reviewed->status, "handled");
  EXPECT_EQ(reviewed->review_note, "已联系");
  // An unknown id gives false.
  EXPECT_FALSE(write([&](Session& s) { return s.safety_events().review(-1, {.status = "handled"}); }));
}

TEST_F(Repositories, KnowledgeFindsChineseSubstringsAndReplacesBySource) {
  const std::string source = unique("policy/contract.md");
  const std::string title = unique("合同管理办法");
  write([&](Session& s) {
    s.knowledge().store(title, source, 100,
                        {"第一条 合同审批流程：业务部门起草，法务部门审核。", "第二条 金额超过五百万元的须审议。"}, 1);
  });
  struct Case {
    const char* query;
    const char* snippet;  // empty: no passage of this document
  } cases[] = {{"合同审批流程", "法务部门审核"}, {"五百万元", "须审议"}, {"审核", "法务部门审核"}, {"营收", ""}};
  // The search may return other documents on a shared database, so results are matched by this
  // document's unique title. Substrings such as "审核" must be found inside longer Chinese text, and
  // "营收" matches nothing in this document.
  for (auto& c : cases) {
    auto found = read([&](Session& s) { return s.knowledge().search(c.query, 5); });
    const Passage* mine = nullptr;
    for (auto& p : found)
      if (p.title == title) mine = &p;
    if (!*c.snippet) {
      EXPECT_FALSE(mine) << c.query;
      continue;
    }
    ASSERT_TRUE(mine) << c.query;
    EXPECT_NE(mine->content.find(c.snippet), std::string::npos) << c.query;
  }
  // Storing the same source again replaces the document.
  auto id = write([&](Session& s) { return s.knowledge().store(title, source, 10, {"只剩一段"}, 2); });
  int mine = 0;
  for (auto& d : read([&](Session& s) { return s.knowledge().list(); }))
    if (d.source == source) {
      ++mine;
      EXPECT_EQ(d.id, id);
      EXPECT_EQ(d.passages, 1);
    }
  EXPECT_EQ(mine, 1);
  // The first removal succeeds; the repeat finds nothing and gives false.
  EXPECT_TRUE(write([&](Session& s) { return s.knowledge().remove(id); }));
  EXPECT_FALSE(write([&](Session& s) { return s.knowledge().remove(id); }));
}

TEST_F(Repositories, UploadRecordsAndSharedPagesRoundTrip) {
  const int64_t uid = make_user();
  const std::string up = unique("img"), page = unique("page");
  write([&](Session& s) {
    // The agent is given as nullopt and comes back empty.
    s.uploads().add({up, uid, std::nullopt, "image/png", 64, 5});
    s.artifacts().add({page, uid, "<h1>你好</h1>", 6});
  });
  auto u = read([&](Session& s) { return s.uploads().find(up); });
  ASSERT_TRUE(u);
  EXPECT_EQ(u->mime, "image/png");
  EXPECT_EQ(u->size, 64);
  EXPECT_FALSE(u->agent_id);
  auto a = read([&](Session& s) { return s.artifacts().find(page); });
  ASSERT_TRUE(a);
  EXPECT_EQ(a->html, "<h1>你好</h1>");
  EXPECT_EQ(a->user_id, uid);
  EXPECT_FALSE(read([&](Session& s) { return s.artifacts().find(unique("none")); }));
  // A second artifact with the same id throws Conflict rather than replacing the first.
  EXPECT_THROW(write([&](Session& s) { s.artifacts().add({page, uid, "again", 7}); }), Conflict);
  // Both ping() and intact() must report true on the store the test has just used.
  EXPECT_TRUE(read([&](Session& s) { return s.ping() && s.intact(); }));
}

}  // namespace
}  // namespace veyra::data
