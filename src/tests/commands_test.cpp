/*
 * Tests the command table's name lookup, the runtime-info command, JSON text output and version
 * ordering; call dispatches and expects the answer to have arrived before dispatch returns.
 */
#include <gtest/gtest.h>

#include "veyra/host/commands.hpp"
#include "veyra/host/host_commands.hpp"
#include "veyra/host/semver.hpp"

using namespace veyra;
using namespace veyra::host;

namespace {

// Fails the test if the callback did not run during dispatch.
Expected<Json> call(const CommandTable& table, const std::string& name, const Json& args = Json::object()) {
  std::optional<Expected<Json>> answer;
  table.dispatch(name, args, Invocation{"main"}, [&](Expected<Json> r) { answer.emplace(std::move(r)); });
  EXPECT_TRUE(answer.has_value());
  return std::move(*answer);
}

}  // namespace

// Names match byte for byte: a case change, a trailing space or the empty name each report
// 'command <name> not found' with the name exactly as given.
TEST(CommandDispatch, ExactCaseSensitiveNames) {
  CommandTable table;
  register_runtime_info(table);
  table.add_sync("stream_fetch", [](const Json&, const Invocation&) -> Expected<Json> { return Json(1); });
  const std::pair<const char*, const char*> unknown[] = {
      {"Stream_Fetch", "command Stream_Fetch not found"},
      {"get_runtime_info ", "command get_runtime_info  not found"},
      {"", "command  not found"},
  };
  for (auto [name, text] : unknown) {
    auto r = call(table, name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, text);
  }
  EXPECT_TRUE(call(table, "stream_fetch").has_value());
}

// Keys come back in the order exe_path, exe_name, is_portable, and exe_name is that of the test
// executable.
TEST(CommandDispatch, RuntimeInfoAnswersObjectInFieldOrder) {
  CommandTable table;
  register_runtime_info(table);
  auto r = call(table, "get_runtime_info");
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> keys;
  for (auto& [k, v] : r->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"exe_path", "exe_name", "is_portable"}));
  EXPECT_EQ((*r)["exe_name"], "host_test");
  EXPECT_EQ((*r)["is_portable"], false);
}

// An invalid UTF-8 byte becomes U+FFFD, bytes EF BF BD, in the text output.
TEST(CommandDispatch, ToTextReplacesInvalidUtf8) { EXPECT_EQ(to_text(Json("a\xFF")), "\"a\xEF\xBF\xBD\""); }

// A leading 'v' is accepted; a pre-release sorts before its release and numeric pre-release parts
// compare as numbers, so beta.2 < beta.10. Missing or non-numeric parts, leading zeros and empty
// trailing parts fail to parse.
TEST(SemVerTest, OrderAndParsing) {
  auto v = [](const char* s) { return *SemVer::parse(s); };
  EXPECT_EQ(SemVer::compare(v("2.16.11"), v("v2.16.11")), 0);
  EXPECT_EQ(SemVer::compare(v("2.16.9"), v("2.16.11")), -1);
  EXPECT_EQ(SemVer::compare(v("2.16.11-beta"), v("2.16.11")), -1);
  EXPECT_EQ(SemVer::compare(v("2.16.11-beta.2"), v("2.16.11-beta.10")), -1);
  EXPECT_EQ(SemVer::compare(v("3.0.0"), v("2.99.99")), 1);
  for (const char* bad : {"", "2.16", "2.16.x", "02.1.1", "1.2.3-", "1.2.3."})
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
}
