// Thin RAII layer over libpq: one connection with prepared statements kept per connection,
// parameters always bound (sent as text, typed by the statement), results read row by row.
// Failures are thrown as data errors (see raise()); no SQLSTATE leaves the engine.
#pragma once
#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "data/rows.h"  // data::Param

namespace veyra::data::postgres {

// Throws the data error that fits a SQLSTATE: data::Conflict for a unique key taken,
// data::Unavailable for a lost connection, a deadlock, a serialization failure or a server
// shutting down or out of connections, data::StoreError otherwise.
[[noreturn]] void raise(const char* sqlstate, const std::string& what);

struct Null {};


// Text forms of the parameters of one statement (NULL when empty).
class Params {
 public:
  void add(int64_t v) { v_.emplace_back(std::to_string(v)); }
  void add(int v) { add(static_cast<int64_t>(v)); }
  void add(bool v) { add(static_cast<int64_t>(v ? 1 : 0)); }
  void add(double v);
  void add(std::string_view v) { v_.emplace_back(std::string(v)); }
  void add(const std::string& v) { v_.emplace_back(v); }
  void add(const char* v) { v_.emplace_back(std::string(v)); }
  void add(Null) { v_.emplace_back(std::nullopt); }
  template <class T>
  void add(const std::optional<T>& v) {
    if (v) add(*v);
    else add(Null{});
  }
  const std::vector<std::optional<std::string>>& values() const { return v_; }

 private:
  std::vector<std::optional<std::string>> v_;
};

// A statement's result; step() moves to the next row (as SQLite statements do).
class Rows {
 public:
  explicit Rows(PGresult* r) : r_(r) {}
  Rows(const Rows&) = delete;
  Rows(Rows&& o) noexcept : r_(o.r_), row_(o.row_) { o.r_ = nullptr; }
  ~Rows();

  bool step() { return ++row_ < PQntuples(r_); }
  int64_t affected() const;  // rows an INSERT/UPDATE/DELETE touched

  bool is_null(int col) const { return PQgetisnull(r_, row_, col) != 0; }
  int64_t i64(int col) const;  // integers; booleans read as 1/0
  double f64(int col) const;
  std::string text(int col) const;
  std::optional<int64_t> opt_i64(int col) const;
  std::optional<std::string> opt_text(int col) const;

 private:
  PGresult* r_;
  int row_ = -1;
};

class Conn {
 public:
  // Connects to `url`; throws data::Unavailable when the server cannot be reached.
  explicit Conn(const std::string& url);
  Conn(const Conn&) = delete;
  ~Conn();

  // One or more statements without parameters.
  void exec(std::string_view sql);
  // A prepared statement (prepared once per connection) run with the arguments bound.
  template <class... A>
  Rows query(std::string_view sql, const A&... a) {
    Params p;
    (p.add(a), ...);
    return execute(sql, p);
  }
  // Runs a statement; returns the number of rows it touched.
  template <class... A>
  int64_t run(std::string_view sql, const A&... a) {
    return query(sql, a...).affected();
  }
  // First column of the first row, if any and not NULL.
  template <class... A>
  std::optional<int64_t> scalar(std::string_view sql, const A&... a) {
    auto r = query(sql, a...);
    if (r.step() && !r.is_null(0)) return r.i64(0);
    return std::nullopt;
  }
  // A statement whose parameters are written `?` (numbered here in order) and given as a list.
  Rows query_list(std::string_view sql, const std::vector<Param>& params);
  Rows execute(std::string_view sql, const Params& p);

  // False once the connection is lost; reconnect() tries to open it again.
  bool healthy() const;
  bool reconnect();
  // Before each transaction: a lost connection is opened again; throws data::Unavailable when
  // that fails.
  void ensure_open();
  // "postgresql://host:port/db" of this connection (no user, no password).
  std::string describe() const;

 private:
  PGconn* c_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
};

}  // namespace veyra::data::postgres
