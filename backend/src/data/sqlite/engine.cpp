/*
 * Builds the embedded engine. It opens the writer connection on <dir>/veyra.db and applies pending
 * migrations through it. Only after that does it open the query_only reader connections, so
 * readers start on the migrated schema. All lanes then go to a PooledEngine.
 */
#include "data/sqlite/engine.h"

#include <algorithm>
#include <filesystem>

#include "data/job_pool.h"
#include "data/migrations.h"
#include "data/sqlite/conn.h"
#include "data/sqlite/session.h"

namespace veyra::data::sqlite {

namespace {

void apply_migrations(Conn& c) {
  // The bookkeeping SQL handed to the shared runner, including a millisecond timestamp and BEGIN
  // IMMEDIATE, which takes the write lock at once.
  data::apply_migrations(
      c, migrations(),
      {"CREATE TABLE IF NOT EXISTS schema_migrations(module TEXT NOT NULL, version INTEGER NOT NULL, "
       "applied_at INTEGER NOT NULL, PRIMARY KEY(module, version))",
       "SELECT 1 FROM schema_migrations WHERE module=?1 AND version=?2",
       "INSERT INTO schema_migrations(module, version, applied_at) VALUES(?1, ?2, strftime('%s','now')*1000)",
       "BEGIN IMMEDIATE"});
}

}  // namespace

std::unique_ptr<Engine> open_engine(const std::string& dir, const EngineOptions& options) {
  std::filesystem::create_directories(dir);
  const auto path = (std::filesystem::path(dir) / "veyra.db").string();
  auto writer = std::make_unique<Conn>(path, true);
  apply_migrations(*writer);
  std::vector<std::unique_ptr<Lane>> readers;
  // A count of zero or below still opens one reader.
  for (int i = 0; i < std::max(1, options.readers); ++i) {
    auto r = std::make_unique<Conn>(path, false);
    r->exec("PRAGMA query_only=ON");
    readers.push_back(make_lane(std::move(r)));
  }
  // The writer's connection runs with synchronous=FULL: its COMMIT is durable when it returns.
  return std::make_unique<PooledEngine>("sqlite:" + path, Transactions{"BEGIN", "BEGIN IMMEDIATE"},
                                        make_lane(std::move(writer)), std::move(readers));
}

}  // namespace veyra::data::sqlite
