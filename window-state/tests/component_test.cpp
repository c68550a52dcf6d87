/*
 * Drives WindowStateComponent through simulated application runs on fake windows. The tests check
 * what reaches the ".window-state" file in a fresh temporary folder, and what is applied to the
 * window when it becomes ready. Each Run builds a component, registers the main window and calls
 * load before the window is made ready. A second Run in the same test reads what the first one
 * saved. ScopedEnv swaps environment variables so that each of config_folder's fallbacks can be
 * tested on its own.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "fake_window.hpp"
#include "veyra/window_state/commands.hpp"
#include "veyra/window_state/component.hpp"

using namespace veyra::window_state;
using namespace veyra::window_state::testing;
namespace fs = std::filesystem;

namespace {

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // A random suffix keeps concurrent test runs from sharing a folder.
    dir_ = fs::temp_directory_path() / ("veyra-ws-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path folder() const { return dir_ / "com.ondrel.ai"; }
  fs::path file() const { return folder() / ".window-state"; }

  void write_records(const WindowRecordMap& m) {
    fs::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << encode_records(m);
  }
  std::optional<WindowRecordMap> read_records() {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    return decode_records(std::string(std::istreambuf_iterator<char>(in), {}));
  }

  // One run of the application: component set up, main window created hidden
  // at 960 x 600 and made ready.
  struct Run {
    // Members are built in declaration order, so windows exists before component takes a reference
    // to it. display lives in the fixture because every FakeWindow keeps a reference to it.
    Run(WindowStateTest& t) : window("main", t.display), component(t.folder(), windows) {
      windows.windows.push_back(&window);
      component.load();
    }
    FakeWindows windows;
    FakeWindow window;
    WindowStateComponent component;
  };

  fs::path dir_;
  FakeDisplay display;
};

// With no stored record, the default fake geometry is what gets saved: 960 x 600 at 100,100 on a
// scale-1 monitor. The hidden window still ends up shown and focused.
TEST_F(WindowStateTest, FirstStartRecordsConfiguredSizeShowsAndSavesOneRecord) {
  Run run(*this);
  EXPECT_TRUE(run.component.on_window_ready(run.window));
  EXPECT_TRUE(run.window.visible);
  EXPECT_TRUE(run.window.focused);
  run.component.on_exit();
  auto saved = read_records();
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->size(), 1u);
  const WindowRecord& r = saved->at("main");
  EXPECT_EQ(r.width, 960);
  EXPECT_EQ(r.height, 600);
  EXPECT_EQ(r.x, 100);
  EXPECT_EQ(r.y, 100);
  EXPECT_TRUE(r.visible);
}

TEST_F(WindowStateTest, MaximisedWindowKeepsNormalSizeAndReopensMaximised) {
  {
    Run run(*this);
    run.component.on_window_ready(run.window);
    run.window.size = {1000, 700};
    run.window.position = {200, 150};
    // The second close request happens while the window is maximized. The saved record keeps the
    // 1000 x 700 at 200,150 noted here and only turns maximized on.
    run.component.on_close_requested(run.window);  // normal geometry noted
    run.window.maximized = true;
    run.window.size = {1920, 1080};
    run.window.position = {0, 0};
    run.component.on_close_requested(run.window);
    run.component.on_exit();
  }
  auto saved = read_records();
  ASSERT_TRUE(saved.has_value());
  const WindowRecord& r = saved->at("main");
  EXPECT_TRUE(r.maximized);
  EXPECT_EQ(r.width, 1000);
  EXPECT_EQ(r.height, 700);
  EXPECT_EQ(r.x, 200);
  EXPECT_EQ(r.y, 150);

  Run again(*this);
  again.component.on_window_ready(again.window);
  // Restore is expected to apply its steps in this order. The fake's maximize does not move the
  // window, so x stays at the restored 200.
  EXPECT_EQ(again.window.ops,
            (std::vector<std::string>{"decorations", "size", "position", "maximize", "fullscreen", "show", "focus"}));
  EXPECT_TRUE(again.window.maximized);
  EXPECT_EQ(again.window.position.x, 200);
}

TEST_F(WindowStateTest, PositionOnMonitorEdgeIsNotSaved) {
  display.monitors.push_back({{1920, 0}, {1280, 1024}, 1.0});
  Run run(*this);
  run.component.on_window_ready(run.window);
  struct Case {
    PhysicalPosition at;
    bool saved;
  };
  // The fake places edge points on a monitor, yet these cases expect a position to be kept only
  // when it lies strictly inside one. For example, 1920,40 is both the right edge of the first
  // monitor and the left edge of the second.
  const Case cases[] = {
      {{0, 40}, false},     // left edge of the first monitor
      {{40, 0}, false},     // top edge
      {{1920, 40}, false},  // left edge of the second monitor
      {{1921, 1}, true},   {{1, 40}, true},
  };
  for (const auto& c : cases) {
    // Each case compares with the record left by the previous case, not with the first one.
    const WindowRecord before = run.component.records().at("main");
    run.window.position = c.at;
    run.component.on_close_requested(run.window);
    const WindowRecord after = run.component.records().at("main");
    const PhysicalPosition want = c.saved ? c.at : PhysicalPosition{before.x, before.y};
    EXPECT_EQ(after.x, want.x) << c.at.x << "," << c.at.y;
    EXPECT_EQ(after.y, want.y) << c.at.x << "," << c.at.y;
  }
}

TEST_F(WindowStateTest, DisconnectedMonitorKeepsSizeButNotPosition) {
  // x 2500 lies beyond the only default monitor, which spans 0 to 1920. The size is applied, but
  // the window stays at 100.
  write_records({{"main", WindowRecord{1200, 800, 2500, 300, false, true, true, false}}});
  Run run(*this);  // only the primary monitor is connected now
  run.component.on_window_ready(run.window);
  EXPECT_EQ(run.window.size.width, 1200u);
  EXPECT_EQ(run.window.size.height, 800u);
  EXPECT_EQ(run.window.position.x, 100);
  EXPECT_TRUE(run.window.visible);

  display.monitors.push_back({{1920, 0}, {1920, 1080}, 1.0});
  FakeWindow second("main", display);
  // second is not in the lookup, because restore works on the window passed in. With a monitor now
  // spanning 1920 to 3840, the stored position is used.
  EXPECT_TRUE(run.component.restore(second, TrackFlags::all()).has_value());
  EXPECT_EQ(second.position.x, 2500);
}

TEST_F(WindowStateTest, RecordNotVisibleStaysHidden) {
  write_records({{"main", WindowRecord{800, 500, 10, 10, false, false, true, false}}});
  Run run(*this);
  run.component.on_window_ready(run.window);
  // A record with visible set to false means no show and no focus, yet the size is still applied.
  EXPECT_FALSE(run.window.visible);
  EXPECT_FALSE(run.window.focused);
  EXPECT_EQ(run.window.size.width, 800u);
}

TEST_F(WindowStateTest, DefaultRecordIsNeverApplied) {
  write_records({{"main", WindowRecord{}}});
  Run run(*this);
  run.component.on_window_ready(run.window);
  // A record equal to WindowRecord{} is treated as absent, so not even the decorations are
  // touched.
  EXPECT_TRUE(run.window.ops.empty());
}

TEST_F(WindowStateTest, InvalidFileIgnoredAndRewrittenAtExit) {
  std::string bytes = encode_records({{"main", WindowRecord{1200, 800, 10, 10, false, true, true, false}}});
  // The last byte is the fullscreen boolean. Setting it to 2 makes the whole file undecodable, so
  // the cache starts empty and exit writes a fresh record.
  bytes[bytes.size() - 1] = 2;
  fs::create_directories(folder());
  std::ofstream(file(), std::ios::binary) << bytes;
  Run run(*this);
  run.component.on_window_ready(run.window);
  EXPECT_EQ(run.window.size.width, 960u);
  EXPECT_TRUE(run.window.visible);
  run.component.on_exit();
  auto saved = read_records();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->at("main").width, 960);
}

TEST_F(WindowStateTest, ScaleFactorGivesLogicalSize) {
  display.monitors = {{{0, 0}, {3840, 2160}, 2.0}};
  Run run(*this);
  // 1920 x 1200 physical pixels on a scale-2 monitor are stored as 960 x 600 logical.
  run.window.size = {1920, 1200};
  run.component.on_window_ready(run.window);
  EXPECT_EQ(run.component.records().at("main").width, 960);
  EXPECT_EQ(run.component.records().at("main").height, 600);
}

TEST_F(WindowStateTest, RecordOfClosedWindowStaysUnchanged) {
  Run run(*this);
  run.component.on_window_ready(run.window);
  run.window.size = {1111, 777};
  run.component.on_close_requested(run.window);
  // With the window gone from the lookup, exit has nothing to query and keeps the record from the
  // last close request.
  run.windows.windows.clear();  // window destroyed
  run.component.on_exit();
  EXPECT_EQ(read_records()->at("main").width, 1111);
}

TEST_F(WindowStateTest, FailingQueryAbortsSaveWithItsError) {
  Run run(*this);
  run.component.on_window_ready(run.window);
  // Only inner_size fails in the fake, and its message passes through save unchanged.
  run.window.fail_queries = true;
  auto s = run.component.save(TrackFlags::all());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "query failed");
}

TEST_F(WindowStateTest, CommandsCheckFlagsAndLabel) {
  Run run(*this);
  run.component.on_window_ready(run.window);
  using Json = nlohmann::ordered_json;
  struct Case {
    bool restore;
    Json args;
    std::string error;
  };
  // The expected texts come from TrackFlags::from_bits, the failed label lookup and the command
  // argument parsing. Each case must fail before anything is saved or restored.
  const Case cases[] = {
      {false, {{"flags", 64}}, "Invalid state flags bits: 64"},
      {true, {{"label", "main"}, {"flags", 64}}, "Invalid state flags bits: 64"},
      {true, {{"label", "nope"}, {"flags", 63}}, "Couldn't find window with label: nope"},
      {false, Json::object(),
       "invalid args `flags` for command `save_window_state`: command save_window_state missing required key flags"},
  };
  for (const auto& c : cases) {
    auto s = c.restore ? restore_state_command(run.component, run.windows, c.args)
                       : save_window_state_command(run.component, c.args);
    ASSERT_FALSE(s.has_value()) << c.args.dump();
    EXPECT_EQ(s.error().message, c.error);
  }
  // Only a valid call with flags 63 creates the state file.
  EXPECT_TRUE(save_window_state_command(run.component, {{"flags", 63}}).has_value());
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_TRUE(restore_state_command(run.component, run.windows, {{"label", "main"}, {"flags", 63}}).has_value());
}

}  // namespace

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  // Only the name pointer is kept, so name must outlive the object. A null value unsets the
  // variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Restores the value seen at construction, or unsets the variable if there was none.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(ConfigFolderTest, XdgThenHomeThenTheUserDatabase) {
  // The last fallback is compared with the real user database entry, because that entry cannot be
  // faked here.
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const fs::path database_home = user->pw_dir;
  struct Case {
    const char* xdg;
    const char* home;
    fs::path want;
  };
  // A relative or empty XDG_CONFIG_HOME is skipped in favour of HOME. An unset or empty HOME falls
  // through to the database home.
  const Case cases[] = {
      {"/x/cfg", "/h", "/x/cfg/com.ondrel.ai"},
      {"relative/cfg", "/h", "/h/.config/com.ondrel.ai"},
      {"", "/h", "/h/.config/com.ondrel.ai"},
      {nullptr, "/h", "/h/.config/com.ondrel.ai"},
      {nullptr, nullptr, database_home / ".config/com.ondrel.ai"},
      {nullptr, "", database_home / ".config/com.ondrel.ai"},
  };
  for (const auto& c : cases) {
    // Both variables go back to their old values when the loop body ends, before the next case
    // starts.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg), home("HOME", c.home);
    const auto folder = config_folder("com.ondrel.ai");
    ASSERT_TRUE(folder.has_value()) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    EXPECT_EQ(*folder, c.want) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
}
