// The backend's value-or-error type, with a shorthand for gateway failures.
#pragma once
#include <string>
#include <utility>

#include "core/result.h"

namespace veyra::gateway {

using veyra::Failure;
using veyra::Result;

// An error whose envelope code is 100 × the HTTP status.
inline Failure fail(int status, std::string message) { return Failure{status, status * 100, std::move(message)}; }

}  // namespace veyra::gateway
