/*
 * Implements the host side of the page-to-native bridge. BridgeRouter::handle parses each JSON
 * message and refuses it unless its t field equals the session token. It then dispatches by op to
 * the command table, desktop dialogs, file writes, shell open, notifications, the updater or
 * relaunch, answering through the reply callback with an ok or err object. A path chosen in a save
 * dialog is recorded in WriteGuard, and file writes are accepted only for recorded paths.
 * EventQueue batches outgoing events into blocks and hands one batch at a time to the deliver
 * callback on the UI thread.
 */
#include "veyra/host/bridge.hpp"

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "veyra/host/config.hpp"
#include "veyra/log.hpp"
#include "veyra/text.hpp"

namespace veyra::host {

// Draws 24 random bytes from libsodium and renders them as 48 lowercase hex characters, the high
// nibble of each byte first.
std::string make_bridge_token() {
  unsigned char raw[24];
  randombytes_buf(raw, sizeof raw);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string origin_of(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  const size_t end = url.find_first_of("/?#", colon + 3);
  std::string origin = ascii_lower(url.substr(0, end == std::string_view::npos ? url.size() : end));
  return origin;
}

std::string reply_ok(const Json& value) {
  Json r;
  r["ok"] = value;
  return to_text(r);
}

std::string reply_err(std::string_view message) {
  Json r;
  r["err"] = std::string(message);
  return to_text(r);
}

// ---- events ----

EventQueue::EventQueue(DesktopServices& desktop, Deliver deliver) : desktop_(desktop), deliver_(std::move(deliver)) {}

// Runs write under the lock into the last block, opening a new block when there is none or the
// last one's weight has reached kBatchBodyBytes. A spare BatchText is reused only when spare_
// holds its sole reference, meaning the deliverer has released it, and it is reset to an opening
// bracket. Only the first append after a drain posts a new drain.
template <class Write>
Status EventQueue::append(size_t weight, Write write) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return make_error("the window is closed");
    if (blocks_.empty() || blocks_.back().weight >= kBatchBodyBytes) {
      std::shared_ptr<BatchText> text;
      for (auto& b : spare_)
        if (b.use_count() == 1) {
          text = std::move(b);
          std::swap(b, spare_.back());
          spare_.pop_back();
          text->events.assign(1, '[');
          text->data.clear();
          break;
        }
      blocks_.push_back({text ? std::move(text) : std::make_shared<BatchText>(), 0});
    }
    Block& block = blocks_.back();
    // A size above 1 means an event already follows the opening bracket, so a separating comma is
    // needed.
    if (block.text->events.size() > 1) block.text->events += ',';
    write(*block.text);
    block.weight += weight;
    if (!scheduled_ && !in_flight_) schedule = scheduled_ = true;
  }
  // Posting happens after unlocking. The lambda holds a shared_ptr, so the queue outlives the
  // posted task.
  if (schedule) desktop_.post_to_ui([self = shared_from_this()] { self->drain(); });
  return {};
}

Status EventQueue::emit(std::string_view event, std::string payload_json) {
  // The name is JSON-encoded, so quotes and escapes in it stay valid inside the array.
  const std::string name = to_text(Json(std::string(event)));
  return append(name.size() + payload_json.size(), [&](BatchText& out) {
    out.events += '[';
    out.events += name;
    out.events += ',';
    out.events += payload_json;
    out.events += ']';
  });
}

// Chunk bytes go Base64-encoded into the batch's separate data buffer, and the entry records the
// length of the text just appended. The weight counts the raw bytes, not the encoded size.
Status EventQueue::emit_chunk(uint32_t request_id, std::string_view bytes) {
  return append(bytes.size(), [&](BatchText& out) {
    const size_t at = out.data.size();
    base64_append(out.data, bytes);
    out.events += "[\"";
    out.events += stream::kEventName;
    out.events += "\",{\"request_id\":";
    out.events += std::to_string(request_id);
    out.events += "},1,";
    out.events += std::to_string(out.data.size() - at);
    out.events += ']';
  });
}

// UI thread.
void EventQueue::drain() {
  std::shared_ptr<BatchText> batch;
  {
    std::lock_guard lock(mutex_);
    // Clearing scheduled_ first lets any later append post a fresh drain.
    scheduled_ = false;
    if (closed_ || in_flight_ || blocks_.empty()) return;
    batch = std::move(blocks_.front().text);
    blocks_.pop_front();
    batch->events += ']';
    in_flight_ = true;
    if (spare_.size() < 4) spare_.push_back(batch);
  }
  deliver_(std::move(batch), [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      self->in_flight_ = false;
    }
    self->drain();
  });
}

// Pending blocks are dropped. Later appends fail, and a queued or completing drain returns without
// delivering.
void EventQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  blocks_.clear();
}

// ---- file writes ----

std::string WriteGuard::normal(const std::string& path) {
  // The normalisation is lexical only: "/a/./b/../c" becomes "/a/c" and symlinks are not resolved.
  return std::filesystem::path(path).lexically_normal().string();
}

void WriteGuard::allow(const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.insert(normal(path));
}

bool WriteGuard::allowed(const std::string& path) const {
  // Relative paths are refused before any normalisation.
  if (path.empty() || path[0] != '/') return false;
  std::lock_guard lock(mutex_);
  return paths_.contains(normal(path));
}

