/*
 * Shapes chat message lists before they go upstream: it checks the client's list, pulls text out
 * of message content and rebuilds the list with one merged system message at the front.
 * apply_prompt_strategy and apply_persona build that system text by joining parts with a blank
 * line through join. rebuild then drops every client system message and puts the merged one first.
 * request_text instead walks the whole JSON tree and collects every string except addresses,
 * picture data and structural fields, for the safety rules to read.
 */
#include "gateway/prompt.h"

namespace veyra::gateway {
namespace {

constexpr int kMaxTextDepth = 64;  // bodies never nest deeper (checked when they are read)

// With an empty system_text no system message is added at all, so a request whose prompts are all
// empty goes up with only its non-system messages, in their original order.
json rebuild(const json& messages, const std::string& system_text) {
  json out = json::array();
  if (!system_text.empty()) out.push_back({{"role", "system"}, {"content", system_text}});
  for (const auto& m : messages)
    if (m.value("role", "") != "system") out.push_back(m);
  return out;
}

// Joins the text of every client system message with a blank line and skips those whose content
// yields no text; for example, contents "A", [] and "B" give "A\n\nB".
std::string client_system_text(const json& messages) {
  std::string s;
  for (const auto& m : messages)
    if (m.value("role", "") == "system") {
      std::string t = content_text(m.value("content", json()));
      if (t.empty()) continue;
      if (!s.empty()) s += "\n\n";
      s += t;
    }
  return s;
}

// Empty parts are dropped so no stray blank lines appear: joining "x" into "" gives "x", and then
// "y" gives "x\n\ny".
void join(std::string& into, const std::string& part) {
  if (part.empty()) return;
  if (!into.empty()) into += "\n\n";
  into += part;
}

// key is the object key the value sits under, and array elements inherit their parent's key, so
// every string inside an "image_url" list is skipped too. Strings that start with "data:" are
// skipped whatever their key.
void collect_text(const json& v, const std::string& key, std::string& out, int depth) {
  if (depth > kMaxTextDepth) return;
  if (v.is_string()) {
    if (key == "role" || key == "type" || key == "url" || key == "image_url" || key == "detail") return;
    const auto& s = v.get_ref<const std::string&>();
    if (s.rfind("data:", 0) == 0) return;
    if (!out.empty()) out += '\n';
    out += s;
  } else if (v.is_array()) {
    for (const auto& x : v) collect_text(x, key, out, depth + 1);
  } else if (v.is_object()) {
    for (const auto& [k, x] : v.items()) collect_text(x, k, out, depth + 1);
  }
}

}  // namespace

std::string request_text(const json& messages) {
  std::string out;
  collect_text(messages, "", out, 0);
  return out;
}

// The developer role is accepted as well. Content may be missing, a string, an array or null, and
// a list of more than 1000 entries is refused. On success the same list is returned unchanged.
Result<json> validate_messages(const json& messages) {
  if (!messages.is_array() || messages.empty()) return fail(422, "messages 不能为空");
  if (messages.size() > 1000) return fail(422, "messages 过多");
  for (const auto& m : messages) {
    if (!m.is_object()) return fail(422, "messages 格式不正确");
    auto role = m.find("role");
    if (role == m.end() || !role->is_string()) return fail(422, "messages 格式不正确");
    const std::string r = role->get<std::string>();
    if (r != "system" && r != "user" && r != "assistant" && r != "tool" && r != "developer")
      return fail(422, "messages 中的角色无效");
    auto c = m.find("content");
    if (c != m.end() && !c->is_string() && !c->is_array() && !c->is_null())
      return fail(422, "messages 格式不正确");
  }
  return messages;
}

// Text parts are concatenated without a separator, so parts "ab" and "cd" give "abcd"; non-text
// parts and any other content type give an empty string.
std::string content_text(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string s;
  if (content.is_array())
    for (const auto& p : content)
      if (p.is_object() && p.value("type", "") == "text" && p.contains("text") && p["text"].is_string())
        s += p["text"].get<std::string>();
  return s;
}

// Scans from the end; returns empty when the input is not an array or holds no user message.
std::string last_user_text(const json& messages) {
  if (!messages.is_array()) return {};
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->is_object() && it->value("role", "") == "user") return content_text(it->value("content", json()));
  return {};
}

json apply_prompt_strategy(const json& messages, const std::string& strategy, const std::string& agent_prompt,
                           const std::string& safety_prompt) {
  std::string system;
  // Example: with client system text "A", agent prompt "B" and safety prompt "S", append gives
  // "A\n\nB\n\nS", override gives "B\n\nS" and inherit gives "A\n\nS".
  if (strategy == "override") {
    join(system, agent_prompt);
  } else if (strategy == "inherit") {
    join(system, client_system_text(messages));
  } else {  // "append" and anything unknown
    join(system, client_system_text(messages));
    join(system, agent_prompt);
  }
  join(system, safety_prompt);
  return rebuild(messages, system);
}

json apply_persona(const json& messages, const std::string& persona_prompt) {
  std::string system;
  join(system, persona_prompt);
  join(system, client_system_text(messages));
  return rebuild(messages, system);
}

}  // namespace veyra::gateway
