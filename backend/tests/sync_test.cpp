// Synchronisation over real HTTP: push, pull, merge by id, tombstones, concurrency, archive,
// and crash safety (SIGKILL during a burst of pushes).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "support/database.h"
#include "support/server_process.h"

using namespace veyra::test;

namespace {

// Builds one user message. Role, model and date are fixed, so only the id and the content differ
// between tests, and merging is checked by id alone.
json msg(const std::string& id, const std::string& content) {
  return {{"id", id}, {"role", "user"}, {"content", content}, {"model", "m"}, {"date", "2026-05-01T10:00:00.000Z"}};
}
// Builds one conversation. lastUpdate defaults to 1000. Tests pass larger values (2000, 3000,
// 99999) to show that a newer stamp neither revives a deleted conversation nor brings back a
// removed message.
json conv(const std::string& id, json messages, int64_t last_update = 1000, const std::string& topic = "t") {
  return {{"id", id}, {"topic", topic}, {"maskConfig", json::object()}, {"memoryPrompt", ""},
          {"lastUpdate", last_update}, {"messages", std::move(messages)}};
}
// Builds the push body. lastSyncTime defaults to 0; only the restart test passes a real stamp
// here.
json payload(json convs, json deleted = json::array(), int64_t last = 0) {
  return {{"conversations", std::move(convs)}, {"configs", json::object()}, {"lastSyncTime", last},
          {"deletedConversationIds", std::move(deleted)}};
}
// Linear search by id. It returns a pointer into `list`, so the result is only valid while that
// json lives, and it is nullptr when the id is absent.
const json* find_conv(const json& list, const std::string& id) {
  for (auto& c : list)
    if (c["id"] == id) return &c;
  return nullptr;
}
// Returns a set, so the order of the messages is ignored and a duplicated id counts once. The
// concurrency test relies on this when it compares sizes.
std::set<std::string> message_ids(const json& c) {
  std::set<std::string> ids;
  for (auto& m : c["messages"]) ids.insert(m["id"].get<std::string>());
  return ids;
}

// Each test gets its own server and temporary data directory. The account is registered once and
// logged in a second time, so `user` and `dev2` act as two devices of the same account.
class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.start();
    auto c = srv.client();
    phone = unique_phone();
    user = register_user(c, phone);
    dev2 = login(c, phone, "secret123", "android", "phone-2");
  }
  ServerProcess srv;
  std::string phone;
  Account user, dev2;
};

TEST_F(Sync, FirstPushOfEverythingComesBackInAPull) {
  auto c = srv.client();
  json configs = {{"app-config", {{"theme", "dark"}}}, {"mask-store", {{"masks", json::array()}}}};
  // The dumped string given as m3's content is replaced by a real parts array before the push, so
  // only the array form reaches the server.
  auto body = payload(json::array({conv("c1", json::array({msg("m1", "你好"), msg("m2", "world")})),
                                   conv("c2", json::array({msg("m3", json::array({{{"type", "text"}, {"text", "a"}},
                                                                                  {{"type", "image_url"}}}).dump())}))}));
  body["configs"] = configs;
  // content given as parts is stored as plain text
  body["conversations"][1]["messages"][0]["content"] = json::array({{{"type", "text"}, {"text", "part"}}, {{"type", "image_url"}}});
  auto r = c.post("/sync/push", body, user.access);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_GT(r.data()["syncTime"].get<int64_t>(), 0);

  auto p = c.get("/sync/pull?lastSyncTime=0", dev2.access);
  ASSERT_EQ(p.code(), 0);
  auto& list = p.data()["conversations"];
  ASSERT_EQ(list.size(), 2u);
  auto* c1 = find_conv(list, "c1");
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(message_ids(*c1), (std::set<std::string>{"m1", "m2"}));
  EXPECT_EQ((*c1)["messages"][0]["content"], "你好");
  EXPECT_EQ((*find_conv(list, "c2"))["messages"][0]["content"], "part");
  // The pull's stamp is not earlier than the push's stamp, so a device can use either one as its
  // next lastSyncTime.
  EXPECT_GE(p.data()["syncTime"].get<int64_t>(), r.data()["syncTime"].get<int64_t>());
}

