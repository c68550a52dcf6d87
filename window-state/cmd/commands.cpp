/*
 * Turns JSON command arguments into calls on the window-state component. flags_arg requires a
 * "flags" value that is a non-negative integer fitting in 32 bits and builds TrackFlags from it.
 * Each command returns that error or the component's own Status; restore also needs a string
 * "label" and looks the window up before restoring.
 */
#include "veyra/window_state/commands.hpp"

#include <string>

namespace veyra::window_state {
namespace {

using Json = nlohmann::ordered_json;

Expected<TrackFlags> flags_arg(std::string_view command, const Json& args) {
  const auto missing = [&](std::string_view reason) {
    return make_error("invalid args `flags` for command `" + std::string(command) + "`: " + std::string(reason));
  };
  if (!args.is_object() || !args.contains("flags"))
    return missing("command " + std::string(command) + " missing required key flags");
  const Json& f = args["flags"];
  // Accepts an unsigned number or a non-negative signed integer; values such as -1 or 1.5 fail as
  // "expected u32".
  if (!f.is_number_unsigned() && !(f.is_number_integer() && f.get<int64_t>() >= 0))
    return missing("invalid type: expected u32");
  const uint64_t bits = f.get<uint64_t>();
  // e.g. 4294967296 is one past UINT32_MAX and is rejected, with the value in the message.
  if (bits > UINT32_MAX) return missing("invalid value: integer " + std::to_string(bits) + ", expected u32");
  return TrackFlags::from_bits(bits);
}

}  // namespace

Status save_window_state_command(WindowStateComponent& component, const Json& args) {
  auto flags = flags_arg(kSaveCommand, args);
  if (!flags) return flags.error();
  return component.save(*flags);
}

Status restore_state_command(WindowStateComponent& component, WindowLookup& windows, const Json& args) {
  // The label is checked before flags, so when both are missing, the label error is the one
  // reported.
  if (!args.is_object() || !args.contains("label") || !args["label"].is_string())
    return make_error(
        "invalid args `label` for command `restore_state`: command restore_state missing required key label");
  auto flags = flags_arg(kRestoreCommand, args);
  if (!flags) return flags.error();
  const std::string label = args["label"].get<std::string>();
  Window* window = windows.find_window(label);
  if (!window) return make_error("Couldn't find window with label: " + label);
  return component.restore(*window, *flags);
}

}  // namespace veyra::window_state
