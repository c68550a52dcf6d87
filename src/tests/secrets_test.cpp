/*
 * Tests SecretKeeper, which seals text with a key and opens it again, keeping that key in a
 * Keyring or, when the keyring fails, in a key file readable only by its owner. FakeKeyring
 * answers lookups and stores from memory and can be switched to fail. TempDir gives each test its
 * own randomly named directory and removes it afterwards. The last test goes through HostServices
 * and its secret_seal command with no key file path, where only the keyring may hold the key.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "veyra/host/secrets.hpp"
#include "veyra/host/services.hpp"

using namespace veyra;
using namespace veyra::host;
namespace fs = std::filesystem;

namespace {

class FakeKeyring : public Keyring {
 public:
  // Counts every call, failing ones included; with answers set it returns whatever store last
  // saved, which is empty before any store.
  Expected<std::optional<std::string>> lookup() override {
    ++lookups;
    if (!answers) return make_error("no keyring");
    return stored;
  }
  Status store(const std::string& key) override {
    if (!answers) return make_error("no keyring");
    stored = key;
    return {};
  }
  // Tests clear this so both lookup and store fail, as when no keyring is available.
  bool answers = true;
  std::optional<std::string> stored;
  int lookups = 0;
};

struct TempDir {
  TempDir() {
    std::random_device rd;
    // Only the path is chosen here, using a random number so parallel or repeated runs do not
    // collide; the directory is created by the keeper when it writes a key file, or by the test
    // itself.
    path = fs::temp_directory_path() / ("veyra-secret-" + std::to_string(rd()));
  }
  // remove_all also returns quietly when the directory was never created, as in tests whose key
  // stays in the keyring.
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

}  // namespace

TEST(SecretKeeperTest, SealsAndOpensWithTheKeyringKey) {
  ASSERT_GE(sodium_init(), 0);
  TempDir dir;
  FakeKeyring keyring;
  SecretKeeper keeper(dir.path / ".secret-key", &keyring);
  auto sealed = keeper.seal("sk-secret-密钥");
  ASSERT_TRUE(sealed.has_value());
  // The sealed text must not contain the readable part of the plain text.
  EXPECT_EQ(sealed->find("sk-secret"), std::string::npos);
  EXPECT_EQ(keeper.key_source(), "keyring");
  EXPECT_TRUE(keyring.stored.has_value());
  // With the keyring accepting the key, no key file may be written.
  EXPECT_FALSE(fs::exists(dir.path / ".secret-key"));
  EXPECT_NE(*keeper.seal("sk-secret-密钥"), *sealed);  // fresh nonce each time

  // A fresh keeper stands for a later run: it can only open the text if it gets the same key back
  // from the keyring.
  SecretKeeper next_run(dir.path / ".secret-key", &keyring);
  auto opened = next_run.open(*sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, "sk-secret-密钥");
}

TEST(SecretKeeperTest, FallsBackToAUserOnlyKeyFile) {
  TempDir dir;
  FakeKeyring keyring;
  keyring.answers = false;
  const fs::path file = dir.path / "com.ondrel.ai" / ".secret-key";
  SecretKeeper keeper(file, &keyring);
  auto sealed = keeper.seal("token");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(keeper.key_source(), "file");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner's read and write bits may be set on the key file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A later run keeps using the file even when a keyring answers then.
  keyring.answers = true;
  SecretKeeper later(file, &keyring);
  EXPECT_EQ(*later.open(*sealed), "token");
  EXPECT_EQ(later.key_source(), "file");
}

TEST(SecretKeeperTest, TamperedOrForeignTextIsRefused) {
  TempDir dir;
  FakeKeyring keyring;
  SecretKeeper keeper(dir.path / ".secret-key", &keyring);
  std::string sealed = *keeper.seal("token");
  // One middle character is swapped for another letter, so the text likely still decodes but must
  // fail authentication.
  sealed[sealed.size() / 2] = sealed[sealed.size() / 2] == 'A' ? 'B' : 'A';
  // Tampered text, text that is not base64 and an empty string must each give an error, not an
  // exception or a result.
  for (const std::string& bad : {sealed, std::string("not base64!"), std::string("")}) {
    auto r = keeper.open(bad);
    EXPECT_FALSE(r.has_value()) << bad;
  }
  TempDir other_dir;
  FakeKeyring other_keyring;
  SecretKeeper other(other_dir.path / ".secret-key", &other_keyring);
  // A keeper with its own directory and keyring makes a different key, so it must refuse text
  // sealed by the first one.
  EXPECT_FALSE(other.open(*keeper.seal("token")).has_value());
}

TEST(SecretKeeperTest, WithoutAConfigurationFolderOnlyTheKeyringKeepsTheKey) {
  // A key file lying in the working directory is never taken for ours.
  TempDir dir;
  fs::create_directories(dir.path);
  std::ofstream(dir.path / ".secret-key") << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
  const fs::path previous = fs::current_path();
  // Moving into the directory means any lookup of the key file by a relative path would find this
  // file.
  fs::current_path(dir.path);
  FakeKeyring keyring;
  CommandTable commands;
  HostServices services(commands, {}, &keyring, UpdaterConfig{}, [] { return nullptr; });
  // Dispatches a command and blocks, for at most 60 seconds, until its reply callback has filled
  // the promise.
  auto call = [&](const std::string& name, const Json& args) {
    std::promise<Expected<Json>> p;
    auto answer = p.get_future();
    commands.dispatch(name, args, Invocation{"main"}, [&p](Expected<Json> r) { p.set_value(std::move(r)); });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return answer.get();
  };

  keyring.answers = false;
  // With the keyring failing, sealing must fail rather than fall back to the file in the working
  // directory.
  EXPECT_FALSE(call("secret_seal", {{"plain", "token"}}).has_value());
  keyring.answers = true;
  auto sealed = call("secret_seal", {{"plain", "token"}});
  // The working directory is restored before any ASSERT can return early, since the directory is
  // removed when the test ends.
  fs::current_path(previous);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(services.secrets().key_source(), "keyring");
  // A keeper with no file path and the same keyring can open the text, so the key must have gone
  // to the keyring.
  EXPECT_EQ(*SecretKeeper({}, &keyring).open(sealed->get<std::string>()), "token");
  // With neither a file path nor a keyring there is nowhere to keep a key, so sealing fails.
  EXPECT_FALSE(SecretKeeper({}, nullptr).seal("token").has_value());
}