TEST_F(Sync, PullReturnsOnlyWhatChangedAfterTheStamp) {
  auto c = srv.client();
  auto first = c.post("/sync/push", payload(json::array({conv("a", json::array({msg("a1", "x")}))})), user.access);
  auto stamp = first.data()["syncTime"].get<int64_t>();
  c.post("/sync/push", payload(json::array({conv("b", json::array({msg("b1", "y")}))})), user.access);
  c.post("/sync/push", payload(json::array({conv("a", json::array({msg("a2", "z")}))})), user.access);

  auto p = c.get("/sync/pull?lastSyncTime=" + std::to_string(stamp), dev2.access);
  auto& list = p.data()["conversations"];
  ASSERT_EQ(list.size(), 2u) << p.body;
  // Conversation a changed after the stamp, yet only a2 comes back and a1 does not. The delta is
  // made of messages, not whole conversations.
  EXPECT_EQ(message_ids(*find_conv(list, "a")), (std::set<std::string>{"a2"}));  // only the new message
  EXPECT_EQ(message_ids(*find_conv(list, "b")), (std::set<std::string>{"b1"}));
  // Pulling again with the pull's own syncTime returns nothing, so a device can chain stamps
  // without getting changes twice.
  auto later = c.get("/sync/pull?lastSyncTime=" + std::to_string(p.data()["syncTime"].get<int64_t>()), dev2.access);
  EXPECT_TRUE(later.data()["conversations"].empty()) << later.body;
}

TEST_F(Sync, DeletedConversationNeverComesBack) {
  auto c = srv.client();
  c.post("/sync/push", payload(json::array({conv("gone", json::array({msg("g1", "x")})), conv("kept", json::array({msg("k1", "y")}))})),
         user.access);
  // A push with no conversations and only a deleted id works as the delete.
  ASSERT_EQ(c.post("/sync/push", payload(json::array(), json::array({"gone"})), user.access).code(), 0);
  // another device that still has it pushes it again
  c.post("/sync/push", payload(json::array({conv("gone", json::array({msg("g1", "x"), msg("g2", "new")}), 99999)})),
         dev2.access);
  auto p = c.get("/sync/pull?lastSyncTime=0", user.access);
  EXPECT_EQ(find_conv(p.data()["conversations"], "gone"), nullptr) << p.body;
  EXPECT_NE(find_conv(p.data()["conversations"], "kept"), nullptr);
  // The archive hides the deleted conversation as well: its messages answer 404, and the list
  // total counts only "kept".
  EXPECT_EQ(c.get("/conversations/gone/messages", user.access).status, 404);
  auto list = c.get("/conversations?page=1", user.access);
  EXPECT_EQ(list.data()["total"], 1);
  // the archive's delete works the same way
  EXPECT_EQ(c.del("/conversations/kept", user.access).code(), 0);
  c.post("/sync/push", payload(json::array({conv("kept", json::array({msg("k1", "y")}))})), dev2.access);
  // Both conversations are tombstoned now, one by sync and one by the archive, so a full pull is
  // empty.
  EXPECT_TRUE(c.get("/sync/pull?lastSyncTime=0", user.access).data()["conversations"].empty());
}

