// Shapes the messages sent upstream: agent prompt strategies and persona prompts.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/result.h"

namespace veyra::gateway {

using nlohmann::json;

// Checks a client's message list: a non-empty list of {role, content} objects with roles
// system, user, assistant or tool. Content may be text or a list of parts.
Result<json> validate_messages(const json& messages);

// The text of a message's content (text parts joined).
std::string content_text(const json& content);
// The text of the last user message.
std::string last_user_text(const json& messages);
// Every text the client wrote into the messages, whatever the role or part type (what the
// safety rules read), one per line; picture addresses and data are left out.
std::string request_text(const json& messages);

// One leading system message followed by the non-system messages:
//   "override": the agent's prompt replaces the client's system messages;
//   "append":   the client's system text, then the agent's prompt;
//   "inherit":  the client's system text only.
// The platform's safety prompt closes the system text in every strategy.
json apply_prompt_strategy(const json& messages, const std::string& strategy, const std::string& agent_prompt,
                           const std::string& safety_prompt);

// The persona's prompt in front of the client's own system text.
json apply_persona(const json& messages, const std::string& persona_prompt);

}  // namespace veyra::gateway
