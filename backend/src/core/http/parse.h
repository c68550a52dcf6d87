// Request-line and route helpers without I/O (shared by the server and the fuzz targets).
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/message.h"

namespace veyra::http {

// Percent-decoding; '+' becomes a space when `plus_is_space`. Invalid escapes stay as they are.
std::string url_decode(std::string_view s, bool plus_is_space);
// Splits "a=1&b=x%20y" into decoded pairs (first occurrence of a name wins).
std::map<std::string, std::string> parse_query(std::string_view q);
// Fills path and query of `r` from `r.target`; false when the target is not an origin-form path.
bool split_target(Request& r);

// A route pattern such as "/admin/agents/{id}/grants/{grantId}".
class RoutePattern {
 public:
  explicit RoutePattern(std::string_view pattern);
  // Matches a decoded path, filling captures. Segments must be non-empty.
  bool match(std::string_view path, std::map<std::string, std::string>& params) const;
  const std::string& text() const { return text_; }

 private:
  struct Seg {
    std::string text;
    bool capture;
  };
  std::string text_;
  std::vector<Seg> segs_;
};

// Parses one complete HTTP/1.1 request from bytes (used by the fuzz target; the server
// parses incrementally with the same rules). Nothing when the bytes are not one valid request.
std::optional<Request> parse_request_bytes(std::string_view bytes, size_t body_limit);

}  // namespace veyra::http
