// veyra-backend: the vendor backend service.
#include <iostream>

#include "core/app.h"
#include "core/crypto.h"
#include "core/modules.h"

#if defined(VEYRA_HAVE_GATEWAY) && __has_include("gateway/register.h")
#include "gateway/register.h"
#define VEYRA_GATEWAY_HOOKS 1
#endif

int main(int argc, char** argv) {
  auto cfg = veyra::Config::parse(argc, argv);
  if (!cfg) {
    std::cerr << cfg.error().message << "\n";
    return 2;
  }
  try {
    veyra::crypto::init();
    veyra::App app(std::move(*cfg));
    veyra::register_core(app);
#ifdef VEYRA_GATEWAY_HOOKS
    veyra::gateway::register_routes(app);
#endif
    app.open_database();
    if (!app.config.positional.empty()) {
#ifdef VEYRA_GATEWAY_HOOKS
      if (auto rc = veyra::gateway::run_subcommand(app, app.config.positional)) return *rc;
#endif
      std::cerr << "unknown subcommand: " << app.config.positional.front() << "\n" << veyra::usage_text();
      return 2;
    }
    std::cout << "[Server] data directory " << app.config.data_dir << std::endl;
    return app.serve();
  } catch (const std::exception& e) {
    std::cerr << "[Server] fatal: " << e.what() << std::endl;
    return 1;
  }
}
