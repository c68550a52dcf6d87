// stream_fetch: HTTP requests made by the host for the page, with the
// response body forwarded piece by piece as "stream-response" events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "veyra/expected.hpp"

namespace veyra::stream {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kEventName = "stream-response";

// Receives the events of one request, in order; called on a network thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // payload_json: the serialised event payload.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // One body piece of a request; a sink may carry the bytes more compactly
  // as long as the page receives the same payload.
  virtual Status emit_chunk(uint32_t request_id, std::string_view bytes);
};

using FetchReply = std::function<void(Expected<Json>)>;

struct FetchLimits {
  long max_redirects = 3;
  long connect_timeout_s = 30;
  long total_timeout_s = 1200;
};

// Observes every body piece as it is read (benchmarks); called on a network
// thread before the piece is emitted.
using ReadObserver = std::function<void(uint32_t request_id, size_t bytes)>;

class StreamFetcher {
 public:
  explicit StreamFetcher(unsigned workers = 2, FetchLimits limits = {});
  ~StreamFetcher();
  StreamFetcher(const StreamFetcher&) = delete;
  StreamFetcher& operator=(const StreamFetcher&) = delete;

  // args {method, url, headers, body}. The reply carries {request_id, status,
  // status_text, headers} once the response head arrived (or 599 when the
  // request could not be sent), or an error text for invalid arguments.
  // Never blocks on the network.
  void fetch(const Json& args, std::shared_ptr<EventSink> sink, FetchReply reply);

  void set_read_observer(ReadObserver observer) { observer_ = std::move(observer); }

 private:
  struct Worker;
  std::atomic<uint32_t> next_id_{0};
  std::atomic<unsigned> next_worker_{0};
  FetchLimits limits_;
  ReadObserver observer_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// Validation helpers (exposed for tests).
bool is_header_name(std::string_view name);
bool is_header_value(std::string_view value);
bool is_method_token(std::string_view method);

// {"request_id":N,"chunk":[..]} and {"request_id":N,"status":0}
std::string chunk_payload(uint32_t request_id, std::string_view bytes);
std::string end_payload(uint32_t request_id);

}  // namespace veyra::stream