bool open_target_allowed(const std::string& target) {
  // The pattern is compiled once. regex_search accepts a match anywhere in the target unless the
  // pattern anchors itself.
  static const std::regex pattern(std::string(kOpenPattern), std::regex::ECMAScript);
  return std::regex_search(target, pattern);
}

// ---- router ----

BridgeRouter::BridgeRouter(std::string token, const CommandTable& commands, DesktopServices& desktop, WriteGuard& guard)
    : token_(std::move(token)), commands_(commands), desktop_(desktop), guard_(guard) {}

namespace {

// Missing keys, non-objects and non-string values all read as an empty string.
std::string text_field(const Json& j, const char* key) {
  if (j.is_object() && j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
  return {};
}

// Writes on a detached thread so the router returns at once. The file is truncated first, and
// reply is called from that thread with ok null or an error naming the path.
void write_later(std::string path, std::string bytes, BridgeRouter::ReplyText reply) {
  std::thread([path = std::move(path), bytes = std::move(bytes), reply = std::move(reply)] {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
      reply(reply_err("failed to write " + path));
      return;
    }
    reply(reply_ok(nullptr));
  }).detach();
}

}  // namespace

void BridgeRouter::handle(std::string_view message, const Invocation& from, ReplyText reply) {
  // Parses without exceptions. Malformed JSON becomes a discarded value and is refused the same
  // way as a wrong token.
  Json msg = Json::parse(message, nullptr, false);
  if (msg.is_discarded() || !msg.is_object() || text_field(msg, "t") != token_) {
    log_line("Bridge", "refused a message without the bridge token");
    reply(reply_err("not allowed"));
    return;
  }
  const std::string op = text_field(msg, "op");
  // args defaults to an empty object, so the field reads below return empty strings.
  const Json args = msg.contains("args") ? msg["args"] : Json::object();

  if (op == "invoke") {
    const std::string cmd = text_field(args, "cmd");
    commands_.dispatch(cmd, args.contains("args") ? args["args"] : Json::object(), from,
                       [reply](Expected<Json> r) { reply(r ? reply_ok(*r) : reply_err(r.error().message)); });
  } else if (op == "dialog.save") {
    SaveDialogOptions o;
    o.default_path = text_field(args, "defaultPath");
    if (args.contains("filters") && args["filters"].is_array()) {
      for (const Json& f : args["filters"]) {
        FileFilter filter{text_field(f, "name"), {}};
        if (f.contains("extensions") && f["extensions"].is_array())
          for (const Json& e : f["extensions"])
            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        o.filters.push_back(std::move(filter));
      }
    }
    // The callback captures this, so the router must outlive the dialog. A cancelled dialog
    // answers ok null and allows nothing. A chosen path is added to the guard before the page
    // learns of it.
    desktop_.save_dialog(o, [this, reply](std::optional<std::string> path) {
      if (!path) return reply(reply_ok(nullptr));
      guard_.allow(*path);
      reply(reply_ok(*path));
    });
  } else if (op == "dialog.confirm") {
    ConfirmOptions o{text_field(args, "message"), text_field(args, "title"), text_field(args, "type"),
                     text_field(args, "okLabel"), text_field(args, "cancelLabel")};
    desktop_.confirm_dialog(o, [reply](bool yes) { reply(reply_ok(yes)); });
  } else if (op == "fs.writeTextFile" || op == "fs.writeBinaryFile") {
    const std::string path = text_field(args, "path");
    if (!guard_.allowed(path)) {
      log_line("Bridge", "refused a write outside the paths chosen in a save dialog");
      return reply(reply_err("path not allowed: " + path));
    }
    std::string bytes = text_field(args, "contents");
    if (op == "fs.writeBinaryFile") {
      std::string raw;
      // Binary contents arrive as Base64 text; text contents are written as given.
      if (!base64_decode(bytes, raw)) return reply(reply_err("invalid file contents"));
      bytes = std::move(raw);
    }
    write_later(path, std::move(bytes), std::move(reply));
  } else if (op == "shell.open") {
    const std::string target = text_field(args, "url");
    if (!open_target_allowed(target)) return reply(reply_err("Not allowed to open path " + target));
    auto s = desktop_.open_external(target);
    reply(s ? reply_ok(nullptr) : reply_err(s.error().message));
  } else if (op == "notification.isPermissionGranted") {
    reply(reply_ok(true));
  } else if (op == "notification.requestPermission") {
    reply(reply_ok("granted"));
  } else if (op == "notification.sendNotification") {
    NotificationRequest n{text_field(args, "title"), text_field(args, "body"), text_field(args, "icon"),
                          text_field(args, "sound")};
    auto s = desktop_.notify(n);
    // A failed notification is only logged, and the page still gets ok.
    if (!s) log_line("Notification", s.error().message);
    reply(reply_ok(nullptr));
  } else if (op == "updater.check" || op == "updater.install") {
    if (!updater_) return reply(reply_err("the updater is not available"));
    auto done = [reply](Expected<Json> r) { reply(r ? reply_ok(*r) : reply_err(r.error().message)); };
    if (op == "updater.check")
      updater_->check(done);
    else
      updater_->install(done);
  } else if (op == "process.relaunch") {
    // The reply is sent before relaunching so the page receives its answer first.
    reply(reply_ok(nullptr));
    desktop_.relaunch();
  } else {
    reply(reply_err("unknown bridge operation " + op));
  }
}

}  // namespace veyra::host
