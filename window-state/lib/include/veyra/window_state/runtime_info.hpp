// The get_runtime_info command.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "veyra/expected.hpp"

namespace veyra::window_state {

struct RuntimeInfo {
  std::string exe_path;
  std::string exe_name;
  bool is_portable = false;
};

// Naming rules applied to the raw bytes of an executable path.
RuntimeInfo runtime_info_from_path(std::string_view path_bytes);
// Asks the system for the running executable.
Expected<RuntimeInfo> current_runtime_info();
nlohmann::ordered_json to_json(const RuntimeInfo& info);

}  // namespace veyra::window_state
