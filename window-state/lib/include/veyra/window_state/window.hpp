// What the window-state component needs from a window and the display.
// The desktop platform implements it; tests fake it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veyra/expected.hpp"

namespace veyra::window_state {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Monitor {
  PhysicalPosition position;  // physical pixels
  PhysicalSize size;          // physical pixels
  double scale_factor = 1.0;

  // Strict containment: an edge does not count as inside.
  bool contains(PhysicalPosition p) const {
    const int64_t left = position.x, top = position.y;
    return left < p.x && p.x < left + int64_t{size.width} && top < p.y && p.y < top + int64_t{size.height};
  }
};

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  virtual Expected<bool> is_maximized() = 0;
  virtual Expected<bool> is_fullscreen() = 0;
  virtual Expected<bool> is_decorated() = 0;
  virtual Expected<bool> is_visible() = 0;
  virtual Expected<PhysicalSize> inner_size() = 0;
  virtual Expected<PhysicalPosition> outer_position() = 0;
  virtual Expected<std::optional<Monitor>> current_monitor() = 0;
  virtual Expected<std::vector<Monitor>> available_monitors() = 0;

  virtual Status set_decorations(bool decorated) = 0;
  virtual Status set_size(LogicalSize size) = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Status maximize() = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
};

// Finds the windows that exist now.
class WindowLookup {
 public:
  virtual ~WindowLookup() = default;
  virtual Window* find_window(std::string_view label) = 0;
};

}  // namespace veyra::window_state
