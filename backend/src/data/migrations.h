// Versioned schema steps (schema_migrations(module, version, applied_at)): each engine keeps its
// own list; a step runs once, inside a transaction, and is never edited once released.
#pragma once
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace veyra::data {

struct Migration {
  std::string module;
  int version;
  std::string sql;
};

// The order steps run in: modules in the order they first appear, each module's steps by version.
inline std::vector<Migration> run_order(const std::vector<Migration>& all) {
  std::vector<std::string> modules;
  for (auto& m : all)
    if (std::find(modules.begin(), modules.end(), m.module) == modules.end()) modules.push_back(m.module);
  std::vector<Migration> steps;
  for (auto& mod : modules) {
    std::vector<Migration> own;
    for (auto& m : all)
      if (m.module == mod) own.push_back(m);
    std::stable_sort(own.begin(), own.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
    steps.insert(steps.end(), own.begin(), own.end());
  }
  return steps;
}

// An engine's statements for the bookkeeping, in its own placeholder form.
struct MigrationSql {
  std::string create_table;  // schema_migrations, when missing
  std::string applied;       // a row when (module, version) has run
  std::string record;        // notes (module, version) as run now
  std::string begin;         // the transaction a step runs in
};

// Runs the steps of `all` not yet applied on connection `c`, each in its own transaction.
template <class C>
void apply_migrations(C& c, const std::vector<Migration>& all, const MigrationSql& sql) {
  c.exec(sql.create_table);
  for (auto& m : run_order(all)) {
    if (c.scalar(sql.applied, m.module, m.version)) continue;
    c.exec(sql.begin);
    try {
      c.exec(m.sql);
      c.run(sql.record, m.module, m.version);
      c.exec("COMMIT");
      std::cout << "[Database] migrated " << m.module << " to version " << m.version << std::endl;
    } catch (...) {
      try { c.exec("ROLLBACK"); } catch (...) {}
      throw;
    }
  }
}

}  // namespace veyra::data
