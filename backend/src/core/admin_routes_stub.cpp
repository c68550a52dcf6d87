#include "core/modules.h"
namespace veyra { void register_admin_routes(App&) {} }
