// Host services beyond the core commands: protected secrets (secret_seal,
// secret_open) and the self-updater.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "veyra/host/bridge.hpp"
#include "veyra/host/commands.hpp"
#include "veyra/host/secrets.hpp"
#include "veyra/host/updater.hpp"

namespace veyra::host {

// Build settings: update endpoint origin and public key.
UpdaterConfig build_updater_config(std::filesystem::path install_path);

class HostServices {
 public:
  using EventsFor = std::function<std::shared_ptr<stream::EventSink>()>;
  // keyring may be null (key file only); config_folder empty when the system
  // names none; events: the main page's events.
  HostServices(CommandTable& commands, std::filesystem::path config_folder, Keyring* keyring,
               UpdaterConfig updater_config, EventsFor events);
  UpdateService* updater() { return &updater_; }
  SecretKeeper& secrets() { return secrets_; }

 private:
  SecretKeeper secrets_;
  Updater updater_;
};

}  // namespace veyra::host
