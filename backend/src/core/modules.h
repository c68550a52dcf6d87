// Registration of the core modules' routes and migrations.
#pragma once
#include <vector>

#include "core/app.h"

namespace veyra {

void register_health_routes(App& app);
void register_account_routes(App& app);
void register_profile_routes(App& app);
void register_sync_routes(App& app);
void register_agent_routes(App& app);
void register_admin_routes(App& app);
void register_relay_routes(App& app);   // core/relay.cpp
void register_update_routes(App& app);  // core/updates.cpp

// All of the above.
void register_core(App& app);

}  // namespace veyra
