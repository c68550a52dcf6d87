// The page bridge: the injected HostBridge script, the router for messages
// posted by it, and the ordered event queue towards the page.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "veyra/host/commands.hpp"
#include "veyra/host/desktop.hpp"
#include "veyra/stream/stream_fetch.hpp"

namespace veyra::host {

inline constexpr std::string_view kMessageHandlerName = "veyra";
inline constexpr std::string_view kUpdaterEvent = "veyra://updater-status";

// The script injected at document start into the app's own origin.
// token: per-run secret that every message must carry; origin: the only
// origin in which the bridge defines itself.
std::string bridge_script(std::string_view token, std::string_view origin);
// Fixed body of the event dispatcher call; the batch texts are its only arguments.
inline constexpr std::string_view kDispatchCall =
    "return window.__VEYRA_DISPATCH__ && __VEYRA_DISPATCH__(batch, data);";

// A random per-run token (hex).
std::string make_bridge_token();

// "scheme://host[:port]" of an absolute URL; empty when there is none.
std::string origin_of(std::string_view url);

// Queues events from any thread and hands them to the UI thread in order.
// One batch is with the page at a time; what arrives meanwhile is merged into
// the next one, which carries about kBatchBodyBytes of body bytes at the most
// (an entry is never split). A batch is two texts, each written once into a
// reused buffer: `events`, a JSON array of [name, payload] entries, where a
// body piece is [name, {"request_id":N}, 1, length] and its bytes are the
// next `length` characters of `data`, the Base64 of the pieces in order.
// The page's dispatcher turns each piece into a Uint8Array `chunk` of the
// payload before any listener sees it.
class EventQueue : public stream::EventSink, public std::enable_shared_from_this<EventQueue> {
 public:
  static constexpr size_t kBatchBodyBytes = 64 * 1024;
  struct BatchText {
    std::string events = "[";
    std::string data;
  };
  // Hands a batch to the page; done() runs on the UI thread once the page has
  // dispatched it (or could not). The batch stays valid while it is held.
  using Batch = std::shared_ptr<const BatchText>;
  using Deliver = std::function<void(Batch batch, std::function<void()> done)>;
  EventQueue(DesktopServices& desktop, Deliver deliver);
  Status emit(std::string_view event, std::string payload_json) override;
  Status emit_chunk(uint32_t request_id, std::string_view bytes) override;
  // Stops delivering (window gone).
  void close();

 private:
  // A batch being filled; full once its weight reaches kBatchBodyBytes.
  struct Block {
    std::shared_ptr<BatchText> text;  // events: "[" then the entries, comma-separated
    size_t weight = 0;                // body bytes (or text bytes of other events)
  };
  // Appends one entry through write(text) under the lock.
  template <class Write>
  Status append(size_t weight, Write write);
  void drain();
  DesktopServices& desktop_;
  Deliver deliver_;
  std::mutex mutex_;
  std::deque<Block> blocks_;
  std::vector<std::shared_ptr<BatchText>> spare_;  // delivered buffers, reused once the page let go of them
  bool scheduled_ = false;
  bool in_flight_ = false;
  bool closed_ = false;
};

// Paths the user picked in a save dialog during this run.
class WriteGuard {
 public:
  void allow(const std::string& path);
  bool allowed(const std::string& path) const;

 private:
  static std::string normal(const std::string& path);
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

// Targets that shell.open may open (mail, telephone, http and https).
bool open_target_allowed(const std::string& target);

// Update checks and installs, driven by the page.
class UpdateService {
 public:
  virtual ~UpdateService() = default;
  virtual void check(std::function<void(Expected<Json>)> done) = 0;
  virtual void install(std::function<void(Expected<Json>)> done) = 0;
};

class BridgeRouter {
 public:
  using ReplyText = std::function<void(std::string)>;  // {"ok":..} or {"err":".."}

  BridgeRouter(std::string token, const CommandTable& commands, DesktopServices& desktop, WriteGuard& guard);
  void set_updater(UpdateService* updater) { updater_ = updater; }

  // A message posted by the page: {t, op, args}. Messages without the run's
  // token are refused. reply may be called on any thread.
  void handle(std::string_view message, const Invocation& from, ReplyText reply);

 private:
  std::string token_;
  const CommandTable& commands_;
  DesktopServices& desktop_;
  WriteGuard& guard_;
  UpdateService* updater_ = nullptr;
};

std::string reply_ok(const Json& value);
std::string reply_err(std::string_view message);

}  // namespace veyra::host
