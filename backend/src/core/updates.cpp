// The update server. The releases folder holds one release per "release.json" (the folder
// itself and its direct subfolders); each entry names its packages by download address.
//
//   GET /api/v1/corvel-update/{target}/{arch}/{current_version}
//       204 when current_version is not older than the newest release with a package for
//       "target-arch", else that release's entry (what the host's updater reads).
//   GET /app-version.json    the newest release's entry (the web application's manifest).
//   GET /releases/{name}     a package file, only when a release entry lists that name.
#include "core/updates.h"

#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

#include "core/app.h"
#include "core/modules.h"
#include "core/http/parse.h"
#include "core/http/server.h"
#include "veyra/host/semver.hpp"

namespace veyra {

using http::Ctx;
using http::Reply;
namespace err = http::err;
namespace fs = std::filesystem;
using SemVer = host::SemVer;

namespace updates {
namespace {

// The entry file name looked for in the releases folder itself and in each of its direct
// subfolders.
constexpr const char* kEntryFile = "release.json";

// Reads the whole entry file. A folder counts as a release only when the file is a regular file
// that parses to a JSON object whose "version" is a string SemVer::parse accepts. The version
// string is kept on the Release so that newest() can compare releases without touching the JSON
// again.
std::optional<Release> read_entry(const fs::path& folder) {
  const fs::path file = folder / kEntryFile;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto entry = http::parse_json(text.str());
  if (!entry.is_object() || !entry.contains("version") || !entry["version"].is_string() ||
      !SemVer::parse(entry["version"].get<std::string>())) {
    // Said once per file, not on every request that reads the folder.
    static std::mutex mu;
    // Shared by every call and guarded by the mutex. insert().second is true only the first time a
    // path is seen, so each bad entry path is logged once per process while the set of paths keeps
    // growing.
    static std::set<std::string> reported;
    std::lock_guard lock(mu);
    if (reported.insert(file.string()).second)
      std::cerr << "[Updates] skipping " << file.string() << ": not a release entry with a version" << std::endl;
    return std::nullopt;
  }
  return Release{entry, folder, entry["version"].get<std::string>()};
}

// The last path segment of a download address, decoded.
std::optional<std::string> file_name_of(const json& url) {
  if (!url.is_string()) return std::nullopt;
  std::string u = url.get<std::string>();
  if (auto cut = u.find_first_of("?#"); cut != std::string::npos) u.resize(cut);
  const auto slash = u.rfind('/');
  if (slash == std::string::npos || slash + 1 == u.size()) return std::nullopt;
  return http::url_decode(std::string_view(u).substr(slash + 1), false);
}

// A name that stays inside the release folder: one plain path segment.
bool plain_name(const std::string& name) {
  // Checked after decoding, so an encoded separator such as "%2F" is caught here. A leading dot
  // rules out ".", ".." and hidden files, so folder / name always names an entry directly inside
  // the release folder.
  if (name.empty() || name.front() == '.' || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

// Reads the folder's own entry first, then one entry per direct subfolder, in the unspecified
// order of directory_iteration. An empty path (no releases folder configured) gives no releases.
// An error while opening or stepping through the folder ends the scan, keeping whatever was
// already read.
std::vector<Release> load_releases(const fs::path& dir) {
  std::vector<Release> out;
  if (dir.empty()) return out;
  if (auto r = read_entry(dir)) out.push_back(std::move(*r));
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // An entry whose type cannot be read is skipped, like a plain file.
    if (!it->is_directory(type_ec)) continue;
    if (auto r = read_entry(it->path())) out.push_back(std::move(*r));
  }
  return out;
}

// A non-empty platform keeps only releases whose "platforms" object holds an object under that
// key. Versions are compared as SemVer, so 1.10.0 beats 1.9.0. A strict greater-than keeps the
// first release found when versions tie. Dereferencing the parsed version relies on read_entry
// having already accepted it.
std::optional<Release> newest(const std::vector<Release>& releases, const std::string& platform) {
  std::optional<Release> best;
  std::optional<SemVer> best_version;
  for (auto& r : releases) {
    if (!platform.empty()) {
      // With no "platforms" key, p is a JSON null, so the is_object test below rejects the
      // release.
      const auto& p = r.entry.contains("platforms") ? r.entry["platforms"] : json();
      if (!p.is_object() || !p.contains(platform) || !p[platform].is_object()) continue;
    }
    auto v = SemVer::parse(r.version);
    if (!best_version || SemVer::compare(*v, *best_version) > 0) {
      best = r;
      best_version = v;
    }
  }
  return best;
}

// Collects names from platforms.*.url, windows.installerUrl, windows.portableUrl and android.url.
// Addresses that are not strings, or whose names fail plain_name, are dropped, and duplicate names
// are kept.
std::vector<std::string> listed_names(const json& entry) {
  std::vector<std::string> names;
  auto add = [&](const json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key)) return;
    if (auto n = file_name_of(obj[key]); n && plain_name(*n)) names.push_back(*n);
  };
  if (entry.contains("platforms") && entry["platforms"].is_object())
    for (auto& [platform, p] : entry["platforms"].items()) add(p, "url");
  if (entry.contains("windows")) {
    add(entry["windows"], "installerUrl");
    add(entry["windows"], "portableUrl");
  }
  if (entry.contains("android")) add(entry["android"], "url");
  return names;
}

}  // namespace updates

namespace {

// Empty when neither the option nor the environment variable is set. load_releases then finds
// nothing, so the check answers 204 and the manifest answers 404.
std::string updates_dir(const App& app) { return app.config.option("releases", "VEYRA_RELEASES").value_or(""); }

// no-store makes each client read the folder's current state instead of a cached release.
Reply json_reply(const json& body) {
  Reply r;
  r.body = body.dump();
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// Example: target "windows", arch "x86_64" and current "1.2.0". If the newest "windows-x86_64"
// release is 1.3.0, its entry is returned. If it is 1.2.0 or older, the answer is an empty 204
// with no content type. A version SemVer cannot parse is answered with 400.
asio::awaitable<Reply> update_check(Ctx& ctx) {
  const auto current = SemVer::parse(ctx.req.param("current_version"));
  if (!current) throw err::bad_request("版本号格式不正确");
  const auto platform = ctx.req.param("target") + "-" + ctx.req.param("arch");
  // The folder is read again on every request, so a release added to it is offered without a
  // restart.
  const auto release = updates::newest(updates::load_releases(updates_dir(ctx.app)), platform);
  if (!release || SemVer::compare(*SemVer::parse(release->version), *current) <= 0) {
    Reply none;
    none.status = 204;
    none.content_type.clear();
    co_return none;
  }
  co_return json_reply(release->entry);
}

// No platform filter: the newest release of any platform, or 404 when there is none.
asio::awaitable<Reply> manifest(Ctx& ctx) {
  const auto release = updates::newest(updates::load_releases(updates_dir(ctx.app)));
  if (!release) throw err::not_found("没有已发布的版本");
  co_return json_reply(release->entry);
}

// package() returns this on every path once it has started writing through ctx.stream(), so the
// Reply carries no status or body of its own.
Reply taken_over() {
  Reply r;
  r.taken_over = true;
  return r;
}

// Serves a file only when some release entry lists exactly that name. The first release in load
// order that lists it wins, and its folder is where the file is read from.
asio::awaitable<Reply> package(Ctx& ctx) {
  const std::string name = ctx.req.param("name");
  std::optional<fs::path> file;
  for (auto& r : updates::load_releases(updates_dir(ctx.app))) {
    for (auto& listed : updates::listed_names(r.entry))
      if (listed == name) file = r.folder / name;
    if (file) break;
  }
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) throw err::not_found("文件不存在");
  std::ifstream in(*file, std::ios::binary);
  if (!in) throw err::not_found("文件不存在");
  auto& out = ctx.stream();
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("Content-Disposition", "attachment");
  // When begin or write reports false, the handler stops streaming at once.
  if (!co_await out.begin(200, "application/octet-stream", std::move(headers))) co_return taken_over();
  std::string chunk(256 * 1024, '\0');
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto n = static_cast<size_t>(in.gcount());
    // The last read is usually short. gcount() gives the bytes actually read, and the loop ends
    // once the stream fails at end of file.
    if (n > 0 && !co_await out.write(std::string_view(chunk.data(), n))) co_return taken_over();
  }
  co_await out.finish();
  co_return taken_over();
}

}  // namespace

// The update check is registered with add(); the manifest and package routes use add_absolute() at
// the paths given above.
void register_update_routes(App& app) {
  app.router.add("GET", "/corvel-update/{target}/{arch}/{current_version}", update_check);
  app.router.add_absolute("GET", "/app-version.json", manifest);
  app.router.add_absolute("GET", "/releases/{name}", package);
}

}  // namespace veyra
