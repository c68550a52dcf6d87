#include "data/sqlite/conn.h"

#include "data/errors.h"

namespace veyra::data::sqlite {

void raise(int rc, const std::string& what) {
  // Extended codes keep the primary code in the low byte, e.g. SQLITE_BUSY_SNAPSHOT (517) masks to
  // SQLITE_BUSY (5), so every busy or locked variant becomes Unavailable.
  const int primary = rc & 0xff;
  // These are compared unmasked: only these two extended constraint codes count as conflicts, and
  // other constraint failures such as a foreign key fall through to StoreError.
  if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) throw data::Conflict(what);
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw data::Unavailable(what);
  throw data::StoreError(what);
}

static void check(sqlite3* db, int rc, const char* what) {
  // With no handle the message comes from the result code alone.
  if (rc != SQLITE_OK) raise(rc, std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

void Stmt::release() {
  if (s_) {
    // The cached statement is reset and its bindings cleared before the pointer is dropped, so its
    // next user starts fresh with no stale values.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    s_ = nullptr;
  }
}

Stmt& Stmt::bind(int i, int64_t v) {
  check(sqlite3_db_handle(s_), sqlite3_bind_int64(s_, i, v), "bind");
  return *this;
}
Stmt& Stmt::bind(int i, double v) {
  check(sqlite3_db_handle(s_), sqlite3_bind_double(s_, i, v), "bind");
  return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after binding.
  check(sqlite3_db_handle(s_), sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind");
  return *this;
}
Stmt& Stmt::bind(int i, Null) {
  check(sqlite3_db_handle(s_), sqlite3_bind_null(s_, i), "bind");
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // raise() never returns, so no value is needed on this path.
  raise(rc, std::string("step: ") + sqlite3_errmsg(sqlite3_db_handle(s_)));
}
void Stmt::run() {
  while (step()) {
  }
}
bool Stmt::is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
int64_t Stmt::i64(int col) const { return sqlite3_column_int64(s_, col); }
double Stmt::f64(int col) const { return sqlite3_column_double(s_, col); }
std::string Stmt::text(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  // The length comes from sqlite3_column_bytes, read after the text pointer, so embedded NUL bytes
  // are kept; a NULL column gives an empty string.
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}
std::optional<int64_t> Stmt::opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return i64(col);
}
std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}
int Stmt::columns() const { return sqlite3_column_count(s_); }

Conn::Conn(const std::string& path, bool writer) {
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    raise(rc, "open " + path + ": " + msg);
  }
  // A locked database is retried for up to 10 seconds before the busy code reaches raise() as
  // Unavailable.
  sqlite3_busy_timeout(db_, 10000);
  // Without extended codes every constraint failure would arrive as plain SQLITE_CONSTRAINT, and
  // raise() could not single out unique conflicts.
  sqlite3_extended_result_codes(db_, 1);
  exec("PRAGMA foreign_keys=ON");
  if (writer) {
    exec("PRAGMA journal_mode=WAL");
    // Every acknowledged write is on disk before the reply goes out.
    exec("PRAGMA synchronous=FULL");
  }
}

Conn::~Conn() {
  // Cached statements are finalized first because sqlite3_close refuses to close a handle that
  // still has live statements.
  for (auto& [k, s] : cache_) sqlite3_finalize(s);
  sqlite3_close(db_);
}

void Conn::exec(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    raise(rc, "exec: " + msg);
  }
}

sqlite3_stmt* Conn::prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  // On failure nothing is cached, so the same bad SQL is prepared again, and fails again, on each
  // call.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) raise(rc, std::string("prepare: ") + sqlite3_errmsg(db_) + " in: " + std::string(sql));
  cache_.emplace(std::string(sql), s);
  return s;
}

Stmt Conn::query_list(std::string_view sql, const std::vector<Param>& params) {
  Stmt s(prepare(sql));
  int i = 0;
  // Alternatives are bound at positions 1, 2, … in vector order, matching the positional ? marks.
  for (auto& p : params) std::visit([&](auto& v) { s.bind(++i, v); }, p);
  return s;
}

int64_t Conn::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
int Conn::changes() const { return sqlite3_changes(db_); }

}  // namespace veyra::data::sqlite
