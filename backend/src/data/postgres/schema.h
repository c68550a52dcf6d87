// The PostgreSQL engine's schema steps. Versioned per module and per engine (the SQLite engine
// keeps its own list); a released step is never edited: add the next version.
#pragma once
#include <string>
#include <vector>

#include "data/migrations.h"

namespace veyra::data::postgres {

// Every step, modules in order ("core", then "gateway"), each module's by version.
std::vector<Migration> ordered_migrations();

}  // namespace veyra::data::postgres
