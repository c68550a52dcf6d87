// A scripted window and display for the component's tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "veyra/window_state/window.hpp"

namespace veyra::window_state::testing {

// One 1920 x 1080 monitor at the origin with scale 1, unless a test changes it. Windows hold the
// display by reference, so monitors added later are seen by windows that already exist.
struct FakeDisplay {
  std::vector<Monitor> monitors{{{0, 0}, {1920, 1080}, 1.0}};
};

// Queries return the public fields directly. Every setter goes through op, which logs its name in
// ops and always succeeds. fail_queries affects inner_size alone.
class FakeWindow : public Window {
 public:
  FakeWindow(std::string label, FakeDisplay& display) : label_(std::move(label)), display_(display) {}

  std::string label() const override { return label_; }
  Expected<bool> is_maximized() override { return maximized; }
  Expected<bool> is_fullscreen() override { return fullscreen; }
  Expected<bool> is_decorated() override { return decorated; }
  Expected<bool> is_visible() override { return visible; }
  Expected<PhysicalSize> inner_size() override {
    if (fail_queries) return make_error("query failed");
    return size;
  }
  Expected<PhysicalPosition> outer_position() override { return position; }
  Expected<std::optional<Monitor>> current_monitor() override {
    // The monitor holding the window's top-left corner (edges included).
    for (const Monitor& m : display_.monitors)
      if (m.position.x <= position.x && position.x < m.position.x + int(m.size.width) && m.position.y <= position.y &&
          position.y < m.position.y + int(m.size.height))
        return std::optional<Monitor>(m);
    // An empty optional, not an error, when no monitor holds the corner.
    return std::optional<Monitor>();
  }
  Expected<std::vector<Monitor>> available_monitors() override { return display_.monitors; }

  Status set_decorations(bool d) override {
    return op("decorations", [&] { decorated = d; });
  }
  // Converts logical to physical size using the scale of the monitor under the current position,
  // truncating the result. For example, 960 logical at scale 2 becomes 1920. A later set_position
  // does not rescale.
  Status set_size(LogicalSize s) override {
    return op("size", [&] {
      const double scale = scale_now();
      size = {uint32_t(s.width * scale), uint32_t(s.height * scale)};
    });
  }
  Status set_position(PhysicalPosition p) override {
    return op("position", [&] { position = p; });
  }
  Status maximize() override {
    return op("maximize", [&] { maximized = true; });
  }
  Status set_fullscreen(bool f) override {
    return op("fullscreen", [&] { fullscreen = f; });
  }
  Status show() override {
    return op("show", [&] { visible = true; });
  }
  Status set_focus() override {
    return op("focus", [&] { focused = true; });
  }

  // Windows start hidden and unfocused, as a window created hidden would be.
  bool maximized = false, fullscreen = false, decorated = true, visible = false, focused = false;
  bool fail_queries = false;
  PhysicalSize size{960, 600};
  PhysicalPosition position{100, 100};
  std::vector<std::string> ops;

 private:
  // current_monitor never fails here, so its value is read directly. No monitor means a scale of
  // 1.
  double scale_now() {
    auto m = current_monitor();
    return m->has_value() ? (*m)->scale_factor : 1.0;
  }
  template <class F>
  Status op(const char* name, F f) {
    // The name is logged before the change is made, and the returned Status is always success.
    ops.emplace_back(name);
    f();
    return {};
  }
  std::string label_;
  FakeDisplay& display_;
};

class FakeWindows : public WindowLookup {
 public:
  // Returns the first window whose label matches. The vector holds non-owning pointers, and
  // clearing it models the windows being destroyed.
  Window* find_window(std::string_view label) override {
    for (FakeWindow* w : windows)
      if (w->label() == label) return w;
    return nullptr;
  }
  std::vector<FakeWindow*> windows;
};

}  // namespace veyra::window_state::testing
