#include "veyra/host/services.hpp"

namespace veyra::host {

struct HostServices::State {};

HostServices::HostServices(DesktopServices&, CommandTable&) : state_(std::make_unique<State>()) {}
HostServices::~HostServices() = default;
UpdateService* HostServices::updater() { return nullptr; }

}  // namespace veyra::host
