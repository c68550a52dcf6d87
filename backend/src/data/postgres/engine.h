// The PostgreSQL engine (the server engine for several instances on one database).
#pragma once
#include <memory>
#include <string>

#include "data/store.h"

namespace veyra::data::postgres {

// Connects to `url` ("postgresql://user@host:port/db?..."), runs pending migrations and starts the
// engine's connections. Throws data::Unavailable when the database cannot be reached.
std::unique_ptr<Engine> open_engine(const std::string& url, const EngineOptions& options);

}  // namespace veyra::data::postgres
