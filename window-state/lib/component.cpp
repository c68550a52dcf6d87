/*
 * Keeps a per-label cache of window records that is loaded from a state file in the config folder,
 * filled from live windows, written back on save and applied to windows on restore. load fills the
 * cache, on_window_ready restores a window and registers its label, on_close_requested snapshots
 * that window, and on_exit or save refreshes each cached window still found and writes the file.
 * mutex_ guards cache_; restore takes it and restore_locked expects the caller to hold it.
 */
#include "veyra/window_state/component.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace veyra::window_state {

namespace {

// The user's home folder from the user database (HOME unset or unusable).
std::optional<std::string> database_home() {
  // sysconf returns -1 when there is no fixed limit, and 16384 bytes are used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // Gives nullopt on a lookup error, on no entry for the uid, or on a home that is not an absolute
  // path.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

// Tries an absolute XDG_CONFIG_HOME, then an absolute HOME plus ".config", then the user database,
// skipping relative values; e.g. XDG_CONFIG_HOME=/x and app id "a" give /x/a.
std::optional<std::filesystem::path> config_folder(std::string_view app_id) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / app_id;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / app_id;
  if (auto from_database = database_home()) return std::filesystem::path(*from_database) / ".config" / app_id;
  return std::nullopt;
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Truncates and rewrites the file in place; 0644 applies only when the file is created and is
  // reduced by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // An interrupted write is retried; a zero-byte write ends with an error, since looping on it
      // would never finish.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return make_error(std::strerror(err));
    }
    if (n == 0) {
      ::close(fd);
      return make_error("failed to write whole buffer");
    }
    done += static_cast<size_t>(n);
  }
  // An EINTR from close counts as success.
  if (::close(fd) != 0 && errno != EINTR) return make_error(std::strerror(errno));
  return {};
}

Status update_record_from_window(Window& window, WindowRecord& record, TrackFlags flags) {
  bool maximized = false;
  // Maximized state is read whenever size or maximized is tracked, because the size and position
  // updates below are skipped while maximized, keeping the earlier geometry.
  if (flags.intersects(TrackFlags::kSize | TrackFlags::kMaximized)) {
    auto m = window.is_maximized();
    if (!m) return m.error();
    maximized = *m;
  }
  if (flags.contains(TrackFlags::kMaximized)) record.maximized = maximized;
  if (flags.contains(TrackFlags::kFullscreen)) {
    auto f = window.is_fullscreen();
    if (!f) return f.error();
    record.fullscreen = *f;
  }
  if (flags.contains(TrackFlags::kDecorations)) {
    auto d = window.is_decorated();
    if (!d) return d.error();
    record.decorated = *d;
  }
  if (flags.contains(TrackFlags::kVisible)) {
    auto v = window.is_visible();
    if (!v) return v.error();
    record.visible = *v;
  }
  if (flags.contains(TrackFlags::kSize)) {
    auto monitor = window.current_monitor();
    if (!monitor) return monitor.error();
    // Size is stored in logical units: physical size divided by the monitor's scale, or by 1.0
    // with no monitor, e.g. 2560x1440 at 2.0 gives 1280x720. A zero width or height leaves the
    // record unchanged.
    const double scale = monitor->has_value() ? (*monitor)->scale_factor : 1.0;
    auto size = window.inner_size();
    if (!size) return size.error();
    const double w = size->width / scale, h = size->height / scale;
    if (!maximized && w > 0 && h > 0) {
      record.width = w;
      record.height = h;
    }
  }
  if (flags.contains(TrackFlags::kPosition)) {
    auto position = window.outer_position();
    if (!position) return position.error();
    auto monitor = window.current_monitor();
    if (!monitor) return monitor.error();
    // Position is stored only when the current monitor contains it and the window is not
    // maximized; otherwise the old x and y stay.
    if (monitor->has_value() && !maximized && (*monitor)->contains(*position)) {
      record.x = position->x;
      record.y = position->y;
    }
  }
  return {};
}

WindowStateComponent::WindowStateComponent(std::optional<std::filesystem::path> folder, WindowLookup& windows,
                                           ComponentOptions options)
    : folder_(std::move(folder)), windows_(windows), options_(std::move(options)) {}

std::optional<std::filesystem::path> WindowStateComponent::file_path() const {
  if (!folder_) return std::nullopt;
  return *folder_ / kStateFileName;
}

// The cache is cleared first, so a missing, unreadable or undecodable file leaves it empty.
void WindowStateComponent::load() {
  std::lock_guard lock(mutex_);
  cache_.clear();
  const auto path = file_path();
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  if (auto records = decode_records(bytes)) cache_ = std::move(*records);
}