TEST_F(Sync, PullListsTheConversationsDeletedAfterTheStamp) {
  auto c = srv.client();
  c.post("/sync/push", payload(json::array({conv("a", json::array({msg("a1", "x")})), conv("b", json::array({msg("b1", "y")}))})),
         user.access);
  // `before` is taken while a and b both exist. `after` is taken after a is deleted but before b
  // is deleted.
  auto before = c.get("/sync/pull?lastSyncTime=0", dev2.access).data()["syncTime"].get<int64_t>();
  ASSERT_EQ(c.post("/sync/push", payload(json::array(), json::array({"a"})), user.access).code(), 0);
  auto after = c.get("/sync/pull?lastSyncTime=0", dev2.access).data()["syncTime"].get<int64_t>();
  ASSERT_EQ(c.del("/conversations/b", user.access).code(), 0);

  // Another account's deletion is never listed.
  auto other = register_user(c, unique_phone());
  c.post("/sync/push", payload(json::array({conv("z", json::array({msg("z1", "q")}))})), other.access);
  c.post("/sync/push", payload(json::array(), json::array({"z"})), other.access);

  struct Case {
    int64_t since;
    std::vector<std::string> deleted;
  };
  // Traced: since 0 gives a and b, since `before` gives a and b, since `after` gives only b. The
  // comparison is on a vector, so the ids must also come in this order.
  for (auto& [since, expected] : std::vector<Case>{{0, {"a", "b"}}, {before, {"a", "b"}}, {after, {"b"}}}) {
    auto p = c.get("/sync/pull?lastSyncTime=" + std::to_string(since), dev2.access);
    ASSERT_EQ(p.code(), 0) << p.body;
    std::vector<std::string> got;
    for (auto& id : p.data()["deletedConversationIds"]) got.push_back(id.get<std::string>());
    EXPECT_EQ(got, expected) << "since " << since;
    // Both conversations are deleted, so not even the full pull with since 0 returns them. Only
    // their ids appear.
    EXPECT_TRUE(p.data()["conversations"].empty()) << "since " << since;
  }
  auto latest = c.get("/sync/pull?lastSyncTime=0", dev2.access).data()["syncTime"].get<int64_t>();
  // At the newest stamp no deletion is listed again.
  EXPECT_TRUE(c.get("/sync/pull?lastSyncTime=" + std::to_string(latest), dev2.access).data()["deletedConversationIds"].empty());
}

// The json library's get throws when an element is not a string.
std::vector<std::string> strings(const json& list) {
  std::vector<std::string> out;
  for (auto& v : list) out.push_back(v.get<std::string>());
  return out;
}
// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. Ids are kept in the archive's order.
std::vector<std::string> archived_ids(HttpClient& c, const Account& a, const std::string& cid) {
  auto r = c.get("/conversations/" + cid + "/messages", a.access);
  EXPECT_EQ(r.code(), 0) << r.body;
  std::vector<std::string> ids;
  for (auto& x : r.data()["items"]) ids.push_back(x["id"]);
  return ids;
}

