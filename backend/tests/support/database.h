// The database a test server runs on, opened through the data layer, for seeding records and
// checking what was stored (never through an engine's own calls). Link veyra_backend_core.
#pragma once
#include <memory>
#include <string>

#include "data/store.h"
#include "support/server_process.h"

namespace veyra::test {

// The --database URL of the server: its own PostgreSQL database, else its SQLite folder.
inline std::string database_url(const ServerProcess& srv) {
  auto url = srv.database_url();
  return url.empty() ? "sqlite:" + srv.data_dir() : url;
}

// The server's database, opened beside the server (a second connection pool on the same data).
inline std::unique_ptr<data::Store> open_database(const ServerProcess& srv) {
  return std::make_unique<data::Store>(data::open_engine(database_url(srv), {.readers = 1}));
}

}  // namespace veyra::test
