/*
 * Tests the host updater end to end against a loopback HTTP server. The fixture writes a
 * placeholder executable holding "old" into a fresh temp folder, UpdateServer answers with a JSON
 * manifest or the package, and TestKey builds minisign key and signature files with libsodium.
 * Each test builds an Updater through make(), which records every status and error callback, then
 * calls check_now or install_now and checks the result, the bytes at the install path and the
 * recorded statuses. The handler reads manifest and status at each request, so changing them
 * between calls affects only the next request.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include "support/test_http_server.hpp"
#include "veyra/host/updater.hpp"
#include "veyra/text.hpp"

using namespace veyra;
using namespace veyra::host;
using veyra::testing::HttpConnection;
using veyra::testing::HttpRequest;
using veyra::testing::TestHttpServer;
namespace fs = std::filesystem;

namespace {

// A minisign key pair made for the test.
struct TestKey {
  // crypto_sign_keypair fills pk and sk; id is eight random bytes written into both the key file
  // and each signature, which lets a verifier tell which key a signature claims.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::string id;
  TestKey() {
    crypto_sign_keypair(pk, sk);
    id.resize(8);
    randombytes_buf(id.data(), 8);
  }
  std::string public_file() const {
    // The key line is Base64 of the two-byte tag "Ed", the 8-byte id and the raw public key, under
    // one comment line.
    return "untrusted comment: minisign public key\n" +
           base64_encode("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
  }
  // Prehashed ("ED") signature file, in the Base64 form an update server sends.
  std::string sign(std::string_view message, bool prehash = true) const {
    // With prehash the detached signature covers the 64-byte crypto_generichash of the message and
    // the tag is "ED"; without it the signature covers the message itself and the tag is "Ed".
    unsigned char sig[64], hash[64];
    if (prehash) {
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         nullptr, 0);
      crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    }
    const std::string comment = "timestamp:1700000000\tfile:veyra";
    const std::string sig_text(reinterpret_cast<char*>(sig), 64);
    const std::string trusted = sig_text + comment;
    unsigned char global[64];
    // The global signature covers the 64 signature bytes followed by the trusted comment text and
    // becomes the file's last line, so changing the comment breaks verification.
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(trusted.data()), trusted.size(), sk);
    const std::string file = "untrusted comment: signature from minisign secret key\n" +
                             base64_encode((prehash ? "ED" : "Ed") + id + sig_text) + "\ntrusted comment: " + comment +
                             "\n" + base64_encode(std::string(reinterpret_cast<char*>(global), 64)) + "\n";
    // The whole four-line file is Base64-encoded again, giving the form placed in the manifest's
    // signature field.
    return base64_encode(file);
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing file yields an empty string, so comparisons against "old" fail instead of throwing.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Requests for /download/veyra get the package; every other path gets status and manifest and is
// remembered in seen_path so tests can check the check URL. A 204 reply sends an empty body.
struct UpdateServer {
  std::mutex mutex;
  int status = 200;
  std::string manifest;
  std::string package = "#!/bin/sh\necho new veyra\n";
  std::string seen_path;
  TestHttpServer server{[this](const HttpRequest& r, HttpConnection& c) {
    std::lock_guard lock(mutex);
    if (r.path() == "/download/veyra") return void(c.respond(200, package));
    seen_path = r.path();
    c.respond(status, status == 204 ? "" : manifest, "Content-Type: application/json\r\n");
  }};
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    std::random_device rd;
    // A random folder name keeps parallel runs apart; the executable starts as "old" so any test
    // can tell whether an install replaced it.
    dir_ = fs::temp_directory_path() / ("veyra-upd-" + std::to_string(rd()));
    fs::create_directories(dir_);
    exe_ = dir_ / "veyra";
    std::ofstream(exe_) << "old";
  }
  void TearDown() override { fs::remove_all(dir_); }

  Updater make(const std::string& public_key) {
    UpdaterConfig c;
    c.endpoint_origin = server_.server.origin();
    c.public_key = public_key;
    c.current_version = "2.16.11";
    c.install_path = exe_;
    // Every status is recorded in order; an error is recorded only when non-empty, so errors_ may
    // be shorter than statuses_.
    return Updater(c, [this](const std::string& s, const std::string& e) {
      statuses_.push_back(s);
      if (!e.empty()) errors_.push_back(e);
    });
  }
  void serve(const std::string& version, const std::string& signature) {
    // The platform key is "linux-" plus build_arch(), and its url points back at this server's
    // download route.
    server_.manifest = Json{{"version", version},
                            {"notes", "修复若干问题"},
                            {"pub_date", "2026-01-02T03:04:05Z"},
                            {"platforms",
                             {{"linux-" + std::string(build_arch()),
                               {{"url", server_.server.url("/download/veyra")}, {"signature", signature}}}}}}
                           .dump();
  }

  TestKey key_;
  UpdateServer server_;
  fs::path dir_, exe_;
  std::vector<std::string> statuses_, errors_;
};

}  // namespace

TEST_F(UpdaterTest, GoodPackageInstallsAtomically) {
  serve("2.16.12", key_.sign(server_.package));
  // This test passes the key file Base64-encoded while the others pass it as plain text, so both
  // accepted forms are covered.
  Updater u = make(base64_encode(key_.public_file()));  // the Base64 key-file form
  auto check = u.check_now();
  ASSERT_TRUE(check.has_value()) << check.error().message;
  EXPECT_EQ((*check)["shouldUpdate"], true);
  EXPECT_EQ((*check)["manifest"],
            Json({{"version", "2.16.12"}, {"body", "修复若干问题"}, {"date", "2026-01-02T03:04:05Z"}}));
  // The check URL carries the OS, the build architecture and the current version, e.g.
  // ".../linux/<arch>/2.16.11".
  EXPECT_EQ(server_.seen_path, "/api/v1/corvel-update/linux/" + std::string(build_arch()) + "/2.16.11");
  auto s = u.install_now();
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(slurp(exe_), server_.package);
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(statuses_, (std::vector<std::string>{"PENDING", "DOWNLOADED", "DONE"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temp file left
}

TEST_F(UpdaterTest, RefusedPackagesNeverInstall) {
  TestKey other;
  struct Case {
    const char* name;
    std::string version, signature;
    const char* error;
  };
  std::string tampered = server_.package;
  // Changing one byte changes the hash, so the untouched signature no longer matches.
  tampered[0] = 'X';
  TestKey same_id_other_key;
  // A fresh key pair given key_'s id passes the id check, so rejection has to come from the
  // signature itself.
  same_id_other_key.id = key_.id;
  const Case cases[] = {
      {"bad signature", "2.16.12", key_.sign(tampered), "does not match"},
      {"forged key, same id", "2.16.12", same_id_other_key.sign(server_.package), "does not match"},
      {"another key id", "2.16.12", other.sign(server_.package), "another key"},
      {"not a signature", "2.16.12", "bm90IGEgc2lnbmF0dXJl", "not valid"},
  };
  for (const auto& c : cases) {
    serve(c.version, c.signature);
    statuses_.clear();
    errors_.clear();
    // Each case rebuilds the Updater and clears the recorded callbacks first, so statuses_.back()
    // belongs to this case alone.
    Updater u = make(key_.public_file());
    auto s = u.install_now();
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_NE(s.error().message.find(c.error), std::string::npos) << c.name << ": " << s.error().message;
    EXPECT_EQ(slurp(exe_), "old") << c.name;
    EXPECT_EQ(statuses_.back(), "ERROR") << c.name;
  }
}

TEST_F(UpdaterTest, OlderOrSameVersionIsNotAnUpdate) {
  // For the two versions that are not newer, the check must carry no manifest, report only
  // UPTODATE, and install_now must refuse and leave the file as "old".
  for (const char* version : {"2.16.10", "2.16.11", "2.16.12-beta" /* still newer */}) {
    serve(version, key_.sign(server_.package));
    statuses_.clear();
    Updater u = make(key_.public_file());
    auto check = u.check_now();
    ASSERT_TRUE(check.has_value());
    const bool newer = std::string(version) == "2.16.12-beta";
    EXPECT_EQ((*check)["shouldUpdate"], newer) << version;
    if (newer) continue;
    EXPECT_FALSE(check->contains("manifest"));
    EXPECT_EQ(statuses_, std::vector<std::string>{"UPTODATE"});
    EXPECT_FALSE(u.install_now().has_value());
    EXPECT_EQ(slurp(exe_), "old");
  }
  // A 204 reply with no body also counts as no update.
  server_.status = 204;
  Updater u = make(key_.public_file());
  EXPECT_EQ((*u.check_now())["shouldUpdate"], false);
}

TEST_F(UpdaterTest, WithoutAKeyEveryCheckReportsError) {
  serve("2.16.12", key_.sign(server_.package));
  // An empty key makes check_now fail with a single ERROR status, and install_now refuses too.
  Updater u = make("");
  auto check = u.check_now();
  ASSERT_FALSE(check.has_value());
  EXPECT_NE(check.error().message.find("no update public key"), std::string::npos);
  EXPECT_EQ(statuses_, std::vector<std::string>{"ERROR"});
  EXPECT_FALSE(u.install_now().has_value());
  EXPECT_EQ(slurp(exe_), "old");
}

TEST(MinisignTest, LegacyUnhashedSignaturesVerify) {
  ASSERT_GE(sodium_init(), 0);
  TestKey key;
  // sign(..., false) produces the unhashed form; changing one letter of the payload must make the
  // same signature fail.
  EXPECT_TRUE(verify_minisign(key.public_file(), key.sign("payload", false), "payload").has_value());
  EXPECT_FALSE(verify_minisign(key.public_file(), key.sign("payload", false), "payloaD").has_value());
}
