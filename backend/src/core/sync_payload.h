// The sync push payload, checked and normalised (no I/O; also fed to the fuzzer).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace veyra::sync {

struct Message {
  std::string id, role, content, model, date;
};
// How many ids of removed messages a conversation carries and the server remembers: the newest.
constexpr size_t kMaxRemovedMessages = 2000;

struct Conversation {
  std::string id, topic, mask_config /* JSON text */, memory_prompt;
  int64_t last_update = 0;
  std::vector<Message> messages;
  std::vector<std::string> deleted_message_ids;  // removed on the device, oldest first
};
struct Push {
  std::vector<Conversation> conversations;
  std::map<std::string, std::string> configs;  // key -> JSON text
  int64_t last_sync_time = 0;
  std::vector<std::string> deleted_ids;
};

// Parses a push body. Errors: 400 for a body that is not JSON, 422 for a wrong shape.
Result<Push> parse_push(std::string_view body);

}  // namespace veyra::sync
