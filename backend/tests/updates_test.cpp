// The update server over real HTTP: the host updater's endpoint (204 or the release entry),
// the version manifest and the package files of a releases folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/server_process.h"

using namespace veyra::test;
namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders. Binary mode keeps the text byte for byte, and an existing
// file is overwritten.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A release folder as the signing tool leaves it: packages, their signatures, release.json.
void publish(const fs::path& folder, const std::string& version, const json& platforms, const json& extra = json::object()) {
  json entry = {{"version", version}, {"notes", "notes of " + version}, {"pub_date", "2026-12-15T08:00:00Z"},
                {"platforms", json::object()}};
  // Each package's content is "package <target> <version>", which the download tests compare
  // against. The .minisig file is written next to it.
  for (auto& [target, file] : platforms.items()) {
    write_file(folder / file.get<std::string>(), "package " + target + " " + version);
    write_file(folder / (file.get<std::string>() + ".minisig"), "signature");
    // The URL ends in the file name, and the server serves files under /releases by that name.
    entry["platforms"][target] = {{"url", "http://dl.example/releases/" + file.get<std::string>()},
                                  {"signature", "c2lnbmF0dXJl"}};
  }
  // `extra` is merged at the top level, replacing keys of the same name.
  entry.update(extra);
  write_file(folder / "release.json", entry.dump(2));
}

class Updates : public ::testing::Test {
 protected:
  // One folder and one server are shared by every test in the suite. They are created here and
  // deleted in TearDownTestSuite, with the server deleted before the folder it reads.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const auto& root = dir_->path();
    publish(root / "2.16.12", "2.16.12", {{"linux-x86_64", "veyra-2.16.12"}, {"windows-x86_64", "Veyra_2.16.12_x64_en-US.msi"}},
            {{"windows", {{"installerUrl", "http://dl.example/releases/Veyra_2.16.12_x64_en-US.msi"},
                          {"portableUrl", "http://dl.example/releases/Veyra_2.16.12_portable.exe"}}},
             {"android", {{"url", "http://dl.example/releases/Veyra%202.16.12.apk"}}}});
    write_file(root / "2.16.12" / "Veyra_2.16.12_portable.exe", "portable");
    // The file name contains a space, and the entry names it with %20.
    write_file(root / "2.16.12" / "Veyra 2.16.12.apk", "apk");
    // Lies in a release folder but is named by no entry, so it must not be served.
    write_file(root / "2.16.12" / "not-listed.bin", "secret");
    publish(root / "2.16.13-beta.1", "2.16.13-beta.1", {{"windows-x86_64", "Veyra_2.16.13-beta.1_x64_en-US.msi"}});
    publish(root / "2.16.2", "2.16.2", {{"linux-x86_64", "veyra-2.16.2"}});
    // Invalid JSON and an entry without a version. The server still starts, and the other answers
    // stay as expected.
    write_file(root / "broken" / "release.json", "{\"version\": 3");
    write_file(root / "no-version" / "release.json", R"({"platforms": {}})");
    // Lies at the root, outside every release folder.
    write_file(root / "outside.txt", "outside the release folders");
    srv_ = new ServerProcess(ServerOptions{.args = {"--releases", root.string()}});
    srv_->start();
  }
  static void TearDownTestSuite() {
    delete srv_;
    delete dir_;
  }
  static HttpClient client() { return srv_->client(); }
  static inline TempDir* dir_ = nullptr;
  static inline ServerProcess* srv_ = nullptr;
};

struct Check {
  std::string path;  // target/arch/current_version
  int status;
  std::string offered;  // version answered with 200
};

class UpdateCheck : public Updates, public ::testing::WithParamInterface<Check> {};

TEST_P(UpdateCheck, AnswersTheNewestReleaseForThePlatformOnlyWhenItIsNewer) {
  auto c = client();
  const auto& p = GetParam();
  auto r = c.get("/corvel-update/" + p.path);
  ASSERT_EQ(r.status, p.status) << p.path << ": " << r.body;
  // 204 carries an empty body.
  if (p.status == 204) {
    EXPECT_EQ(r.body, "");
  } else if (p.status == 200) {
    EXPECT_EQ(r.json_body["version"], p.offered);
    EXPECT_EQ(r.json_body["notes"], "notes of " + p.offered);
    EXPECT_EQ(r.header("cache-control"), "no-store");
  }
}

