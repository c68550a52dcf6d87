/*
 * Wraps libpq behind the data layer's error types: every failed result or lost connection goes
 * through check() and then raise(), which picks Conflict, Unavailable or StoreError from the
 * SQLSTATE. Conn owns one PGconn and caches a server-side prepared statement per distinct SQL
 * text. execute() binds each Params value as text, or as NULL, and hands the PGresult to Rows,
 * which then owns and frees it. query_list() first rewrites `?` placeholders to `$n` and then goes
 * through the same path. reconnect() resets the session, so it also empties the statement cache.
 */
#include "data/postgres/conn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "data/errors.h"

namespace veyra::data::postgres {

void raise(const char* sqlstate, const std::string& what) {
  // A null SQLSTATE (no result from the server) becomes an empty string, which the next test
  // treats as Unavailable.
  const std::string st = sqlstate ? sqlstate : "";
  if (st == "23505") throw data::Conflict(what);
  // Connection exceptions (08), insufficient resources (53), operator intervention (57: shutdown,
  // cancelled), transaction rollbacks (40: serialization failure, deadlock) and lock timeouts.
  const std::string cls = st.substr(0, 2);
  // 55P03 is lock_not_available.
  if (st.empty() || cls == "08" || cls == "53" || cls == "57" || cls == "40" || st == "55P03")
    throw data::Unavailable(what);
  throw data::StoreError(what);
}

void Params::add(double v) {
  char buf[64];
  // 17 significant digits are enough for a double to read back as the same value.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  v_.emplace_back(std::string(buf));
}

Rows::~Rows() {
  if (r_) PQclear(r_);
}

int64_t Rows::affected() const {
  const char* n = PQcmdTuples(r_);
  // PQcmdTuples gives an empty string for commands that report no row count, so those count as 0.
  return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

int64_t Rows::i64(int col) const {
  const char* v = PQgetvalue(r_, row_, col);
  // Booleans come back in text form as exactly "t" or "f"; everything else is parsed as a base-10
  // integer.
  if (v[0] == 't' && v[1] == 0) return 1;
  if (v[0] == 'f' && v[1] == 0) return 0;
  return std::strtoll(v, nullptr, 10);
}

double Rows::f64(int col) const { return std::strtod(PQgetvalue(r_, row_, col), nullptr); }

std::string Rows::text(int col) const {
  // The explicit length keeps any embedded NUL bytes in the value.
  return std::string(PQgetvalue(r_, row_, col), static_cast<std::size_t>(PQgetlength(r_, row_, col)));
}

std::optional<int64_t> Rows::opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return i64(col);
}

std::optional<std::string> Rows::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

Conn::Conn(const std::string& url) {
  c_ = PQconnectdb(url.c_str());
  if (PQstatus(c_) != CONNECTION_OK) {
    std::string msg = c_ ? PQerrorMessage(c_) : "out of memory";
    PQfinish(c_);
    c_ = nullptr;
    throw data::Unavailable("cannot connect to the database: " + msg);
  }
  // Server notices ("already exists, skipping") are not errors; keep them off the log.
  PQsetNoticeProcessor(c_, [](void*, const char*) {}, nullptr);
  // Both settings are per session, so reconnect() must send them again.
  exec("SET client_encoding = 'UTF8'; SET synchronous_commit = on");
}

Conn::~Conn() {
  if (c_) PQfinish(c_);
}

bool Conn::healthy() const { return c_ && PQstatus(c_) == CONNECTION_OK; }

bool Conn::reconnect() {
  PQreset(c_);
  // PQreset starts a new server session, in which the old prepared statements no longer exist;
  // clearing the cache makes execute() prepare them again under fresh names.
  prepared_.clear();
  if (PQstatus(c_) != CONNECTION_OK) return false;
  exec("SET client_encoding = 'UTF8'; SET synchronous_commit = on");
  return true;
}

void Conn::ensure_open() {
  if (!healthy() && !reconnect()) throw data::Unavailable("the database connection is lost");
}

std::string Conn::describe() const {
  std::string host = PQhost(c_) ? PQhost(c_) : "";
  std::string port = PQport(c_) ? PQport(c_) : "";
  std::string db = PQdb(c_) ? PQdb(c_) : "";
  return "postgresql://" + host + (port.empty() ? "" : ":" + port) + "/" + db;
}

namespace {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

void check(PGconn* c, const Result& r, std::string_view sql) {
  // A missing result, for example when memory runs out, is handled as a fatal error.
  auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
  const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
  std::string msg = r ? PQresultErrorMessage(r.get()) : PQerrorMessage(c);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  // Once the connection itself is down, the reported state is forced to 08006 so that raise()
  // throws Unavailable whatever the server said.
  if (PQstatus(c) != CONNECTION_OK) state = "08006";
  // Only the first 120 characters of the SQL are attached, which keeps messages short.
  raise(state, msg + " [" + std::string(sql.substr(0, 120)) + "]");
}

}  // namespace

void Conn::exec(std::string_view sql) {
  Result r(PQexec(c_, std::string(sql).c_str()));
  check(c_, r, sql);
}

Rows Conn::query_list(std::string_view sql, const std::vector<Param>& params) {
  std::string numbered;
  int n = 0;
  bool quoted = false;
  for (char ch : sql) {
    // Single quotes toggle literal mode, so "a=? AND b='?'" becomes "a=$1 AND b='?'".
    if (ch == '\'') quoted = !quoted;
    if (ch == '?' && !quoted) numbered += "$" + std::to_string(++n);
    else numbered += ch;
  }
  Params p;
  for (const auto& v : params) std::visit([&](const auto& x) { p.add(x); }, v);
  return execute(numbered, p);
}

Rows Conn::execute(std::string_view sql, const Params& p) {
  std::string key(sql);
  auto it = prepared_.find(key);
  if (it == prepared_.end()) {
    // Names follow the cache size (s1, s2, ...); they stay unique because reconnect() empties the
    // map and the server session together.
    std::string name = "s" + std::to_string(prepared_.size() + 1);
    Result r(PQprepare(c_, name.c_str(), key.c_str(), 0, nullptr));
    check(c_, r, sql);
    it = prepared_.emplace(std::move(key), std::move(name)).first;
  }
  const auto& values = p.values();
  std::vector<const char*> ptrs;
  std::vector<int> lengths;
  ptrs.reserve(values.size());
  lengths.reserve(values.size());
  for (const auto& v : values) {
    // A nullopt value is sent as a null pointer, which libpq binds as SQL NULL.
    ptrs.push_back(v ? v->data() : nullptr);
    lengths.push_back(v ? static_cast<int>(v->size()) : 0);
  }
  // Null parameter types let the server infer each type from the statement; all values go out and
  // come back in text format.
  Result r(PQexecPrepared(c_, it->second.c_str(), static_cast<int>(values.size()), ptrs.data(), lengths.data(),
                          nullptr, 0));
  check(c_, r, sql);
  // Ownership of the PGresult moves to Rows, whose destructor clears it.
  return Rows(r.release());
}

}  // namespace veyra::data::postgres
