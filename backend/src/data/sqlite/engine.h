// The embedded engine: SQLite in WAL mode, file <dir>/veyra.db. One writer thread (every write,
// grouped into shared transactions committed with synchronous=FULL before anyone is answered)
// and a few reader threads, each with its own connection.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "data/migrations.h"
#include "data/store.h"

namespace veyra::data::sqlite {

// Every step of this engine, modules in order ("core", then "gateway").
const std::vector<Migration>& migrations();

// Opens (creating) <dir>/veyra.db, runs pending migrations and starts the threads.
std::unique_ptr<Engine> open_engine(const std::string& dir, const EngineOptions& options);

}  // namespace veyra::data::sqlite
