/*
 * Builds the executable's path, file name and portable flag from raw path bytes.
 * current_runtime_info reads those bytes from the /proc/self/exe link, and to_json emits them
 * under fixed keys in insertion order.
 */
#include "veyra/window_state/runtime_info.hpp"

#include <filesystem>
#include <system_error>

#include "veyra/text.hpp"

namespace veyra::window_state {

RuntimeInfo runtime_info_from_path(std::string_view path_bytes) {
  RuntimeInfo info;
  info.exe_path = utf8_lossy(path_bytes);
  // Final component as the system path rules see it: trailing separators and
  // "." components do not count, ".." and the root have none.
  std::string_view rest = path_bytes;
  // Example: "/opt/App/./" loses "/" and then "/." to become "/opt/App", whose name is "App". The
  // size guards keep a lone "/", which then has an empty name.
  for (;;) {
    if (rest.size() > 1 && rest.back() == '/') {
      rest.remove_suffix(1);
    } else if (rest.size() > 2 && rest.ends_with("/.")) {
      rest.remove_suffix(2);
    } else {
      break;
    }
  }
  const size_t slash = rest.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (name == ".." || name == ".") name = {};
  info.exe_name = utf8_lossy(name);
  // Case-insensitive substring test on the lossy name, so "MyApp-Portable" counts as portable.
  info.is_portable = ascii_lower(info.exe_name).find("portable") != std::string::npos;
  return info;
}

Expected<RuntimeInfo> current_runtime_info() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error(ec.message());
  return runtime_info_from_path(path.native());
}

nlohmann::ordered_json to_json(const RuntimeInfo& info) {
  nlohmann::ordered_json j;
  j["exe_path"] = info.exe_path;
  j["exe_name"] = info.exe_name;
  j["is_portable"] = info.is_portable;
  return j;
}

}  // namespace veyra::window_state
