// Errors the data layer throws. Engines map their own error codes to these; nothing else of an
// engine (SQLite result codes, SQLSTATEs) leaves the engine. The HTTP layer turns them into
// answers in one place (409, 503, 500).
#pragma once
#include <stdexcept>
#include <string>

namespace veyra::data {

// Base of every data-layer error.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A unique key is taken (answered 409).
class Conflict : public StoreError {
 public:
  using StoreError::StoreError;
};

// The database is busy, unreachable or shutting down; the request may be retried (answered 503).
class Unavailable : public StoreError {
 public:
  using StoreError::StoreError;
};

}  // namespace veyra::data
