// Conversations, messages, settings, tombstones and stamps of the synchronisation.
#include <algorithm>

#include "data/sqlite/session.h"

namespace veyra::data::sqlite {

namespace {

// Implements the Sync repository as SQL over one borrowed connection. Sync stamps come from the
// single sync_clock row. Every write stores the stamp its caller passes in as updated_at or
// deleted_at. Every pull query returns only rows whose stamp is greater than `since`.
class SqliteSync final : public Sync {
 public:
  explicit SqliteSync(Conn& c) : c_(c) {}

  // Stamps strictly increase even when the wall clock lags behind. For example, with clock 1000:
  // now 900 gives 1001, and now 2000 gives 2000. The read and the update are separate statements,
  // so only the surrounding transaction keeps two callers from getting the same stamp.
  int64_t next_stamp(int64_t now) override {
    auto stamp = std::max(now, clock() + 1);
    c_.run("UPDATE sync_clock SET stamp=?1 WHERE id=1", stamp);
    return stamp;
  }
  int64_t clock() override { return c_.scalar("SELECT stamp FROM sync_clock WHERE id=1").value_or(0); }
  bool exists(int64_t uid, const std::string& cid) override {
    return c_.scalar("SELECT 1 FROM conversations WHERE user_id=?1 AND id=?2", uid, cid).has_value();
  }
  bool tombstoned(int64_t uid, const std::string& cid) override {
    return c_.scalar("SELECT 1 FROM conversation_tombstones WHERE user_id=?1 AND conversation_id=?2", uid, cid)
        .has_value();
  }
  // The tombstone is written before the row is deleted. ON CONFLICT DO NOTHING keeps the first
  // deleted_at if the same conversation is removed twice. Deleting the conversation cascades to
  // its messages and message tombstones.
  void remove(int64_t uid, const std::string& cid, int64_t stamp) override {
    c_.run("INSERT INTO conversation_tombstones(user_id, conversation_id, deleted_at) VALUES(?1,?2,?3) "
           "ON CONFLICT DO NOTHING",
           uid, cid, stamp);
    c_.run("DELETE FROM conversations WHERE user_id=?1 AND id=?2", uid, cid);
  }
  std::optional<int64_t> last_update(int64_t uid, const std::string& cid) override {
    return c_.scalar("SELECT last_update FROM conversations WHERE user_id=?1 AND id=?2", uid, cid);
  }
  // Binds the stamp to both created_at and updated_at, and ignores conv.updated_at.
  void insert(int64_t uid, const SyncConversation& conv, int64_t stamp) override {
    c_.run("INSERT INTO conversations(user_id, id, topic, mask_config, memory_prompt, last_update, created_at, "
           "updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?7)",
           uid, conv.id, conv.topic, conv.mask_config, conv.memory_prompt, conv.last_update, stamp);
  }
  // The WHERE clause skips updates that change nothing, so updated_at does not move and changed()
  // will not send the row again. IS NOT compares NULLs as values rather than yielding unknown.
  void update(int64_t uid, const SyncConversation& conv, int64_t stamp) override {
    c_.run("UPDATE conversations SET topic=?3, mask_config=?4, memory_prompt=?5, last_update=?6, updated_at=?7 "
           "WHERE user_id=?1 AND id=?2 AND (topic IS NOT ?3 OR mask_config IS NOT ?4 OR memory_prompt IS NOT ?5 "
           "OR last_update IS NOT ?6)",
           uid, conv.id, conv.topic, conv.mask_config, conv.memory_prompt, conv.last_update, stamp);
  }
  // Gives 0 when the query returns no value, for example when the conversation has no messages.
  int64_t max_seq(int64_t uid, const std::string& cid) override {
    return c_.scalar("SELECT max(seq) FROM messages WHERE user_id=?1 AND conversation_id=?2", uid, cid).value_or(0);
  }
  // On insert, seq and the stamp are stored. On conflict, seq is left alone, so arrival order
  // stays fixed. Empty incoming content keeps the stored text. The DO UPDATE WHERE skips no-op
  // changes. For example, stored content "hi" and incoming content "" with the same role, model
  // and date updates nothing.
  bool merge_message(int64_t uid, const std::string& cid, const SyncMessage& m, int64_t seq, int64_t stamp) override {
    c_.run("INSERT INTO messages(user_id, conversation_id, id, role, content, model, date, seq, updated_at) "
           "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) "
           "ON CONFLICT(user_id, conversation_id, id) DO UPDATE SET role=excluded.role, "
           "content=CASE WHEN excluded.content='' THEN content ELSE excluded.content END, "
           "model=excluded.model, date=excluded.date, updated_at=excluded.updated_at "
           "WHERE role IS NOT excluded.role OR (excluded.content<>'' AND content IS NOT excluded.content) "
           "OR model IS NOT excluded.model OR date IS NOT excluded.date",
           uid, cid, m.id, m.role, m.content, m.model, m.date, seq, stamp);
    // True only if a row was inserted or actually changed, since a skipped DO UPDATE reports zero
    // changes.
    return c_.changes() > 0;
  }
  void touch(int64_t uid, const std::string& cid, int64_t stamp) override {
    c_.run("UPDATE conversations SET updated_at=?3 WHERE user_id=?1 AND id=?2", uid, cid, stamp);
  }
  // Ids that are not stored still get a tombstone. The final statement trims this conversation's
  // tombstones to the newest `keep`, ordered by deleted_at and then message_id descending. For
  // example, with a@5, b@7, c@7 and keep=2, c and b remain and a is dropped. With keep=0, every
  // tombstone is cleared, including the ones just written.
  void remove_messages(int64_t uid, const std::string& cid, const std::vector<std::string>& ids, size_t keep,
                       int64_t stamp) override {
    for (auto& id : ids) {
      c_.run("INSERT INTO message_tombstones(user_id, conversation_id, message_id, deleted_at) VALUES(?1,?2,?3,?4) "
             "ON CONFLICT DO NOTHING",
             uid, cid, id, stamp);
      c_.run("DELETE FROM messages WHERE user_id=?1 AND conversation_id=?2 AND id=?3", uid, cid, id);
    }
    c_.run("DELETE FROM message_tombstones WHERE user_id=?1 AND conversation_id=?2 AND message_id NOT IN ("
           "SELECT message_id FROM message_tombstones WHERE user_id=?1 AND conversation_id=?2 "
           "ORDER BY deleted_at DESC, message_id DESC LIMIT ?3)",
           uid, cid, static_cast<int64_t>(keep));
  }
  // Ordered oldest removal first.
  std::vector<std::string> removed_messages(int64_t uid, const std::string& cid) override {
    std::vector<std::string> out;
    auto s = c_.query(
        "SELECT message_id FROM message_tombstones WHERE user_id=?1 AND conversation_id=?2 "
        "ORDER BY deleted_at, message_id",
        uid, cid);
    while (s.step()) out.push_back(s.text(0));
    return out;
  }
  // Filters on the conversation's updated_at, not on deleted_at. So a conversation changed after
  // `since` returns all of its stored tombstones, old ones included.
  std::vector<RemovedMessage> removed_messages_since(int64_t uid, int64_t since) override {
    std::vector<RemovedMessage> out;
    auto s = c_.query(
        "SELECT t.conversation_id, t.message_id FROM message_tombstones t JOIN conversations c "
        "ON c.user_id=t.user_id AND c.id=t.conversation_id WHERE t.user_id=?1 AND c.updated_at>?2 "
        "ORDER BY t.conversation_id, t.deleted_at, t.message_id",
        uid, since);
    while (s.step()) out.push_back({s.text(0), s.text(1)});
    return out;
  }
  void put_config(int64_t uid, const std::string& key, const std::string& value, int64_t stamp) override {
    c_.run("INSERT INTO user_configs(user_id, key, value, updated_at) VALUES(?1,?2,?3,?4) "
           "ON CONFLICT(user_id, key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at",
           uid, key, value, stamp);
  }
  // Ascending updated_at, so the last row carries the highest stamp returned.
  std::vector<SyncConversation> changed(int64_t uid, int64_t since) override {
    std::vector<SyncConversation> out;
    auto s = c_.query(
        "SELECT id, topic, mask_config, memory_prompt, last_update, updated_at FROM conversations "
        "WHERE user_id=?1 AND updated_at>?2 ORDER BY updated_at",
        uid, since);
    while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.i64(4), s.i64(5)});
    return out;
  }
  // Grouped by conversation and in arrival order within each, following seq.
  std::vector<ChangedMessage> changed_messages(int64_t uid, int64_t since) override {
    std::vector<ChangedMessage> out;
    auto s = c_.query(
        "SELECT conversation_id, id, role, content, model, date FROM messages WHERE user_id=?1 AND updated_at>?2 "
        "ORDER BY conversation_id, seq",
        uid, since);
    while (s.step()) out.push_back({s.text(0), {s.text(1), s.text(2), s.text(3), s.text(4), s.text(5)}});
    return out;
  }
  std::vector<std::string> deleted_since(int64_t uid, int64_t since) override {
    std::vector<std::string> out;
    auto s = c_.query(
        "SELECT conversation_id FROM conversation_tombstones WHERE user_id=?1 AND deleted_at>?2 "
        "ORDER BY deleted_at, conversation_id",
        uid, since);
    while (s.step()) out.push_back(s.text(0));
    return out;
  }
  // total counts every matching conversation regardless of the slice. Ordering ties on last_update
  // are broken by id, so consecutive pages neither repeat nor skip rows. message_count counts all
  // messages of the conversation, not only those changed since `since`.
  Page<ConversationSummary> list(int64_t uid, int64_t since, Slice sl) override {
    Page<ConversationSummary> out;
    out.total =
        c_.scalar("SELECT count(*) FROM conversations WHERE user_id=?1 AND updated_at>?2", uid, since).value_or(0);
    auto s = c_.query(
        "SELECT c.id, c.topic, c.memory_prompt, c.last_update, c.updated_at, "
        "(SELECT count(*) FROM messages m WHERE m.user_id=c.user_id AND m.conversation_id=c.id) "
        "FROM conversations c WHERE c.user_id=?1 AND c.updated_at>?2 ORDER BY c.last_update DESC, c.id LIMIT ?3 OFFSET ?4",
        uid, since, sl.limit, sl.offset);
    while (s.step()) out.items.push_back({s.text(0), s.text(1), s.text(2), s.i64(3), s.i64(4), s.i64(5)});
    return out;
  }
  std::vector<SyncMessage> messages(int64_t uid, const std::string& cid, int64_t since) override {
    std::vector<SyncMessage> out;
    auto s = c_.query(
        "SELECT id, role, content, model, date FROM messages WHERE user_id=?1 AND conversation_id=?2 AND updated_at>?3 "
        "ORDER BY seq",
        uid, cid, since);
    while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)});
    return out;
  }
  // Overwrites the stored stamp with whatever is passed, even a lower one. The row goes away with
  // its session through the cascade.
  void note_pull(int64_t session_id, int64_t stamp) override {
    c_.run("INSERT INTO sync_pulls(session_id, stamp) VALUES(?1, ?2) "
           "ON CONFLICT(session_id) DO UPDATE SET stamp=excluded.stamp",
           session_id, stamp);
  }
  // Empty when the session has never pulled.
  std::optional<int64_t> last_pull(int64_t session_id) override {
    return c_.scalar("SELECT stamp FROM sync_pulls WHERE session_id=?1", session_id);
  }

 private:
  Conn& c_;
};

}  // namespace

// The repository keeps a reference to the connection, so the Conn must outlive it.
std::unique_ptr<Sync> make_sync(Conn& c) { return std::make_unique<SqliteSync>(c); }

}  // namespace veyra::data::sqlite
