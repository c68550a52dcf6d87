/*
 * Stores page-invoked commands in a name-keyed map and routes each invocation to its handler,
 * which answers through a Reply; synchronous handlers are wrapped so they answer at once on the
 * calling thread.
 */
#include "veyra/host/commands.hpp"

namespace veyra::host {

void CommandTable::add(std::string name, CommandHandler handler) {
  // A second registration under the same name replaces the first.
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

void CommandTable::add_sync(std::string name, SyncCommandHandler handler) {
  add(std::move(name),
      [h = std::move(handler)](const Json& args, const Invocation& from, Reply reply) { reply(h(args, from)); });
}

void CommandTable::dispatch(const std::string& name, const Json& args, const Invocation& from, Reply reply) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    // Unknown names still get exactly one reply, an error.
    reply(make_error("command " + name + " not found"));
    return;
  }
  it->second(args, from, std::move(reply));
}

bool CommandTable::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace veyra::host
