// The host's command table: page-invoked commands by exact name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "veyra/expected.hpp"

namespace veyra::host {

using Json = nlohmann::ordered_json;

// Delivers a command's answer; callable from any thread, exactly once.
using Reply = std::function<void(Expected<Json>)>;

struct Invocation {
  std::string window_label;  // window whose page invoked the command
};

using CommandHandler = std::function<void(const Json& args, const Invocation& from, Reply reply)>;
using SyncCommandHandler = std::function<Expected<Json>(const Json& args, const Invocation& from)>;

class CommandTable {
 public:
  // Answers later through the reply (may run work on other threads).
  void add(std::string name, CommandHandler handler);
  // Answers on the spot.
  void add_sync(std::string name, SyncCommandHandler handler);

  // Exact, case-sensitive match; an unknown name fails with
  // "command <name> not found".
  void dispatch(const std::string& name, const Json& args, const Invocation& from, Reply reply) const;

  bool contains(std::string_view name) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// Serialises a JSON value for the page; text that is not UTF-8 is replaced.
std::string to_text(const Json& value);

}  // namespace veyra::host
