/*
 * Registers the runtime-info query and the window-state save and restore commands as synchronous
 * handlers that turn the window-state layer's results into JSON replies.
 */
#include "veyra/host/host_commands.hpp"

#include "veyra/window_state/commands.hpp"
#include "veyra/window_state/runtime_info.hpp"

namespace veyra::host {

void register_runtime_info(CommandTable& table) {
  table.add_sync("get_runtime_info", [](const Json&, const Invocation&) -> Expected<Json> {
    auto info = window_state::current_runtime_info();
    if (!info) return info.error();
    return window_state::to_json(*info);
  });
}

void register_window_state_commands(CommandTable& table, window_state::WindowStateComponent& component,
                                    window_state::WindowLookup& windows) {
  // Success carries no value, so it becomes a JSON null; a failed Status passes its error through.
  auto as_reply = [](Status s) -> Expected<Json> {
    if (!s) return s.error();
    return Json(nullptr);
  };
  // The handlers hold references to component and windows, which must outlive the table.
  auto save = [&component, as_reply](const Json& args, const Invocation&) {
    return as_reply(window_state::save_window_state_command(component, args));
  };
  auto restore = [&component, &windows, as_reply](const Json& args, const Invocation&) {
    return as_reply(window_state::restore_state_command(component, windows, args));
  };
  const std::string prefix = "plugin:" + std::string(window_state::kComponentName) + "|";
  // Each command gets two names sharing one handler: the bare name and the "plugin:<component>|"
  // form.
  for (const std::string& p : {std::string(), prefix}) {
    table.add_sync(p + std::string(window_state::kSaveCommand), save);
    table.add_sync(p + std::string(window_state::kRestoreCommand), restore);
  }
}

}  // namespace veyra::host
