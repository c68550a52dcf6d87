// Registration of the application's commands in the command table.
#pragma once

#include "veyra/host/commands.hpp"
#include "veyra/window_state/component.hpp"

namespace veyra::host {

// get_runtime_info: answered on the spot.
void register_runtime_info(CommandTable& table);

// save_window_state / restore_state, also reachable under the component's
// name as "plugin:window-state|<command>".
void register_window_state_commands(CommandTable& table, window_state::WindowStateComponent& component,
                                    window_state::WindowLookup& windows);

}  // namespace veyra::host
