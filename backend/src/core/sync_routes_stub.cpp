#include "core/modules.h"
namespace veyra { void register_sync_routes(App&) {} }
