// veyra-backend: the vendor backend service.
#include <signal.h>
#include <sys/resource.h>

#include <iostream>

#include "core/app.h"
#include "core/crypto.h"
#include "core/modules.h"

#ifdef VEYRA_HAVE_GATEWAY
#include "gateway/register.h"
#define VEYRA_GATEWAY_HOOKS 1
#endif

// Writes to a closed pipe or socket report an error instead of ending the process, and the
// process may hold as many descriptors as the system allows (the server caps connections).
static void prepare_process() {
  ::signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

int main(int argc, char** argv) {
  auto cfg = veyra::Config::parse(argc, argv);
  if (!cfg) {
    std::cerr << cfg.error().message << "\n";
    return 2;
  }
  prepare_process();
#ifdef VEYRA_GATEWAY_HOOKS
  // Worker commands run before anything else starts (no database, no server).
  if (auto rc = veyra::gateway::run_worker_command(*cfg)) return *rc;
#endif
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
