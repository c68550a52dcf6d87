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

// What one executable is built with: its version, the update endpoint's origin and the
// update signature public key. Each executable defines build_settings() in its own small
// translation unit (main/build_settings.cpp), so two versions of the host share every other
// object file.
struct BuildSettings {
  std::string_view version;
  std::string_view update_origin;
  std::string_view update_public_key;
};
const BuildSettings& build_settings();

UpdaterConfig build_updater_config(const BuildSettings& settings, std::filesystem::path install_path);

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
