/*
 * Turns a raw upstream byte stream into Server-Sent Events and builds OpenAI-style chunk events
 * for replies the gateway writes itself. SseSplitter keeps unfinished bytes between feed calls and
 * hands back each event once its blank line has arrived. finish returns the remainder at stream
 * end, and sse_data pulls the data lines out of one event.
 */
#include "gateway/sse.h"

#include <chrono>

#include <nlohmann/json.hpp>

namespace veyra::gateway {

// Carriage returns are dropped before splitting, so CRLF streams split on the same blank line.
// Feeding "data: a\n\nda" yields one event and keeps "da" for the next call.
std::vector<std::string> SseSplitter::feed(std::string_view bytes) {
  for (char c : bytes)
    if (c != '\r') buf_.push_back(c);
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = buf_.find("\n\n", start);
    if (pos == std::string::npos) break;
    out.emplace_back(buf_.substr(start, pos + 2 - start));
    start = pos + 2;
  }
  buf_.erase(0, start);
  return out;
}

std::string SseSplitter::finish() {
  std::string rest;
  rest.swap(buf_);
  return rest;
}

// Fields other than data (event, id, comments) are ignored. One space after the colon is removed,
// and several data lines are joined with a newline.
std::string sse_data(std::string_view event) {
  std::string data;
  bool first = true;
  size_t pos = 0;
  while (pos < event.size()) {
    size_t nl = event.find('\n', pos);
    std::string_view line = event.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? event.size() : nl + 1;
    if (line.rfind("data:", 0) == 0) {
      line.remove_prefix(5);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (!first) data.push_back('\n');
      data.append(line);
      first = false;
    }
  }
  return data;
}

std::string sse_content_event(std::string_view model, std::string_view text, const char* finish_reason) {
  nlohmann::json delta = nlohmann::json::object();
  // With empty text the delta stays an empty object, as in a closing chunk that only carries
  // finish_reason.
  if (!text.empty()) delta["content"] = std::string(text);
  nlohmann::json chunk = {
      {"id", "chatcmpl-veyra"},
      {"object", "chat.completion.chunk"},
      {"created", std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count()},
      {"model", std::string(model)},
      {"choices", nlohmann::json::array({{{"index", 0}, {"delta", delta},
                                          {"finish_reason", finish_reason ? nlohmann::json(finish_reason)
                                                                          : nlohmann::json()}}})}};
  // The replace handler turns invalid UTF-8 in the text into a replacement character instead of
  // throwing.
  return "data: " + chunk.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

}  // namespace veyra::gateway