TEST_F(Sync, MessageRemovedOnOneDeviceLeavesEveryCopyAndStaysGone) {
  auto c = srv.client();
  c.post("/sync/push", payload(json::array({conv("c", json::array({msg("m1", "a"), msg("m2", "b"), msg("m3", "c")})),
                                            conv("other", json::array({msg("o1", "x")}))})),
         user.access);
  // `seen` marks dev2's state before the removal, so the next pull covers only what followed.
  auto seen = c.get("/sync/pull?lastSyncTime=0", dev2.access).data()["syncTime"].get<int64_t>();

  // Device 1 removes m2 and pushes the conversation with the removal.
  auto removal = conv("c", json::array({msg("m1", "a"), msg("m3", "c")}), 2000);
  // The removal travels on the conversation itself, next to the messages the device still has.
  removal["deletedMessageIds"] = json::array({"m2"});
  ASSERT_EQ(c.post("/sync/push", payload(json::array({removal})), user.access).code(), 0);
  EXPECT_EQ(archived_ids(c, user, "c"), (std::vector<std::string>{"m1", "m3"}));

  // Device 2's next pull names the removal in the conversation, and leaves the untouched one out.
  auto p = c.get("/sync/pull?lastSyncTime=" + std::to_string(seen), dev2.access);
  auto& list = p.data()["conversations"];
  ASSERT_EQ(list.size(), 1u) << p.body;
  // The untouched conversation "other" is left out, and c carries the removed id.
  EXPECT_EQ(strings(list[0]["deletedMessageIds"]), (std::vector<std::string>{"m2"}));

  // A device that still holds m2 (and knows nothing of removals) pushes it with a new message: m2 stays gone.
  c.post("/sync/push", payload(json::array({conv("c", json::array({msg("m1", "a"), msg("m2", "b"), msg("m3", "c"),
                                                                   msg("m4", "d")}))})),
         dev2.access);
  // m4 is appended after m1 and m3, while m2, present in that push, is not stored again.
  EXPECT_EQ(archived_ids(c, user, "c"), (std::vector<std::string>{"m1", "m3", "m4"}));

  // A second removal joins the first; a full pull carries both, and no message that was removed.
  auto again = conv("c", json::array({msg("m1", "a")}), 3000);
  // The pushed order is m3, m4, m2, and m2 is already known. The full pull expects m2, m3, m4,
  // with m2 listed once.
  again["deletedMessageIds"] = json::array({"m3", "m4", "m2"});
  c.post("/sync/push", payload(json::array({again})), dev2.access);
  auto full = c.get("/sync/pull?lastSyncTime=0", user.access);
  auto* fc = find_conv(full.data()["conversations"], "c");
  ASSERT_NE(fc, nullptr) << full.body;
  EXPECT_EQ(message_ids(*fc), (std::set<std::string>{"m1"}));
  EXPECT_EQ(strings((*fc)["deletedMessageIds"]), (std::vector<std::string>{"m2", "m3", "m4"}));
  // A conversation without removals has no deletedMessageIds key at all, rather than an empty
  // list.
  EXPECT_FALSE(find_conv(full.data()["conversations"], "other")->contains("deletedMessageIds"));

  // Pushing known removals again changes nothing: the next pull is empty.
  auto stamp = full.data()["syncTime"].get<int64_t>();
  // Resending the same removals from the other device changes nothing, so nothing is newer than
  // `stamp`.
  c.post("/sync/push", payload(json::array({again})), user.access);
  auto after = c.get("/sync/pull?lastSyncTime=" + std::to_string(stamp), user.access);
  EXPECT_TRUE(after.data()["conversations"].empty()) << after.body;
}

TEST_F(Sync, RemovedMessageIdsAreBoundedToTheNewest) {
  auto c = srv.client();
  auto many = json::array();
  // 2003 ids, three more than the 2000 that are kept.
  for (int i = 0; i < 2003; ++i) many.push_back("old-" + std::to_string(i));
  auto first = conv("c", json::array({msg("m1", "a"), msg("keep", "b")}));
  first["deletedMessageIds"] = many;
  ASSERT_EQ(c.post("/sync/push", payload(json::array({first})), user.access).code(), 0);
  auto second = conv("c", json::array({msg("keep", "b")}));
  second["deletedMessageIds"] = json::array({"m1"});
  // Traced: 2003 + 1 = 2004 removals, and 2000 are kept, so four are dropped. The checks below
  // show old-0 is dropped while old-2002 and m1 remain.
  ASSERT_EQ(c.post("/sync/push", payload(json::array({second})), user.access).code(), 0);

  auto p = c.get("/sync/pull?lastSyncTime=0", dev2.access);
  auto removed = strings(find_conv(p.data()["conversations"], "c")->at("deletedMessageIds"));
  EXPECT_EQ(removed.size(), 2000u);
  EXPECT_EQ(removed.back(), "m1");  // the newest removal is kept
  EXPECT_EQ(std::count(removed.begin(), removed.end(), "old-0"), 0);  // the push's oldest are dropped first
  EXPECT_EQ(std::count(removed.begin(), removed.end(), "old-2002"), 1);
  EXPECT_EQ(archived_ids(c, user, "c"), (std::vector<std::string>{"keep"}));
}

