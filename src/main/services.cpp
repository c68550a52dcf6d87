/*
 * Connects host commands to the secret keeper and the updater. HostServices owns both, registers
 * the secret_seal and secret_open commands, and forwards each updater status change as an event to
 * the page.
 */
#include "veyra/host/services.hpp"

#include <thread>

#include "veyra/host/config.hpp"

namespace veyra::host {

UpdaterConfig build_updater_config(const BuildSettings& settings, std::filesystem::path install_path) {
  UpdaterConfig c;
  c.endpoint_origin = settings.update_origin;
  c.public_key = settings.update_public_key;
  c.current_version = settings.version;
  c.install_path = std::move(install_path);
  return c;
}

namespace {

// Runs a secret operation off the UI thread (the keyring may take a while).
void secret_command(CommandTable& table, const std::string& name, const char* arg,
                    std::function<Expected<std::string>(const std::string&)> op) {
  // The argument is checked on the calling thread, so a malformed request is answered before any
  // thread starts.
  table.add(name, [name, arg, op](const Json& args, const Invocation&, Reply reply) {
    if (!args.is_object() || !args.contains(arg) || !args[arg].is_string())
      return reply(make_error("invalid args `" + std::string(arg) + "` for command `" + name + "`: command " + name +
                              " missing required key " + arg));
    // The operation and the reply both run on the new thread; the op lambdas registered below
    // capture this, so HostServices has to outlive any command still running.
    std::thread([op, text = args[arg].get<std::string>(), reply = std::move(reply)] {
      auto r = op(text);
      if (!r) return reply(r.error());
      reply(Json(*r));
    }).detach();
  });
}

}  // namespace

// An empty config folder gives SecretKeeper an empty key file path, which puts it in keyring-only
// mode.
HostServices::HostServices(CommandTable& commands, std::filesystem::path config_folder, Keyring* keyring,
                           UpdaterConfig updater_config, EventsFor events)
    : secrets_(config_folder.empty() ? std::filesystem::path() : config_folder / ".secret-key", keyring),
      updater_(std::move(updater_config), [events](const std::string& status, const std::string& error) {
        auto sink = events();
        // Status changes that arrive while no event sink exists are dropped.
        if (!sink) return;
        Json payload;
        payload["status"] = status;
        if (!error.empty()) payload["error"] = error;
        (void)sink->emit(kUpdaterEvent, to_text(payload));
      }) {
  secret_command(commands, "secret_seal", "plain", [this](const std::string& t) { return secrets_.seal(t); });
  secret_command(commands, "secret_open", "sealed", [this](const std::string& t) { return secrets_.open(t); });
}

}  // namespace veyra::host
