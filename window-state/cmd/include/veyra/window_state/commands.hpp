// The component's two window commands.
#pragma once

#include <nlohmann/json.hpp>

#include "veyra/expected.hpp"
#include "veyra/window_state/component.hpp"

namespace veyra::window_state {

inline constexpr std::string_view kSaveCommand = "save_window_state";
inline constexpr std::string_view kRestoreCommand = "restore_state";

// args {flags}: saves now, as at exit.
Status save_window_state_command(WindowStateComponent& component, const nlohmann::ordered_json& args);
// args {label, flags}: restores the named window now.
Status restore_state_command(WindowStateComponent& component, WindowLookup& windows,
                             const nlohmann::ordered_json& args);

}  // namespace veyra::window_state
