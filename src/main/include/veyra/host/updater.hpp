// The signed self-updater: asks the update endpoint, downloads the package,
// checks its minisign-format Ed25519 signature against the compiled-in public
// key and atomically replaces the installed executable.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "veyra/host/bridge.hpp"
#include "veyra/host/commands.hpp"

namespace veyra::host {

// The processor architecture as the update endpoint names it.
constexpr const char* build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

struct UpdaterConfig {
  std::string endpoint_origin;  // e.g. http://127.0.0.1:8787
  std::string public_key;       // two-line key file text, or that text in Base64
  std::string current_version;
  std::string target = "linux";
  std::string arch = build_arch();
  std::filesystem::path install_path;  // the installed executable
};

struct UpdateManifest {
  std::string version;
  std::string body;
  std::string date;
  std::string url;
  std::string signature;
};

// Status texts: "PENDING", "DOWNLOADED", "DONE", "UPTODATE", "ERROR".
using UpdateStatusListener = std::function<void(const std::string& status, const std::string& error)>;

class Updater : public UpdateService {
 public:
  Updater(UpdaterConfig config, UpdateStatusListener listener);

  // Both run on a worker thread and answer through done.
  void check(std::function<void(Expected<Json>)> done) override;
  void install(std::function<void(Expected<Json>)> done) override;

  // Blocking forms. check_now answers {shouldUpdate, manifest?}.
  Expected<Json> check_now();
  Status install_now();

  std::string endpoint_url() const;

 private:
  Expected<std::optional<UpdateManifest>> fetch_manifest();  // none: no newer version
  void status(const std::string& s, const std::string& error = {});
  UpdaterConfig config_;
  UpdateStatusListener listener_;
  std::mutex install_mutex_;
};

// Verifies a minisign signature (the signature file text or its Base64)
// of message against the public key (key file text or its Base64).
Status verify_minisign(const std::string& public_key, const std::string& signature, std::string_view message);

// Writes the bytes beside target and renames them over it (mode 0755).
Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace veyra::host
