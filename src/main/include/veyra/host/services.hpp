// Host services beyond the core commands: protected secrets and the updater.
#pragma once

#include <memory>

#include "veyra/host/bridge.hpp"
#include "veyra/host/commands.hpp"
#include "veyra/host/desktop.hpp"

namespace veyra::host {

class HostServices {
 public:
  HostServices(DesktopServices& desktop, CommandTable& commands);
  ~HostServices();
  UpdateService* updater();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veyra::host
