// Protected secrets for the page: texts sealed with a key the host keeps
// (the desktop keyring when one answers, else a key file only the user can read).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "veyra/expected.hpp"

namespace veyra::host {

// The desktop keyring (Secret Service); implemented by the platform.
class Keyring {
 public:
  virtual ~Keyring() = default;
  // The stored key, none when the keyring has none; an error when no keyring answers.
  virtual Expected<std::optional<std::string>> lookup() = 0;
  virtual Status store(const std::string& key_text) = 0;
};

class SecretKeeper {
 public:
  // key_file: used when it exists already or when no keyring answers; empty
  // when there is no configuration folder (then only the keyring keeps the key).
  SecretKeeper(std::filesystem::path key_file, Keyring* keyring);

  // Base64 of nonce and ciphertext.
  Expected<std::string> seal(const std::string& plain);
  Expected<std::string> open(const std::string& sealed);

  // Where the key came from ("keyring", "file"), once known.
  std::string key_source() const;

 private:
  Expected<std::string> key();
  std::filesystem::path key_file_;
  Keyring* keyring_;
  mutable std::mutex mutex_;
  std::optional<std::string> key_;
  std::string source_;
};

}  // namespace veyra::host
