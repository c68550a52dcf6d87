// Synchronisation of conversations and settings: push, pull and the conversation archive.
//
// Every change gets a stamp from sync_clock (server time in ms, strictly increasing, assigned
// by the single writer), so "changed after n" is exact: a pull's snapshot holds every change
// with a stamp up to the clock it reads, and any later change gets a larger stamp.
#include "core/app.h"
#include "core/auth.h"
#include "core/modules.h"
#include "core/sync_payload.h"
#include "core/util.h"

#include <unordered_map>

namespace veyra {

using http::Ctx;
using http::Reply;
namespace err = http::err;

namespace {

int64_t next_stamp(db::Conn& c) {
  auto last = c.scalar("SELECT stamp FROM sync_clock WHERE id=1").value_or(0);
  auto stamp = std::max(now_ms(), last + 1);
  c.run("UPDATE sync_clock SET stamp=?1 WHERE id=1", stamp);
  return stamp;
}

int64_t since_param(const http::Request& r, const char* name) {
  auto v = r.q(name);
  if (!v) return 0;
  auto t = parse_time_ms(*v);
  return t < 0 ? 0 : t;
}

json message_json(const db::Stmt& s, int i) {
  return {{"id", s.text(i)}, {"role", s.text(i + 1)}, {"content", s.text(i + 2)}, {"model", s.text(i + 3)},
          {"date", s.text(i + 4)}};
}

// Conversations of `uid` changed after `since`, with their messages (all of them for a first
// pull, else those changed after `since`).
json changed_conversations(db::Conn& c, int64_t uid, int64_t since) {
  json list = json::array();
  auto s = c.query(
      "SELECT id, topic, mask_config, memory_prompt, last_update, updated_at FROM conversations "
      "WHERE user_id=?1 AND updated_at>?2 ORDER BY updated_at",
      uid, since);
  while (s.step()) {
    auto mask = json::parse(s.text(2), nullptr, false);
    list.push_back({{"id", s.text(0)},
                    {"topic", s.text(1)},
                    {"maskConfig", mask.is_discarded() ? json::object() : mask},
                    {"memoryPrompt", s.text(3)},
                    {"lastUpdate", s.i64(4)},
                    {"updatedAt", s.i64(5)},
                    {"messages", json::array()}});
  }
  s.release();
  if (list.empty()) return list;
  // One pass over the changed messages, in conversation order.
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < list.size(); ++i) index.emplace(list[i]["id"].get<std::string>(), i);
  auto m = c.query(
      "SELECT conversation_id, id, role, content, model, date FROM messages WHERE user_id=?1 AND updated_at>?2 "
      "ORDER BY conversation_id, seq",
      uid, since);
  while (m.step()) {
    auto it = index.find(m.text(0));
    if (it != index.end()) list[it->second]["messages"].push_back(message_json(m, 1));
  }
  return list;
}

asio::awaitable<Reply> push(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto parsed = sync::parse_push(ctx.req.body);
  if (!parsed) throw http::ApiError(parsed.error().status, parsed.error().code, parsed.error().message);
  auto payload = std::make_shared<sync::Push>(std::move(*parsed));
  auto uid = user.id;
  auto job = [uid, payload](db::Conn& c) {
    auto stamp = next_stamp(c);
    for (auto& id : payload->deleted_ids) {
      c.run("INSERT INTO conversation_tombstones(user_id, conversation_id, deleted_at) VALUES(?1,?2,?3) "
            "ON CONFLICT DO NOTHING",
            uid, id, stamp);
      c.run("DELETE FROM conversations WHERE user_id=?1 AND id=?2", uid, id);
    }
    for (auto& conv : payload->conversations) {
      // A deleted conversation never comes back, whoever pushes it again.
      if (c.scalar("SELECT 1 FROM conversation_tombstones WHERE user_id=?1 AND conversation_id=?2", uid, conv.id))
        continue;
      auto existing = c.scalar("SELECT last_update FROM conversations WHERE user_id=?1 AND id=?2", uid, conv.id);
      if (!existing) {
        c.run("INSERT INTO conversations(user_id, id, topic, mask_config, memory_prompt, last_update, created_at, "
              "updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?7)",
              uid, conv.id, conv.topic, conv.mask_config, conv.memory_prompt, conv.last_update, stamp);
      } else if (conv.last_update >= *existing) {
        // The newer copy of the conversation's own fields wins; messages merge below.
        c.run("UPDATE conversations SET topic=?3, mask_config=?4, memory_prompt=?5, last_update=?6, updated_at=?7 "
              "WHERE user_id=?1 AND id=?2 AND (topic IS NOT ?3 OR mask_config IS NOT ?4 OR memory_prompt IS NOT ?5 "
              "OR last_update IS NOT ?6)",
              uid, conv.id, conv.topic, conv.mask_config, conv.memory_prompt, conv.last_update, stamp);
      }
      bool touched = false;
      auto seq = c.scalar("SELECT max(seq) FROM messages WHERE user_id=?1 AND conversation_id=?2", uid, conv.id)
                     .value_or(0);
      for (auto& m : conv.messages) {
        // Merge by id: a new id is added; a known one is updated only when it changed. An empty
        // content (a reply still streaming on a device that pushed early) never erases stored text.
        c.run("INSERT INTO messages(user_id, conversation_id, id, role, content, model, date, seq, updated_at) "
              "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) "
              "ON CONFLICT(user_id, conversation_id, id) DO UPDATE SET role=excluded.role, "
              "content=CASE WHEN excluded.content='' THEN content ELSE excluded.content END, "
              "model=excluded.model, date=excluded.date, updated_at=excluded.updated_at "
              "WHERE role IS NOT excluded.role OR (excluded.content<>'' AND content IS NOT excluded.content) "
              "OR model IS NOT excluded.model OR date IS NOT excluded.date",
              uid, conv.id, m.id, m.role, m.content, m.model, m.date, ++seq, stamp);
        if (c.changes() > 0) touched = true;
      }
      if (touched) c.run("UPDATE conversations SET updated_at=?3 WHERE user_id=?1 AND id=?2", uid, conv.id, stamp);
    }
    for (auto& [key, value] : payload->configs)
      c.run("INSERT INTO user_configs(user_id, key, value, updated_at) VALUES(?1,?2,?3,?4) "
            "ON CONFLICT(user_id, key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at",
            uid, key, value, stamp);
    return stamp;
  };
  auto stamp = co_await ctx.app.db.write(job);
  // The answer's stamp is where this device's next pull starts. If it pulled earlier, answer that
  // pull's stamp: changes other devices pushed between that pull and this push are then not skipped
  // (the next pull also returns this push once more, which merges by id).
  // Without a pull on record (the server restarted in between), the device's own stamp sent with
  // the push is the safe start.
  auto last_pull = ctx.app.last_pull(user.session_id);
  if (last_pull < 0 && payload->last_sync_time > 0) last_pull = payload->last_sync_time;
  int64_t answer = last_pull >= 0 && last_pull < stamp ? last_pull : stamp;
  co_return http::ok(json{{"syncTime", answer}});
}

asio::awaitable<Reply> pull(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto since = since_param(ctx.req, "lastSyncTime");
  auto uid = user.id;
  auto job = [uid, since](db::Conn& c) {
    auto clock = c.scalar("SELECT stamp FROM sync_clock WHERE id=1").value_or(0);
    auto list = changed_conversations(c, uid, since);
    // Conversations this account deleted after the stamp, so that other devices drop them too.
    json deleted = json::array();
    auto t = c.query(
        "SELECT conversation_id FROM conversation_tombstones WHERE user_id=?1 AND deleted_at>?2 "
        "ORDER BY deleted_at, conversation_id",
        uid, since);
    while (t.step()) deleted.push_back(t.text(0));
    return json{{"syncTime", std::max(clock, since)},
                {"conversations", std::move(list)},
                {"deletedConversationIds", std::move(deleted)}};
  };
  auto data = co_await ctx.app.db.read(job);
  ctx.app.note_pull(user.session_id, data["syncTime"].get<int64_t>());
  co_return http::ok(data);
}

asio::awaitable<Reply> list_conversations(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto since = since_param(ctx.req, "since");
  auto pg = http::paging(ctx.req, 20, 100);
  auto uid = user.id;
  auto job = [uid, since, pg](db::Conn& c) {
    json items = json::array();
    auto total = c.scalar("SELECT count(*) FROM conversations WHERE user_id=?1 AND updated_at>?2", uid, since).value_or(0);
    auto s = c.query(
        "SELECT c.id, c.topic, c.memory_prompt, c.last_update, c.updated_at, "
        "(SELECT count(*) FROM messages m WHERE m.user_id=c.user_id AND m.conversation_id=c.id) "
        "FROM conversations c WHERE c.user_id=?1 AND c.updated_at>?2 ORDER BY c.last_update DESC, c.id LIMIT ?3 OFFSET ?4",
        uid, since, pg.page_size, pg.offset());
    while (s.step())
      items.push_back({{"id", s.text(0)},
                       {"topic", s.text(1)},
                       {"memoryPrompt", s.text(2)},
                       {"lastUpdate", s.i64(3)},
                       {"updatedAt", s.i64(4)},
                       {"messageCount", s.i64(5)}});
    return http::page_json(std::move(items), total, pg);
  };
  co_return http::ok(co_await ctx.app.db.read(job));
}

asio::awaitable<Reply> list_messages(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto since = since_param(ctx.req, "since");
  auto uid = user.id;
  auto cid = ctx.req.param("id");
  auto job = [uid, cid, since](db::Conn& c) -> std::optional<json> {
    if (!c.scalar("SELECT 1 FROM conversations WHERE user_id=?1 AND id=?2", uid, cid)) return std::nullopt;
    json items = json::array();
    auto s = c.query(
        "SELECT id, role, content, model, date FROM messages WHERE user_id=?1 AND conversation_id=?2 AND updated_at>?3 "
        "ORDER BY seq",
        uid, cid, since);
    while (s.step()) items.push_back(message_json(s, 0));
    // One page holding every message, in the list shape of the other archive reads.
    auto n = static_cast<int64_t>(items.size());
    http::Paging all;
    all.page = 1;
    all.page_size = n;
    return http::page_json(std::move(items), n, all);
  };
  auto out = co_await ctx.app.db.read(job);
  if (!out) throw err::not_found("会话不存在");
  co_return http::ok(*out);
}

asio::awaitable<Reply> delete_conversation(Ctx& ctx) {
  auto user = co_await auth::require_user(ctx);
  auto uid = user.id;
  auto cid = ctx.req.param("id");
  auto job = [uid, cid](db::Conn& c) {
    if (!c.scalar("SELECT 1 FROM conversations WHERE user_id=?1 AND id=?2", uid, cid)) return false;
    auto stamp = next_stamp(c);
    c.run("INSERT INTO conversation_tombstones(user_id, conversation_id, deleted_at) VALUES(?1,?2,?3) "
          "ON CONFLICT DO NOTHING",
          uid, cid, stamp);
    c.run("DELETE FROM conversations WHERE user_id=?1 AND id=?2", uid, cid);
    return true;
  };
  // Awaited into a named value first: gcc 12 mishandles temporaries of a co_await inside a condition.
  bool removed = co_await ctx.app.db.write(job);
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
