/*
 * Tests that runtime_info_from_path keeps the full path, takes its last component as the name and
 * flags it portable, that to_json emits the fields in a fixed order, and that current_runtime_info
 * resolves the running binary.
 */
#include <gtest/gtest.h>

#include "veyra/window_state/runtime_info.hpp"

using namespace veyra::window_state;

TEST(RuntimeInfo, NamingRules) {
  struct Case {
    std::string path, name;
    bool portable;
  };
  // Only the last component decides portability, matching "portable" in any case, so a "Portable"
  // parent directory gives false; "/" and a trailing ".." give an empty name.
  const Case cases[] = {
      {"/opt/Tools/VEYRA-PORTABLE", "VEYRA-PORTABLE", true},
      {"/opt/Portable/veyra", "veyra", false},
      {"/home/u/veyra-portable-x64", "veyra-portable-x64", true},
      {"/home/u/Veyra_Portable.bin", "Veyra_Portable.bin", true},
      {"/usr/bin/veyra", "veyra", false},
      {"/", "", false},
      {"/opt/..", "", false},
  };
  for (const auto& c : cases) {
    const auto info = runtime_info_from_path(c.path);
    EXPECT_EQ(info.exe_path, c.path);
    EXPECT_EQ(info.exe_name, c.name) << c.path;
    EXPECT_EQ(info.is_portable, c.portable) << c.path;
  }
}

TEST(RuntimeInfo, InvalidUnicodeIsReplacedNotRefused) {
  const auto info = runtime_info_from_path("/opt/ve\xFFyra-portable");
  // The invalid byte is replaced with the UTF-8 replacement character in both path and name.
  EXPECT_EQ(info.exe_path, "/opt/ve\xEF\xBF\xBDyra-portable");
  EXPECT_EQ(info.exe_name, "ve\xEF\xBF\xBDyra-portable");
  EXPECT_TRUE(info.is_portable);
}

TEST(RuntimeInfo, JsonFieldsInOrder) {
  const auto j = to_json(runtime_info_from_path("/x/veyra"));
  EXPECT_EQ(j.dump(), R"({"exe_path":"/x/veyra","exe_name":"veyra","is_portable":false})");
}

TEST(RuntimeInfo, CurrentProcessAnswers) {
  auto info = current_runtime_info();
  ASSERT_TRUE(info.has_value());
  // This holds only while the test executable is built as window_state_test.
  EXPECT_EQ(info->exe_name, "window_state_test");
}
