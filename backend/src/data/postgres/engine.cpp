#include "data/postgres/engine.h"

#include <algorithm>

#include "data/job_pool.h"
#include "data/migrations.h"
#include "data/postgres/conn.h"
#include "data/postgres/schema.h"
#include "data/postgres/session.h"

namespace veyra::data::postgres {

namespace {

// Every instance of a deployment runs this at start: the advisory lock makes the others wait
// while one applies the steps, so each step runs exactly once.
void apply_migrations(Conn& c) {
  c.exec("SELECT pg_advisory_lock(7260813)");
  try {
    data::apply_migrations(
        c, ordered_migrations(),
        {"CREATE TABLE IF NOT EXISTS schema_migrations(module TEXT NOT NULL, version INTEGER NOT NULL, "
         "applied_at BIGINT NOT NULL, PRIMARY KEY(module, version))",
         "SELECT 1 FROM schema_migrations WHERE module=$1 AND version=$2",
         "INSERT INTO schema_migrations(module, version, applied_at) "
         "VALUES($1, $2, (extract(epoch from now()) * 1000)::bigint)",
         "BEGIN"});
  } catch (...) {
    try { c.exec("SELECT pg_advisory_unlock(7260813)"); } catch (...) {}
    throw;
  }
  c.exec("SELECT pg_advisory_unlock(7260813)");
}

}  // namespace

std::unique_ptr<Engine> open_engine(const std::string& url, const EngineOptions& options) {
  auto writer = std::make_unique<Conn>(url);
  apply_migrations(*writer);
  std::string description = writer->describe();
  std::vector<std::unique_ptr<Lane>> readers;
  for (int i = 0; i < std::max(1, options.readers); ++i) readers.push_back(make_lane(std::make_unique<Conn>(url)));
  // With synchronous_commit on, COMMIT returns once the WAL is flushed. A lost connection is
  // opened again before the next job; while that fails, jobs fail as data::Unavailable (503)
  // instead of waiting.
  return std::make_unique<PooledEngine>(std::move(description),
                                        Transactions{"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", "BEGIN"},
                                        make_lane(std::move(writer)), std::move(readers));
}

}  // namespace veyra::data::postgres
