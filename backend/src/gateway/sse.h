// Incremental Server-Sent-Events splitter and OpenAI-style chunk helpers.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace veyra::gateway {

// Feeds raw bytes; yields complete events (the raw text of each event including its
// terminating blank line, normalised to "\n" line ends) as soon as they are complete.
class SseSplitter {
 public:
  std::vector<std::string> feed(std::string_view bytes);
  // What is left when the stream ends (an event without its closing blank line).
  std::string finish();

 private:
  std::string buf_;
};

// The joined "data:" lines of one raw event ("" when it has none).
std::string sse_data(std::string_view event);

// One OpenAI-style chunk event carrying content text, and the closing "[DONE]" event.
std::string sse_content_event(std::string_view model, std::string_view text,
                              const char* finish_reason = nullptr);
inline constexpr std::string_view kSseDone = "data: [DONE]\n\n";

}  // namespace veyra::gateway
