// The GTK 3 / WebKitGTK desktop platform: the main window with its web view,
// the app scheme, the page bridge channel, dialogs, shell and notifications.
// The only place of the host that includes GTK or WebKit headers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "veyra/expected.hpp"
#include "veyra/host/assets.hpp"
#include "veyra/host/bridge.hpp"
#include "veyra/host/config.hpp"
#include "veyra/host/desktop.hpp"
#include "veyra/window_state/component.hpp"

namespace veyra::platform {

struct MainWindowSetup {
  std::string start_url;       // app scheme start page, or the development URL
  std::string allowed_origin;  // the only origin that gets the bridge
  std::string bridge_script;
  const host::AssetTable* assets = nullptr;  // served under the app scheme
  bool developer_tools = false;
  // Test switch: lets a WebDriver session (WebKitWebDriver) drive this window.
  bool automation = false;
  std::string version;  // the application's version, told to a WebDriver session
  // A page message that passed the origin check.
  std::function<void(std::string_view message, const host::Invocation&, host::BridgeRouter::ReplyText)> on_message;
};

class GtkHost : public host::DesktopServices, public window_state::WindowLookup {
 public:
  // Initialises GTK; fails when no display can be opened.
  static Expected<std::unique_ptr<GtkHost>> create(int& argc, char**& argv);
  ~GtkHost() override;

  // Creates the main window (hidden) and its web view and starts loading.
  Status open_main_window(const MainWindowSetup& setup, window_state::WindowStateComponent& window_state);
  // Events for the page of a window (none once it is closed).
  std::shared_ptr<stream::EventSink> events_for(const std::string& label);

  // Runs until the application ends (window closed, SIGTERM, SIGINT).
  void run();
  // Ends in order: state saved while the window exists, window destroyed, loop left.
  void request_exit();
  bool relaunch_requested() const;

  // DesktopServices
  void post_to_ui(std::function<void()> task) override;
  void save_dialog(const host::SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) override;
  void confirm_dialog(const host::ConfirmOptions& options, std::function<void(bool)> done) override;
  Status open_external(const std::string& target) override;
  Status notify(const host::NotificationRequest& request) override;
  void relaunch() override;

  // WindowLookup
  window_state::Window* find_window(std::string_view label) override;

  struct Impl;

 private:
  GtkHost();
  std::unique_ptr<Impl> impl_;
};

}  // namespace veyra::platform
