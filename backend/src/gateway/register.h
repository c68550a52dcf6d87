// Hooks of the AI gateway into the backend executable.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace veyra {
class App;
struct Config;
}

namespace veyra::gateway {

// Reads the upstream configuration (--upstreams / VEYRA_UPSTREAMS), registers the gateway's
// migrations and routes. Call before the database is opened. Throws on a broken configuration.
void register_routes(App& app);

// Runs a gateway subcommand ("import-knowledge DIR"); nothing when the name is not one of them.
std::optional<int> run_subcommand(App& app, const std::vector<std::string>& args);

// Runs a worker command the server starts itself ("parse-document", see parse_worker.h)
// before the application is built; nothing for other command lines.
std::optional<int> run_worker_command(const Config& cfg);

}  // namespace veyra::gateway