TEST_F(Sync, SameMessageFromTwoDevicesIsOneMessageAndNothingIsLost) {
  auto c = srv.client();
  c.post("/sync/push", payload(json::array({conv("c", json::array({msg("m1", "one"), msg("m2", "two")}))})), user.access);
  // the other device knows m1 only, and adds m3
  c.post("/sync/push", payload(json::array({conv("c", json::array({msg("m1", "one"), msg("m3", "three")}))})), dev2.access);
  auto m = c.get("/conversations/c/messages", user.access);
  ASSERT_EQ(m.code(), 0) << m.body;
  std::vector<std::string> ids;
  for (auto& x : m.data()["items"]) ids.push_back(x["id"]);
  // m3 comes after m2 even though dev2 sent it right after m1.
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(m.data()["total"], 3);
  EXPECT_EQ(m.data()["page"], 1);
  // The page size equals the total here, so one page holds all three messages.
  EXPECT_EQ(m.data()["pageSize"], 3);
  // a device still holding the empty placeholder of m2 does not erase its text
  c.post("/sync/push", payload(json::array({conv("c", json::array({msg("m2", "")}))})), dev2.access);
  // Index 1 is m2, by the order checked above.
  EXPECT_EQ(c.get("/conversations/c/messages", user.access).data()["items"][1]["content"], "two");
}

TEST_F(Sync, TwoDevicesPushingAtOnceLoseNothing) {
  constexpr int kEach = 25;
  // Each push adds one new message to the shared conversation and creates one conversation of its
  // own. An ASSERT failure here returns from the lambda only, not from the test.
  auto worker = [&](const Account& a, const std::string& prefix) {
    auto c = srv.client();
    for (int i = 0; i < kEach; ++i) {
      auto r = c.post("/sync/push",
                      payload(json::array({conv("shared", json::array({msg(prefix + std::to_string(i), "x")})),
                                           conv(prefix + "-own-" + std::to_string(i), json::array({msg("o", "y")}))})),
                      a.access);
      ASSERT_EQ(r.code(), 0) << r.body;
    }
  };
  // std::cref hands the worker a reference, because std::thread would otherwise copy the Account.
  std::thread t1(worker, std::cref(user), "a"), t2(worker, std::cref(dev2), "b");
  t1.join();
  t2.join();
  auto c = srv.client();
  auto p = c.get("/sync/pull?lastSyncTime=0", user.access);
  auto& list = p.data()["conversations"];
  // 1 shared conversation plus 2 × 25 own conversations = 51.
  EXPECT_EQ(list.size(), 1u + 2 * kEach);
  EXPECT_EQ(message_ids(*find_conv(list, "shared")).size(), 2u * kEach);
}

TEST_F(Sync, PushFromAPulledDeviceDoesNotSkipOtherDevicesChanges) {
  auto c = srv.client();
  // device 2 pulls, then device 1 pushes, then device 2 pushes and stamps the answer
  auto pulled = c.get("/sync/pull?lastSyncTime=0", dev2.access);
  c.post("/sync/push", payload(json::array({conv("from-1", json::array({msg("x", "x")}))})), user.access);
  // from-1 arrives between dev2's pull and dev2's push. The push's syncTime must still not cover
  // from-1, or dev2's next pull would skip it.
  auto pushed = c.post("/sync/push", payload(json::array({conv("from-2", json::array({msg("y", "y")}))})), dev2.access);
  auto stamp = pushed.data()["syncTime"].get<int64_t>();
  auto next = c.get("/sync/pull?lastSyncTime=" + std::to_string(stamp), dev2.access);
  EXPECT_NE(find_conv(next.data()["conversations"], "from-1"), nullptr) << next.body;
}

TEST_F(Sync, PushAfterARestartDoesNotSkipOtherDevicesChanges) {
  auto c = srv.client();
  c.post("/sync/push", payload(json::array({conv("old", json::array({msg("o", "o")}))})), user.access);
  auto since = c.get("/sync/pull?lastSyncTime=0", dev2.access).data()["syncTime"].get<int64_t>();
  srv.kill(SIGKILL);  // the server forgets which pulls it answered
  srv.start();
  auto c2 = srv.client();
  c2.post("/sync/push", payload(json::array({conv("from-1", json::array({msg("x", "x")}))})), user.access);
  // After a restart the client's own stamp, `since`, is passed as lastSyncTime, so the answer's
  // syncTime still leaves from-1 for the next pull.
  auto pushed = c2.post("/sync/push", payload(json::array({conv("from-2", json::array({msg("y", "y")}))}), json::array(), since),
                        dev2.access);
  auto stamp = pushed.data()["syncTime"].get<int64_t>();
  auto next = c2.get("/sync/pull?lastSyncTime=" + std::to_string(stamp), dev2.access);
  EXPECT_NE(find_conv(next.data()["conversations"], "from-1"), nullptr) << next.body;
}

