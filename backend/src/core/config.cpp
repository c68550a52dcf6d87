/*
 * Builds a Config from environment variables first and command-line flags second, so a flag
 * overwrites the matching variable. Numeric settings go through strict parsers, and any bad value
 * returns a Failure carrying a message. Flags it does not know, and flags given without a value,
 * are kept in extra; option reads them back and falls back to an environment variable. The data
 * folder and database defaults are filled in only after every source has been read.
 */
#include "core/config.h"

#include <cstdlib>
#include <sstream>

namespace veyra {

static std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so VEYRA_DATA_DIR= keeps the default.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

static std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    while (!item.empty() && item.back() == ' ') item.pop_back();
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

static bool set_listen(Config& c, const std::string& v) {
  // The last colon separates the port, so "[::1]:8080" gives host "[::1]", stripped to "::1", and
  // port 8080.
  auto colon = v.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = v.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  char* end = nullptr;
  long port = std::strtol(v.c_str() + colon + 1, &end, 10);
  // Any trailing character after the digits fails. Port 0 is accepted and means a free port.
  if (*end != '\0' || port < 0 || port > 65535 || host.empty()) return false;
  c.listen_host = host;
  c.listen_port = static_cast<uint16_t>(port);
  return true;
}

static bool to_i64(const std::string& s, int64_t& out) {
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // Trailing characters, zero and negative values are rejected, so "12abc", "0" and "-5" all fail.
  if (s.empty() || *end != '\0' || v <= 0) return false;
  out = v;
  return true;
}

static bool set_max_connections(Config& c, const std::string& s) {
  int64_t n = 0;
  if (!to_i64(s, n) || n > 100000) return false;
  c.max_connections = static_cast<int>(n);
  return true;
}

static bool set_body_memory(Config& c, const std::string& s) {
  int64_t mib = 0;
  if (!to_i64(s, mib) || mib > (1 << 20)) return false;
  // MiB are turned into bytes by shifting: 256 becomes 268,435,456. The cap of 1 << 20 MiB bounds
  // the result of the shift.
  c.max_body_memory = static_cast<size_t>(mib) << 20;
  return true;
}

std::optional<std::string> Config::option(const std::string& name, const char* env_name) const {
  auto it = extra.find(name);
  // A value set by a flag wins over the environment variable.
  if (it != extra.end()) return it->second;
  if (env_name) return env(env_name);
  return std::nullopt;
}

Result<Config> Config::parse(int argc, const char* const* argv) {
  Config c;
  auto bad = [](std::string m) { return Failure{2, 2, std::move(m)}; };
  if (auto v = env("VEYRA_LISTEN"); v && !set_listen(c, *v)) return bad("VEYRA_LISTEN must be HOST:PORT");
  if (auto v = env("VEYRA_DATA_DIR")) c.data_dir = *v;
  if (auto v = env("VEYRA_DATABASE")) c.database = *v;
  if (auto v = env("VEYRA_UPLOAD_DIR")) c.upload_dir = *v;
  if (auto v = env("VEYRA_ALLOW_ORIGINS")) c.allow_origins = split_commas(*v);
  if (auto v = env("VEYRA_UPSTREAMS")) c.upstreams_file = *v;
  if (auto v = env("VEYRA_ACCESS_TTL"); v && !to_i64(*v, c.access_ttl_s)) return bad("VEYRA_ACCESS_TTL: seconds");
  if (auto v = env("VEYRA_REFRESH_TTL"); v && !to_i64(*v, c.refresh_ttl_s)) return bad("VEYRA_REFRESH_TTL: seconds");

  if (auto v = env("VEYRA_MAX_CONNECTIONS"); v && !set_max_connections(c, *v)) return bad("VEYRA_MAX_CONNECTIONS: 1..100000");
  if (auto v = env("VEYRA_MAX_BODY_MEMORY"); v && !set_body_memory(c, *v)) return bad("VEYRA_MAX_BODY_MEMORY: MiB");

  bool origins_from_flags = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Arguments not starting with "--", and "--" itself, go to positional; flags after them are
    // still parsed.
    if (a.rfind("--", 0) != 0 || a == "--") {
      c.positional.push_back(a);
      continue;
    }
    std::string name = a.substr(2), value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    } else if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
      value = argv[++i];
      has_value = true;
    }
    // --help is reported as a failure whose message is the usage text.
    if (name == "help") return bad(usage_text());
    if (!has_value) {
      // A bare flag such as "--verbose" is kept with an empty value.
      c.extra.emplace(name, "");
      continue;
    }
    if (name == "listen") {
      if (!set_listen(c, value)) return bad("--listen must be HOST:PORT");
    } else if (name == "data-dir") {
      c.data_dir = value;
    } else if (name == "database") {
      c.database = value;
    } else if (name == "upload-dir") {
      c.upload_dir = value;
    } else if (name == "allow-origin") {
      // The first --allow-origin drops the origins taken from VEYRA_ALLOW_ORIGINS; later ones add
      // to the list.
      if (!origins_from_flags) c.allow_origins.clear();
      origins_from_flags = true;
      for (auto& o : split_commas(value)) c.allow_origins.push_back(o);
    } else if (name == "upstreams") {
      c.upstreams_file = value;
    } else if (name == "access-ttl") {
      if (!to_i64(value, c.access_ttl_s)) return bad("--access-ttl: seconds");
    } else if (name == "refresh-ttl") {
      if (!to_i64(value, c.refresh_ttl_s)) return bad("--refresh-ttl: seconds");
    } else if (name == "threads") {
      int64_t n;
      if (!to_i64(value, n) || n > 64) return bad("--threads: 1..64");
      c.io_threads = static_cast<int>(n);
    } else if (name == "max-connections") {
      if (!set_max_connections(c, value)) return bad("--max-connections: 1..100000");
    } else if (name == "max-body-memory") {
      if (!set_body_memory(c, value)) return bad("--max-body-memory: MiB");
    } else {
      c.extra.emplace(name, value);
    }
  }
  if (c.data_dir.empty()) {
    auto home = env("HOME");
    // Without HOME the data folder falls under the current directory.
    c.data_dir = (home ? *home : std::string(".")) + "/.local/share/veyra-backend";
  }
  // The database default is computed after data_dir, so it follows --data-dir.
  if (c.database.empty()) c.database = "sqlite:" + c.data_dir;
  return c;
}

std::string usage_text() {
  return "usage: veyra-backend [--listen HOST:PORT] [--data-dir DIR] [--database sqlite:DIR|postgresql://...]\n"
         "                     [--upload-dir DIR] [--allow-origin ORIGIN ...]\n"
         "                     [--upstreams FILE] [--access-ttl SECONDS] [--refresh-ttl SECONDS] [--threads N]\n"
         "                     [SUBCOMMAND ARGS...]\n"
         "environment: VEYRA_LISTEN, VEYRA_DATA_DIR, VEYRA_DATABASE, VEYRA_UPLOAD_DIR, VEYRA_ALLOW_ORIGINS, "
         "VEYRA_UPSTREAMS, VEYRA_ACCESS_TTL, "
         "VEYRA_REFRESH_TTL, VEYRA_MAX_CONNECTIONS, VEYRA_MAX_BODY_MEMORY\n";
}

}  // namespace veyra
