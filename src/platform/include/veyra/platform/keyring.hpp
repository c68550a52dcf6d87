// The desktop keyring through the Secret Service (libsecret).
#pragma once

#include "veyra/host/secrets.hpp"

namespace veyra::platform {

class SecretServiceKeyring : public host::Keyring {
 public:
  // Gives up on a keyring that does not answer within the time limit.
  explicit SecretServiceKeyring(int timeout_ms = 5000) : timeout_ms_(timeout_ms) {}
  Expected<std::optional<std::string>> lookup() override;
  Status store(const std::string& key_text) override;

 private:
  int timeout_ms_;
};

}  // namespace veyra::platform
