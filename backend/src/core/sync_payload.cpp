/*
 * Turns a sync push body into a Push: the nesting depth is checked, the JSON is parsed without
 * exceptions, and then conversations, configs and deleted ids are walked. Malformed JSON gives a
 * 400 Failure and any wrong shape a 422. Ids and container types are strict, while the field
 * readers turn missing or odd values into empty strings or zero.
 */
#include "core/sync_payload.h"

#include <nlohmann/json.hpp>

#include "core/http/message.h"

namespace veyra::sync {

using json = nlohmann::json;

namespace {

// Ids must be non-empty and at most 128 bytes long.
constexpr size_t kMaxId = 128;
const char* kBadShape = "同步数据格式错误";

Failure invalid(std::string m = kBadShape) { return Failure{422, 42200, std::move(m)}; }

bool good_id(const json& v) {
  if (!v.is_string()) return false;
  auto& s = v.get_ref<const std::string&>();
  return !s.empty() && s.size() <= kMaxId;
}

std::string text_of(const json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  // [{"text":"a"},{"type":"x","text":"b"}] yields "ab"; parts without string text add nothing.
  if (v.is_array()) {  // content parts: the text of each part
    std::string out;
    for (auto& p : v)
      if (p.is_object() && p.contains("text") && p["text"].is_string()) out += p["text"].get<std::string>();
    return out;
  }
  // Other values are kept as compact JSON, with invalid UTF-8 replaced rather than thrown on.
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string str_field(const json& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  // A number is kept as its JSON text, so 5 becomes "5"; booleans, arrays and objects become
  // empty.
  if (it->is_number()) return it->dump();
  return {};
}

int64_t int_field(const json& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    // Floats within ±9e15 are truncated, e.g. 1.7e12 becomes 1700000000000; anything else reads as
    // 0.
    if (d > -9e15 && d < 9e15) return static_cast<int64_t>(d);
  }
  return 0;
}

}  // namespace

Result<Push> parse_push(std::string_view body) {
  // Checked on the raw text before parsing.
  if (!http::json_depth_within(body)) return Failure{422, 42200, "JSON 嵌套层级过深"};
  auto j = json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return Failure{400, 40000, "请求格式错误"};
  if (!j.is_object()) return invalid();
  Push p;
  p.last_sync_time = int_field(j, "lastSyncTime");
  if (auto it = j.find("conversations"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return invalid();
    for (auto& c : *it) {
      if (!c.is_object() || !good_id(c.value("id", json()))) return invalid();
      Conversation conv;
      conv.id = c["id"].get<std::string>();
      conv.topic = str_field(c, "topic");
      conv.memory_prompt = str_field(c, "memoryPrompt");
      conv.last_update = int_field(c, "lastUpdate");
      // A missing or non-object maskConfig is stored as "{}".
      auto mask = c.value("maskConfig", json::object());
      if (!mask.is_object()) mask = json::object();
      conv.mask_config = mask.dump(-1, ' ', false, json::error_handler_t::replace);
      if (auto m = c.find("messages"); m != c.end() && !m->is_null()) {
        if (!m->is_array()) return invalid();
        for (auto& msg : *m) {
          if (!msg.is_object() || !good_id(msg.value("id", json()))) return invalid();
          Message out;
          out.id = msg["id"].get<std::string>();
          out.role = str_field(msg, "role");
          out.content = text_of(msg.value("content", json()));
          out.model = str_field(msg, "model");
          out.date = str_field(msg, "date");
          conv.messages.push_back(std::move(out));
        }
      }
      // Optional; a device lists its removals oldest first, so the newest are the last ones.
      if (auto d = c.find("deletedMessageIds"); d != c.end() && !d->is_null()) {
        if (!d->is_array()) return invalid();
        for (auto& id : *d) {
          if (!good_id(id)) return invalid();
        }
        // All ids are validated first, then only the newest kMaxRemovedMessages are kept: five ids
        // against a limit of three skip two and keep the last three.
        size_t skip = d->size() > kMaxRemovedMessages ? d->size() - kMaxRemovedMessages : 0;
        for (size_t i = skip; i < d->size(); ++i) conv.deleted_message_ids.push_back((*d)[i].get<std::string>());
      }
      p.conversations.push_back(std::move(conv));
    }
  }
  if (auto it = j.find("configs"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return invalid();
    for (auto& [k, v] : it->items()) {
      if (k.empty() || k.size() > kMaxId) return invalid();
      // Null values are dropped; others are stored as their JSON text.
      if (v.is_null()) continue;
      p.configs[k] = v.dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  if (auto it = j.find("deletedConversationIds"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return invalid();
    for (auto& d : *it) {
      if (!good_id(d)) return invalid();
      p.deleted_ids.push_back(d.get<std::string>());
    }
  }
  return p;
}

}  // namespace veyra::sync