// Traced: 2.16.100 is newer than 2.16.12, so 204. The "v" prefix is accepted. "latest" and a
// two-part version are refused with 400.
INSTANTIATE_TEST_SUITE_P(
    Versions, UpdateCheck,
    ::testing::Values(
        Check{"linux/x86_64/2.16.11", 200, "2.16.12"},
        Check{"linux/x86_64/v2.16.11", 200, "2.16.12"},
        // numeric order, not text order: 2.16.9 < 2.16.12 although "9" > "1"
        Check{"linux/x86_64/2.16.9", 200, "2.16.12"},
        Check{"linux/x86_64/2.16.12", 204, ""},
        Check{"linux/x86_64/2.16.100", 204, ""},
        Check{"linux/x86_64/3.0.0", 204, ""},
        // a pre-release is older than its release
        Check{"linux/x86_64/2.16.12-rc.1", 200, "2.16.12"},
        // the newest release for windows is a pre-release: offered to older versions only
        Check{"windows/x86_64/2.16.12", 200, "2.16.13-beta.1"},
        Check{"windows/x86_64/2.16.13-beta.1", 204, ""},
        Check{"windows/x86_64/2.16.13-alpha", 200, "2.16.13-beta.1"},
        Check{"windows/x86_64/2.16.13", 204, ""},
        // a platform without a package gets no update
        Check{"darwin/aarch64/1.0.0", 204, ""},
        Check{"linux/x86_64/latest", 400, ""},
        Check{"linux/x86_64/2.16", 400, ""}));

// Counts pre-releases too: 2.16.13-beta.1 is above 2.16.12.
TEST_F(Updates, ManifestIsTheNewestReleaseEntry) {
  auto c = client();
  auto r = c.get("/app-version.json");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json_body["version"], "2.16.13-beta.1");
  EXPECT_EQ(r.header("cache-control"), "no-store");
}

TEST_F(Updates, ServesOnlyTheFilesAReleaseEntryLists) {
  auto c = client();
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/releases/veyra-2.16.12", 200, "package linux-x86_64 2.16.12"},
      {"/releases/veyra-2.16.2", 200, "package linux-x86_64 2.16.2"},
      {"/releases/Veyra_2.16.12_portable.exe", 200, "portable"},
      {"/releases/Veyra%202.16.12.apk", 200, "apk"},
      {"/releases/not-listed.bin", 404, ""},
      {"/releases/release.json", 404, ""},
      {"/releases/veyra-2.16.12.minisig", 404, ""},
      {"/releases/..%2Foutside.txt", 404, ""},
      {"/releases/%2E%2E", 404, ""},
      {"/releases/outside.txt", 404, ""},
  };
  // A body is compared only for 200. Signatures, release.json and encoded ".." paths all answer
  // 404.
  for (auto& k : cases) {
    auto r = c.get(k.path);
    EXPECT_EQ(r.status, k.status) << k.path;
    if (k.status == 200) EXPECT_EQ(r.body, k.body) << k.path;
  }
}

// Without a releases folder the update check answers 204 rather than an error, and the manifest
// and the files answer 404.
TEST(UpdatesWithoutReleases, NothingIsOfferedWithoutAReleasesFolder) {
  ServerProcess srv;
  srv.start();
  auto c = srv.client();
  EXPECT_EQ(c.get("/corvel-update/linux/x86_64/2.16.11").status, 204);
  EXPECT_EQ(c.get("/app-version.json").status, 404);
  EXPECT_EQ(c.get("/releases/veyra-2.16.12").status, 404);
}

TEST(UpdatesFromEnvironment, TheReleasesFolderMayComeFromTheEnvironment) {
  TempDir dir;
  // release.json is written at the folder's root, not in a version subfolder, and it is still
  // found.
  publish(dir.path(), "2.16.12", {{"linux-x86_64", "veyra"}});
  ServerProcess srv(ServerOptions{.env = {{"VEYRA_RELEASES", dir.path().string()}}});
  srv.start();
  auto c = srv.client();
  auto r = c.get("/corvel-update/linux/x86_64/2.16.11");
  ASSERT_EQ(r.status, 200) << r.body;
  // The URL is returned as it is written in the entry.
  EXPECT_EQ(r.json_body["platforms"]["linux-x86_64"]["url"], "http://dl.example/releases/veyra");
  EXPECT_EQ(c.get("/releases/veyra").body, "package linux-x86_64 2.16.12");
}

}  // namespace
