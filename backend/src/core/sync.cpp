// Synchronisation of conversations and settings: push, pull and the conversation archive.
//
// Every change gets a stamp from the sync clock (server time in ms, strictly increasing, assigned
// inside the writing transaction), so "changed after n" is exact: a pull's snapshot holds every change
// with a stamp up to the clock it reads, and any later change gets a larger stamp.
#include "core/app.h"
#include "core/auth.h"
#include "core/modules.h"
#include "core/sync_payload.h"
#include "core/util.h"

#include <unordered_map>
#include <unordered_set>

namespace veyra {

using http::Ctx;
using http::Reply;
namespace err = http::err;

namespace {

int64_t since_param(const http::Request& r, const char* name) {
  auto v = r.q(name);
  if (!v) return 0;
  auto t = parse_time_ms(*v);
  return t < 0 ? 0 : t;
}

json message_json(const data::SyncMessage& m) {
  return {{"id", m.id}, {"role", m.role}, {"content", m.content}, {"model", m.model}, {"date", m.date}};
}

// Conversations of `uid` changed after `since`, with their messages (all of them for a first
// pull, else those changed after `since`).
json changed_conversations(data::Sync& sync, int64_t uid, int64_t since) {
  json list = json::array();
  for (auto& c : sync.changed(uid, since)) {
    auto mask = json::parse(c.mask_config, nullptr, false);
    list.push_back({{"id", c.id},
                    {"topic", c.topic},
                    {"maskConfig", mask.is_discarded() ? json::object() : mask},
                    {"memoryPrompt", c.memory_prompt},
                    {"lastUpdate", c.last_update},
                    {"updatedAt", c.updated_at},
                    {"messages", json::array()}});
  }
  if (list.empty()) return list;
  // One pass over the changed messages, in conversation order.
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < list.size(); ++i) index.emplace(list[i]["id"].get<std::string>(), i);
  for (auto& m : sync.changed_messages(uid, since)) {
    auto it = index.find(m.conversation_id);
    if (it != index.end()) list[it->second]["messages"].push_back(message_json(m.message));
  }
  // Every removed message a changed conversation remembers, so other devices drop them too.
  for (auto& r : sync.removed_messages_since(uid, since)) {
    auto it = index.find(r.conversation_id);
    if (it != index.end()) list[it->second]["deletedMessageIds"].push_back(r.message_id);
  }
  return list;
}

// Stores a push in one write job; returns its stamp.
int64_t store_push(data::Sync& sync, int64_t uid, const sync::Push& payload) {
  auto stamp = sync.next_stamp(now_ms());
  for (auto& id : payload.deleted_ids) sync.remove(uid, id, stamp);
  for (auto& conv : payload.conversations) {
    // A deleted conversation never comes back, whoever pushes it again.
    if (sync.tombstoned(uid, conv.id)) continue;
    const data::SyncConversation row{conv.id, conv.topic, conv.mask_config, conv.memory_prompt, conv.last_update};
    auto existing = sync.last_update(uid, conv.id);
    if (!existing) {
      sync.insert(uid, row, stamp);
    } else if (conv.last_update >= *existing) {
      // The newer copy of the conversation's own fields wins; messages merge below.
      sync.update(uid, row, stamp);
    }
    bool touched = false;
    // Messages removed on a device leave, and are not taken in again from a device that still holds them.
    auto removed_list = sync.removed_messages(uid, conv.id);
    std::unordered_set<std::string> removed(removed_list.begin(), removed_list.end());
    std::vector<std::string> newly_removed;
    for (auto& id : conv.deleted_message_ids)
      if (removed.insert(id).second) newly_removed.push_back(id);
    if (!newly_removed.empty()) {
      sync.remove_messages(uid, conv.id, newly_removed, sync::kMaxRemovedMessages, stamp);
      touched = true;
    }
    auto seq = sync.max_seq(uid, conv.id);
    for (auto& m : conv.messages) {
      if (removed.count(m.id)) continue;
      // Merge by id: a new id is added; a known one is updated only when it changed. An empty
      // content (a reply still streaming on a device that pushed early) never erases stored text.
      if (sync.merge_message(uid, conv.id, {m.id, m.role, m.content, m.model, m.date}, ++seq, stamp)) touched = true;
    }
    if (touched) sync.touch(uid, conv.id, stamp);
  }
  for (auto& [key, value] : payload.configs) sync.put_config(uid, key, value, stamp);
  return stamp;
}

asio::awaitable<Reply> push(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto parsed = sync::parse_push(ctx.req.body);
  if (!parsed) throw http::api_error(parsed.error());
  auto payload = std::make_shared<sync::Push>(std::move(*parsed));
  auto uid = user.id;
  const int64_t sid = user.session_id;
  auto job = [uid, sid, payload](data::Session& s) {
    auto stamp = store_push(s.sync(), uid, *payload);
    return std::make_pair(stamp, s.sync().last_pull(sid));
  };
  auto [stamp, pulled] = co_await ctx.app.data().write(job);
  // The answer's stamp is where this device's next pull starts. If it pulled earlier, answer that
  // pull's stamp: changes other devices pushed between that pull and this push are then not skipped
  // (the next pull also returns this push once more, which merges by id).
  // Without a pull on record, the device's own stamp sent with the push is the safe start.
  int64_t last_pull = pulled.value_or(-1);
  if (last_pull < 0 && payload->last_sync_time > 0) last_pull = payload->last_sync_time;
  int64_t answer = last_pull >= 0 && last_pull < stamp ? last_pull : stamp;
  co_return http::ok(json{{"syncTime", answer}});
}

asio::awaitable<Reply> pull(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto since = since_param(ctx.req, "lastSyncTime");
  auto uid = user.id;
  const int64_t sid = user.session_id;
  auto job = [uid, sid, since](data::Session& s) {
    auto& sync = s.sync();
    auto clock = sync.clock();
    auto list = changed_conversations(sync, uid, since);
    // Conversations this account deleted after the stamp, so that other devices drop them too.
    json deleted = sync.deleted_since(uid, since);
    return std::make_pair(json{{"syncTime", std::max(clock, since)},
                               {"conversations", std::move(list)},
                               {"deletedConversationIds", std::move(deleted)}},
                          sync.last_pull(sid));
  };
  auto [data, noted] = co_await ctx.app.data().read(job);
  // Where the next push of this session starts, for every instance (written only when it moved).
  // Queued before the answer goes out, so the session's next push (a later write) sees it.
  const int64_t answered = data["syncTime"].get<int64_t>();
  if (noted != answered)
    ctx.app.data().write_detached([sid, answered](data::Session& s) { s.sync().note_pull(sid, answered); });
  co_return http::ok(data);
}

asio::awaitable<Reply> list_conversations(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto since = since_param(ctx.req, "since");
  auto pg = http::paging(ctx.req, 20, 100);
  auto uid = user.id;
  auto job = [uid, since, pg](data::Session& s) { return s.sync().list(uid, since, http::slice(pg)); };
  auto page = co_await ctx.app.data().read(job);
  json items = json::array();
  for (auto& c : page.items)
    items.push_back({{"id", c.id},
                     {"topic", c.topic},
                     {"memoryPrompt", c.memory_prompt},
                     {"lastUpdate", c.last_update},
                     {"updatedAt", c.updated_at},
                     {"messageCount", c.message_count}});
  co_return http::ok(http::page_json(std::move(items), page.total, pg));
}

asio::awaitable<Reply> list_messages(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto since = since_param(ctx.req, "since");
  auto uid = user.id;
  auto cid = ctx.req.param("id");
  auto job = [uid, cid, since](data::Session& s) -> std::optional<json> {
    if (!s.sync().exists(uid, cid)) return std::nullopt;
    json items = json::array();
    for (auto& m : s.sync().messages(uid, cid, since)) items.push_back(message_json(m));
    // One page holding every message, in the list shape of the other archive reads.
    auto n = static_cast<int64_t>(items.size());
    http::Paging all;
    all.page = 1;
    all.page_size = n;
    return http::page_json(std::move(items), n, all);
  };
  auto out = co_await ctx.app.data().read(job);
  if (!out) throw err::not_found("会话不存在");
  co_return http::ok(*out);
}

asio::awaitable<Reply> delete_conversation(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto uid = user.id;
  auto cid = ctx.req.param("id");
  auto job = [uid, cid](data::Session& s) {
    auto& sync = s.sync();
    if (!sync.exists(uid, cid)) return false;
    sync.remove(uid, cid, sync.next_stamp(now_ms()));
    return true;
  };
  // Awaited into a named value first: gcc 12 mishandles temporaries of a co_await inside a condition.
  bool removed = co_await ctx.app.data().write(job);
  if (!removed) throw err::not_found("会话不存在");
  co_return http::ok(nullptr, "会话已删除");
}

}  // namespace

void register_sync_routes(App& app) {
  auto& r = app.router;
  r.add("POST", "/sync/push", push, {.body_limit = 32u << 20, .guard = auth::signed_in});
  r.add("GET", "/sync/pull", pull);
  r.add("GET", "/conversations", list_conversations);
  r.add("GET", "/conversations/{id}/messages", list_messages);
  r.add("DELETE", "/conversations/{id}", delete_conversation);
}

}  // namespace veyra
