#include "core/modules.h"
namespace veyra { void register_agent_routes(App&) {} }
