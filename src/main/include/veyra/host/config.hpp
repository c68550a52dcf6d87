// The host's compiled-in identity and main-window configuration.
#pragma once

#include <array>
#include <string_view>

namespace veyra::host {

struct AppIdentity {
  std::string_view product_name = "Veyra";
  // The version is a build setting (BuildSettings in services.hpp).
  std::string_view identifier = "com.ondrel.ai";
  std::string_view authors = "Veyra";
  std::string_view description = "Veyra - 跨平台AI智能对话助手";
  std::array<std::string_view, 5> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                           "icons/icon.icns", "icons/icon.ico"};
  std::string_view start_page = "index.html";
};

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "VeyraAI";
  double width = 960;
  double height = 600;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool decorations = true;
  bool visible = false;  // shown by the window-state component
  bool always_on_top = true;
  bool focus = true;
  bool center = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool file_drop = true;
};

// Targets the page may open with shell.open.
inline constexpr std::string_view kOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

inline constexpr std::string_view kEndpointPath = "/api/v1/corvel-update/{{target}}/{{arch}}/{{current_version}}";

// Custom scheme serving the embedded web application.
inline constexpr std::string_view kAppScheme = "veyra";
inline constexpr std::string_view kAppOrigin = "veyra://localhost";

inline constexpr AppIdentity kIdentity{};
inline constexpr WindowConfig kMainWindow{};

}  // namespace veyra::host
