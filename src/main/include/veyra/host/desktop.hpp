// Native services the desktop platform offers the host (dialogs, shell,
// notifications, thread hand-over). Implemented in src/platform; faked in tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veyra/expected.hpp"

namespace veyra::host {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct SaveDialogOptions {
  std::string default_path;
  std::vector<FileFilter> filters;
};

struct ConfirmOptions {
  std::string message;
  std::string title;
  std::string kind;  // "info", "warning", "error"
  std::string ok_label;
  std::string cancel_label;
};

struct NotificationRequest {
  std::string title;
  std::string body;
  std::string icon;
  std::string sound;
};

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Runs the task on the UI thread; callable from any thread.
  virtual void post_to_ui(std::function<void()> task) = 0;

  // UI thread only. Dialogs answer later through the callback.
  virtual void save_dialog(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void confirm_dialog(const ConfirmOptions& options, std::function<void(bool)> done) = 0;
  virtual Status open_external(const std::string& target) = 0;
  virtual Status notify(const NotificationRequest& request) = 0;
  // Ends the application in order (state saved) and starts it again.
  virtual void relaunch() = 0;
};

}  // namespace veyra::host
