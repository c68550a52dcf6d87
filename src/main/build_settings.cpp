// The build settings of one executable, from the header its CMake target generates.
#include "veyra/host/services.hpp"
#include "veyra_build_config.hpp"

namespace veyra::host {

const BuildSettings& build_settings() {
  static const BuildSettings settings{kBuildVersion, kBuildUpdateOrigin, kBuildUpdatePublicKey};
  return settings;
}

}  // namespace veyra::host
