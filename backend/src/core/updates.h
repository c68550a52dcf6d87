// The update server: the desktop host's update endpoint, the version manifest and the
// release packages, all read from the releases folder (--releases DIR / VEYRA_RELEASES).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veyra {

class App;

namespace updates {

// One published release: its entry ("release.json", as the signing tool writes it) and
// the folder that holds its packages.
struct Release {
  nlohmann::json entry;
  std::filesystem::path folder;
  std::string version;
};

// The releases of DIR/release.json and DIR/*/release.json; unreadable entries and entries
// without a valid version are skipped (with a log line).
std::vector<Release> load_releases(const std::filesystem::path& dir);

// The newest release that has a package for "target-arch" (any release when platform is empty).
std::optional<Release> newest(const std::vector<Release>& releases, const std::string& platform = {});

// The package file names a release entry lists (the last path segment of its download
// addresses, decoded); only these are served.
std::vector<std::string> listed_names(const nlohmann::json& entry);

}  // namespace updates

}  // namespace veyra
