// Thin RAII layer over SQLite: a connection with a statement cache, statements with
// bound parameters only. Failures are thrown as data errors (see raise()); no SQLite
// result code leaves the engine.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "data/rows.h"  // data::Param

namespace veyra::data::sqlite {

// Throws the data error that fits a SQLite result code: data::Conflict for a unique or primary
// key taken, data::Unavailable for a busy or locked database, data::StoreError otherwise.
[[noreturn]] void raise(int rc, const std::string& what);

struct Null {};

class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}
  Stmt(const Stmt&) = delete;
  Stmt(Stmt&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  ~Stmt() { release(); }
  // Resets the (cached) statement early, e.g. before running other statements.
  void release();

  // Binding (1-based). std::optional binds NULL when empty.
  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  Stmt& bind(int i, double v);
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, Null);
  template <class T>
  Stmt& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, *v) : bind(i, Null{});
  }
  template <class... A>
  Stmt& bind_all(const A&... a) {
    int i = 0;
    (bind(++i, a), ...);
    return *this;
  }

  // Steps once: true while a row is available.
  bool step();
  // Runs to completion (for INSERT/UPDATE/DELETE).
  void run();

  bool is_null(int col) const;
  int64_t i64(int col) const;
  double f64(int col) const;
  std::string text(int col) const;
  std::optional<int64_t> opt_i64(int col) const;
  std::optional<std::string> opt_text(int col) const;
  int columns() const;

 private:
  sqlite3_stmt* s_;
};

class Conn {
 public:
  // Opens (creating) the database file. `writer` selects synchronous=FULL.
  Conn(const std::string& path, bool writer);
  Conn(const Conn&) = delete;
  ~Conn();

  void exec(std::string_view sql);  // one or more statements, no parameters
  // Prepared (and cached) statement with the arguments bound.
  template <class... A>
  Stmt query(std::string_view sql, const A&... a) {
    Stmt s(prepare(sql));
    s.bind_all(a...);
    return s;
  }
  // Prepared statement with a run-time list of arguments (positional `?`).
  Stmt query_list(std::string_view sql, const std::vector<Param>& params);
  // Runs a statement with arguments to completion.
  template <class... A>
  void run(std::string_view sql, const A&... a) {
    query(sql, a...).run();
  }
  // First column of the first row, if any.
  template <class... A>
  std::optional<int64_t> scalar(std::string_view sql, const A&... a) {
    auto s = query(sql, a...);
    if (s.step() && !s.is_null(0)) return s.i64(0);
    return std::nullopt;
  }
  int64_t last_insert_id() const;
  int changes() const;

 private:
  sqlite3_stmt* prepare(std::string_view sql);
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace veyra::data::sqlite
