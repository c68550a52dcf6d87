// Program configuration from flags and environment variables (flags win).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace veyra {

struct Config {
  std::string listen_host = "127.0.0.1";
  uint16_t listen_port = 8787;           // 0 picks a free port (printed at start)
  std::string data_dir;                   // --data-dir / VEYRA_DATA_DIR
  std::string database;                   // --database / VEYRA_DATABASE: sqlite:DIR or postgresql://...;
                                          // default sqlite:<data_dir>
  std::string upload_dir;                 // --upload-dir / VEYRA_UPLOAD_DIR: a folder all instances share;
                                          // default <data_dir>/uploads
  std::vector<std::string> allow_origins; // --allow-origin (repeatable) / VEYRA_ALLOW_ORIGINS (comma-separated)
  std::string upstreams_file;             // --upstreams / VEYRA_UPSTREAMS (read by the AI gateway)
  int64_t access_ttl_s = 2 * 3600;        // --access-ttl / VEYRA_ACCESS_TTL
  int64_t refresh_ttl_s = 30 * 86400;     // --refresh-ttl / VEYRA_REFRESH_TTL
  size_t max_body = 1 << 20;              // default request body limit (routes may raise theirs)
  int io_threads = 0;                     // --threads; 0 = automatic
  int max_connections = 2000;             // --max-connections / VEYRA_MAX_CONNECTIONS; more get 503
  size_t max_body_memory = 256u << 20;    // --max-body-memory MiB / VEYRA_MAX_BODY_MEMORY: bodies held at once
  std::vector<std::string> positional;    // a subcommand and its arguments, e.g. {"import-knowledge", "DIR"}
  std::multimap<std::string, std::string> extra;  // other "--name value" / "--name=value" flags, by name without "--"

  // Value of an extra flag, else of an environment variable.
  std::optional<std::string> option(const std::string& name, const char* env_name = nullptr) const;

  static Result<Config> parse(int argc, const char* const* argv);
};

std::string usage_text();

}  // namespace veyra