TEST_F(Sync, MalformedPushIsRefusedAndChangesNothing) {
  auto c = srv.client();
  c.post("/sync/push", payload(json::array({conv("c", json::array({msg("m1", "one")}))})), user.access);
  // One conversation has a numeric id. The whole push is refused, and m2 of the valid conversation
  // is not stored, as the check at the end shows.
  json bad = payload(json::array({conv("c", json::array({msg("m2", "two")})), {{"id", 42}}}));
  auto r = c.post("/sync/push", bad, user.access);
  EXPECT_EQ(r.status, 422);
  // Body that is not JSON: 400. Missing token: 401. Both come before validation.
  EXPECT_EQ(c.raw("POST", "/sync/push", "{oops", {{"Authorization", "Bearer " + user.access}}).status, 400);
  EXPECT_EQ(c.post("/sync/push", payload(json::array()), "").status, 401);
  // Removed message ids: a list of ids, or nothing.
  for (json removed : {json("m1"), json::array({42}), json::array({""}), json::object()}) {
    auto body = payload(json::array({conv("c", json::array({msg("m2", "two")}))}));
    body["conversations"][0]["deletedMessageIds"] = removed;
    EXPECT_EQ(c.post("/sync/push", body, user.access).status, 422) << removed.dump();
  }
  auto m = c.get("/conversations/c/messages", user.access);
  // Only m1 from the first push is in the archive.
  EXPECT_EQ(m.data()["items"].size(), 1u);
}

TEST(SyncCrash, AcknowledgedPushesSurviveSigkill) {
  ServerProcess srv;
  srv.start();
  auto c = srv.client();
  auto a = register_user(c, unique_phone());
  std::mutex mu;
  // `acked` is guarded by `mu`. `count` is atomic, so the main thread can poll it without taking
  // the lock.
  std::set<std::string> acked;
  std::atomic<bool> stop{false};
  std::atomic<int> count{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      auto cl = srv.client();
      // Each id is unique to its worker and iteration, so every acknowledged push can be found
      // again.
      for (int i = 0; !stop; ++i) {
        std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        try {
          auto r = cl.post("/sync/push", payload(json::array({conv(id, json::array({msg("m", std::string(200, 'x'))}))})),
                           a.access);
          // Only a 200 with code 0 counts as acknowledged. A failed or interrupted push may be
          // either stored or lost.
          if (r.status == 200 && r.code() == 0) {
            std::lock_guard l(mu);
            acked.insert(id);
            ++count;
          }
        } catch (const std::exception&) {
          return;  // the server is gone
        }
      }
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count < 150 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The server is killed before `stop` is set, so requests are still in flight when it dies.
  srv.kill(SIGKILL);
  stop = true;
  for (auto& t : workers) t.join();
  ASSERT_GT(acked.size(), 0u);

  // Opens the killed server's data directly and runs the store's own integrity check before any
  // restart.
  EXPECT_TRUE(open_database(srv)->read_blocking([](veyra::data::Session& s) { return s.intact(); }));

  // The same object restarts on the same data directory.
  srv.start();
  auto c2 = srv.client();
  auto p = c2.get("/sync/pull?lastSyncTime=0", a.access);
  ASSERT_EQ(p.code(), 0) << p.body;
  std::set<std::string> present;
  for (auto& cv : p.data()["conversations"]) present.insert(cv["id"].get<std::string>());
  // Every acknowledged id must survive. Unacknowledged ids are not checked.
  for (auto& id : acked) EXPECT_TRUE(present.count(id)) << "acknowledged push lost: " << id;
}

}  // namespace
