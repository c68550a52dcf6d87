// Test helper: checks signatures with the desktop host's own verifier, and
// derives key-file keys with libsodium's scrypt for comparison.
//   host_verify verify PUBLIC_KEY_FILE SIGNATURE_FILE PACKAGE
//   host_verify scrypt OPSLIMIT MEMLIMIT SALT_HEX PASSWORD
//   host_verify install ENDPOINT_ORIGIN PUBLIC_KEY_FILE CURRENT_VERSION TARGET INSTALL_PATH
//     runs the host's updater once; prints its statuses and the outcome
#include <sodium.h>
#include <veyra/host/updater.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

static std::string slurp(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 5) {
    auto r = veyra::host::verify_minisign(slurp(argv[2]), slurp(argv[3]), slurp(argv[4]));
    if (!r) {
      std::cout << r.error().message << "\n";
      return 1;
    }
    std::cout << "ok\n";
    return 0;
  }
  if (mode == "scrypt" && argc == 6) {
    if (sodium_init() < 0) return 2;
    unsigned char salt[32];
    if (sodium_hex2bin(salt, sizeof salt, argv[4], std::strlen(argv[4]), nullptr, nullptr, nullptr) != 0) return 2;
    unsigned char out[104];
    const std::string pw = argv[5];
    if (crypto_pwhash_scryptsalsa208sha256(out, sizeof out, pw.data(), pw.size(), salt, std::stoull(argv[2]),
                                           std::stoull(argv[3])) != 0)
      return 2;
    char hex[sizeof out * 2 + 1];
    std::cout << sodium_bin2hex(hex, sizeof hex, out, sizeof out) << "\n";
    return 0;
  }
  if (mode == "install" && argc == 7) {
    veyra::host::UpdaterConfig config;
    config.endpoint_origin = argv[2];
    config.public_key = slurp(argv[3]);
    config.current_version = argv[4];
    config.target = argv[5];
    config.install_path = argv[6];
    veyra::host::Updater updater(config, [](const std::string& status, const std::string& error) {
      std::cout << "status " << status << (error.empty() ? "" : " " + error) << "\n";
    });
    auto r = updater.install_now();
    std::cout << (r ? "installed" : "refused: " + r.error().message) << "\n";
    return r ? 0 : 1;
  }
  std::cerr << "usage: host_verify verify PUB SIG FILE | scrypt OPS MEM SALT_HEX PASSWORD\n";
  return 2;
}
