// The window-state component: remembers window geometry across runs.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "veyra/expected.hpp"
#include "veyra/window_state/record.hpp"
#include "veyra/window_state/window.hpp"

namespace veyra::window_state {

inline constexpr std::string_view kComponentName = "window-state";
inline constexpr std::string_view kStateFileName = ".window-state";

// $XDG_CONFIG_HOME/<app_id> when absolute, else $HOME/.config/<app_id>, else
// the user database's home folder; none without any home.
std::optional<std::filesystem::path> config_folder(std::string_view app_id);

struct ComponentOptions {
  TrackFlags flags = TrackFlags::all();
  std::set<std::string, std::less<>> denylist;      // never tracked
  std::set<std::string, std::less<>> skip_initial;  // not restored when ready
};

class WindowStateComponent {
 public:
  // folder: where ".window-state" lives; none means nothing is read or written.
  WindowStateComponent(std::optional<std::filesystem::path> folder, WindowLookup& windows,
                       ComponentOptions options = {});

  // Reads the file; any problem leaves the cache empty.
  void load();

  // The window's web view is ready: restore it and start tracking.
  // Returns whether a close-request handler should be attached.
  bool on_window_ready(Window& window);
  // The user asked to close the window.
  void on_close_requested(Window& window);
  // Application exit: save with the component's flags, errors ignored.
  void on_exit();

  Status save(TrackFlags flags);
  Status restore(Window& window, TrackFlags flags);

  TrackFlags flags() const { return options_.flags; }
  WindowRecordMap records() const;
  std::optional<std::filesystem::path> file_path() const;

 private:
  Status restore_locked(Window& window, TrackFlags flags);

  std::optional<std::filesystem::path> folder_;
  WindowLookup& windows_;
  ComponentOptions options_;
  mutable std::mutex mutex_;
  WindowRecordMap cache_;
};

// Refreshes a record from the window; a failing query aborts with its error,
// fields already stored stay stored.
Status update_record_from_window(Window& window, WindowRecord& record, TrackFlags flags);

// Writes the whole buffer, retrying interrupted and continuing partial writes.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace veyra::window_state