WindowRecordMap WindowStateComponent::records() const {
  std::lock_guard lock(mutex_);
  return cache_;
}

bool WindowStateComponent::on_window_ready(Window& window) {
  const std::string label = window.label();
  if (options_.denylist.contains(label)) return false;
  // A failed restore is ignored and the window is still registered; try_emplace keeps any record
  // restore has just inserted and adds a default one otherwise.
  if (!options_.skip_initial.contains(label)) (void)restore(window, options_.flags);
  std::lock_guard lock(mutex_);
  cache_.try_emplace(label, WindowRecord{});
  return true;
}

void WindowStateComponent::on_close_requested(Window& window) {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(window.label());
  // Only registered labels are updated, and query errors are ignored so closing goes on.
  if (it != cache_.end()) (void)update_record_from_window(window, it->second, options_.flags);
}

void WindowStateComponent::on_exit() { (void)save(options_.flags); }

Status WindowStateComponent::save(TrackFlags flags) {
  const auto path = file_path();
  // With no config folder, save succeeds without writing anything.
  if (!path) return {};
  std::lock_guard lock(mutex_);
  for (auto& [label, record] : cache_) {
    if (Window* window = windows_.find_window(label)) {
      // The first failing window query aborts the save before anything is written, so the file
      // keeps its previous content.
      if (auto s = update_record_from_window(*window, record, flags); !s) return s;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(*folder_, ec);
  if (ec) return make_error(ec.message());
  return write_file(*path, encode_records(cache_));
}

Status WindowStateComponent::restore(Window& window, TrackFlags flags) {
  std::lock_guard lock(mutex_);
  return restore_locked(window, flags);
}

Status WindowStateComponent::restore_locked(Window& window, TrackFlags flags) {
  const std::string label = window.label();
  auto it = cache_.find(label);
  bool should_show = true;
  if (it != cache_.end()) {
    const WindowRecord r = it->second;
    if (r.is_default()) return {};
    // Saved state is applied in a fixed order: decorations, size, position, maximize, then
    // fullscreen.
    if (flags.contains(TrackFlags::kDecorations))
      if (auto s = window.set_decorations(r.decorated); !s) return s;
    if (flags.contains(TrackFlags::kSize))
      if (auto s = window.set_size({r.width, r.height}); !s) return s;
    if (flags.contains(TrackFlags::kPosition)) {
      auto monitors = window.available_monitors();
      if (!monitors) return monitors.error();
      const PhysicalPosition saved{r.x, r.y};
      // The saved position is set once for each available monitor that contains it, and a position
      // on no monitor is ignored.
      for (const Monitor& m : *monitors)
        if (m.contains(saved))
          if (auto s = window.set_position(saved); !s) return s;
    }
    if (flags.contains(TrackFlags::kMaximized) && r.maximized)
      if (auto s = window.maximize(); !s) return s;
    if (flags.contains(TrackFlags::kFullscreen))
      if (auto s = window.set_fullscreen(r.fullscreen); !s) return s;
    // With a record, showing follows its visible flag; with no record, should_show stays true.
    should_show = r.visible;
  } else {
    // With no record, the window's current state is captured into a new record, so later saves and
    // restores have a starting point.
    WindowRecord r;
    if (flags.contains(TrackFlags::kSize)) {
      auto monitor = window.current_monitor();
      if (!monitor) return monitor.error();
      const double scale = monitor->has_value() ? (*monitor)->scale_factor : 1.0;
      auto size = window.inner_size();
      if (!size) return size.error();
      r.width = size->width / scale;
      r.height = size->height / scale;
    }
    if (flags.contains(TrackFlags::kPosition)) {
      auto p = window.outer_position();
      if (!p) return p.error();
      r.x = p->x;
      r.y = p->y;
    }
    if (flags.contains(TrackFlags::kMaximized)) {
      auto v = window.is_maximized();
      if (!v) return v.error();
      r.maximized = *v;
    }
    if (flags.contains(TrackFlags::kVisible)) {
      auto v = window.is_visible();
      if (!v) return v.error();
      r.visible = *v;
    }
    if (flags.contains(TrackFlags::kDecorations)) {
      auto v = window.is_decorated();
      if (!v) return v.error();
      r.decorated = *v;
    }
    if (flags.contains(TrackFlags::kFullscreen)) {
      auto v = window.is_fullscreen();
      if (!v) return v.error();
      r.fullscreen = *v;
    }
    cache_.insert_or_assign(label, r);
  }
  if (flags.contains(TrackFlags::kVisible) && should_show) {
    if (auto s = window.show(); !s) return s;
    if (auto s = window.set_focus(); !s) return s;
  }
  return {};
}

}  // namespace veyra::window_state
