// veyra: the desktop host. Opens the main window on the embedded web
// application and answers the page's bridge.
#include <sodium.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "veyra/host/assets.hpp"
#include "veyra/host/bridge.hpp"
#include "veyra/host/config.hpp"
#include "veyra/host/host_commands.hpp"
#include "veyra/host/semver.hpp"
#include "veyra/host/services.hpp"
#include "veyra/log.hpp"
#include "veyra/platform/gtk_host.hpp"
#include "veyra/platform/keyring.hpp"
#include "veyra/stream/stream_fetch.hpp"
#include "veyra/window_state/component.hpp"

// The process environment, passed unchanged to the relaunched instance.
extern char** environ;

namespace {

using namespace veyra;

// Logs the reason and gives the exit status 1 for main to return.
int fatal(const std::string& message) {
  log_line("Host", "fatal: " + message);
  return 1;
}

// Accepts only non-empty text of letters, digits and : / . - [ ], since this origin goes into the
// bridge script's string literal and becomes the window's allowed origin.
bool plain_origin(const std::string& origin) {
  if (origin.empty()) return false;
  for (char c : origin)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '/' || c == '.' || c == '-' || c == '[' ||
          c == ']'))
      return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Line-buffers stdout so each stdout line is written out as soon as it ends.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (sodium_init() < 0) return fatal("cannot initialise the crypto library");

  // Identity and configuration are compiled in.
  const host::BuildSettings& build = host::build_settings();
  // A version that does not parse as a semantic version stops start-up before any window exists.
  if (!host::SemVer::parse(build.version)) return fatal("invalid version");
  // Empty when /proc/self/exe cannot be read; an empty path turns off relaunching at the end.
  const std::string exe_path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
  }();

  std::string start_url = std::string(host::kAppOrigin) + "/" + std::string(host::kIdentity.start_page);
  std::string origin(host::kAppOrigin);
  bool developer = false;
  if (const char* dev = std::getenv("VEYRA_DEV_URL"); dev && *dev) {
    start_url = dev;
    origin = host::origin_of(start_url);
    developer = true;
    if (!plain_origin(origin) || !(origin.starts_with("http://") || origin.starts_with("https://")))
      return fatal("VEYRA_DEV_URL must be an http or https URL");
    log_line("Host", "development URL " + start_url);
  }

  // Test switch for end-to-end tests in the real window; never set in a normal run.
  const char* automation_switch = std::getenv("VEYRA_AUTOMATION");
  // Only the exact value 1 turns automation on.
  const bool automation = automation_switch && std::string_view(automation_switch) == "1";

  auto platform = platform::GtkHost::create(argc, argv);
  if (!platform) return fatal(platform.error().message);
  platform::GtkHost& desktop = **platform;

  // Saved window state is loaded before the main window opens with it.
  window_state::WindowStateComponent window_state(window_state::config_folder(host::kIdentity.identifier), desktop);
  window_state.load();

  stream::StreamFetcher fetcher(2);
  // Diagnostics for the bridge benchmark: when each body piece was read.
  std::FILE* trace = nullptr;
  if (const char* path = std::getenv("VEYRA_TRACE_READS"); path && *path) {
    trace = std::fopen(path, "w");
    if (trace) {
      fetcher.set_read_observer([trace](uint32_t id, size_t bytes) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // Each line holds the request id, the bytes read, and wall-clock milliseconds since the
        // epoch.
        std::fprintf(trace, "%u %zu %.3f\n", id, bytes, ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
      });
    }
  }
  host::CommandTable commands;
  host::register_runtime_info(commands);
  host::register_window_state_commands(commands, window_state, desktop);
  commands.add("stream_fetch", [&](const host::Json& args, const host::Invocation& from, host::Reply reply) {
    auto sink = desktop.events_for(from.window_label);
    // Body events go to the invoking window's sink; a closed window gets an error reply instead of
    // a fetch.
    if (!sink) return reply(make_error("the window " + from.window_label + " is closed"));
    fetcher.fetch(args, std::move(sink), std::move(reply));
  });
  const auto config_folder = window_state::config_folder(host::kIdentity.identifier);
  platform::SecretServiceKeyring keyring;
  // Without a configuration folder the path stays empty, leaving the keyring as the only key
  // keeper.
  host::HostServices services(commands, config_folder.value_or(std::filesystem::path()), &keyring,
                              host::build_updater_config(build, exe_path),
                              [&desktop] { return desktop.events_for(std::string(host::kMainWindow.label)); });

  host::WriteGuard guard;
  // The same per-run token goes to the router, which refuses messages without it, and into the
  // injected script, which sends it with every call.
  const std::string token = host::make_bridge_token();
  host::BridgeRouter router(token, commands, desktop, guard);
  router.set_updater(services.updater());

  const host::AssetTable assets = host::embedded_assets();
  platform::MainWindowSetup setup;
  setup.start_url = start_url;
  setup.allowed_origin = origin;
  setup.bridge_script = host::bridge_script(token, origin);
  setup.assets = &assets;
  setup.developer_tools = developer;
  setup.automation = automation;
  setup.version = std::string(build.version);
  setup.on_message = [&router](std::string_view message, const host::Invocation& from,
                               host::BridgeRouter::ReplyText reply) { router.handle(message, from, std::move(reply)); };
  if (auto s = desktop.open_main_window(setup, window_state); !s) return fatal(s.error().message);
  log_line("Host", "started " + std::string(host::kIdentity.product_name) + " " + std::string(build.version));

  // Blocks until the UI loop ends.
  desktop.run();
  log_line("Host", "stopped");
  if (trace) std::fflush(trace);  // requests may still be running; the file closes at exit

  // After the loop ends, a requested relaunch starts the same executable with the same arguments
  // and environment; a spawn failure is only logged and the exit status stays 0.
  if (desktop.relaunch_requested() && !exe_path.empty()) {
    pid_t pid;
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    if (posix_spawn(&pid, exe_path.c_str(), nullptr, nullptr, args.data(), environ) != 0)
      log_line("Host", "relaunch failed");
  }
  return 0;
}
