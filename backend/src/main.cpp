// veyra-backend: the vendor backend service.
#include <signal.h>
#include <sys/resource.h>

#include <charconv>
#include <iostream>
#include <stdexcept>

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

// --password-memory-kib / VEYRA_PASSWORD_MEMORY_KIB and --password-ops / VEYRA_PASSWORD_OPS
// set the argon2id cost of new password hashes (default 19 MiB, 2 passes).
static veyra::crypto::PasswordCost password_cost(const veyra::Config& cfg) {
  auto number = [&](const char* flag, const char* env, auto& out) {
    auto v = cfg.option(flag, env);
    if (!v) return;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
    if (ec != std::errc{} || end != v->data() + v->size())
      throw std::runtime_error(std::string("--") + flag + ": not a number: " + *v);
  };
  veyra::crypto::PasswordCost cost;
  number("password-memory-kib", "VEYRA_PASSWORD_MEMORY_KIB", cost.memory_kib);
  number("password-ops", "VEYRA_PASSWORD_OPS", cost.ops);
  return cost;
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
    veyra::crypto::init(password_cost(*cfg));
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
