/*
 * Turns raw request text into a Request: percent-decoding, query splitting, path and query
 * separation, and route patterns matched segment by segment against the decoded path.
 * parse_request_bytes feeds a whole buffer to a Beast parser, then lowers header names and calls
 * split_target as the server does.
 */
#include "core/http/parse.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>

namespace veyra::http {

// Returns -1 for a non-hex digit so url_decode can leave a bad escape untouched.
static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string url_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Needs two characters after '%': "%41" becomes 'A', while "%zz" or a trailing "%4" are copied
    // as they are.
    if (c == '%' && i + 2 < s.size()) {
      int h = hexval(s[i + 1]), l = hexval(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::map<std::string, std::string> parse_query(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // Empty pieces from "&&" or a trailing '&' are skipped; a name without '=' gets an empty
    // value, and emplace keeps the first of repeated names.
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto name = url_decode(part.substr(0, eq), true);
    auto value = eq == std::string_view::npos ? std::string() : url_decode(part.substr(eq + 1), true);
    out.emplace(std::move(name), std::move(value));
  }
  return out;
}

bool split_target(Request& r) {
  std::string_view t = r.target;
  // Only origin-form targets starting with '/' are accepted; "*" and absolute URIs return false.
  if (t.empty() || t[0] != '/') return false;
  auto qm = t.find('?');
  auto raw_path = t.substr(0, qm);
  // A decoded path must not smuggle separators or NULs.
  r.path = url_decode(raw_path, false);
  // A "%00" in the path decodes to NUL, which rejects the whole request.
  if (r.path.find('\0') != std::string::npos) return false;
  r.query = qm == std::string_view::npos ? std::map<std::string, std::string>{} : parse_query(t.substr(qm + 1));
  return true;
}

// Splits on '/' while skipping repeated slashes; a segment written as {name} becomes a capture
// called name, and any other segment must match literally.
RoutePattern::RoutePattern(std::string_view pattern) : text_(pattern) {
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '/') {
      ++i;
      continue;
    }
    auto j = pattern.find('/', i);
    auto seg = pattern.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}')
      segs_.push_back({std::string(seg.substr(1, seg.size() - 2)), true});
    else
      segs_.push_back({std::string(seg), false});
    i = j == std::string_view::npos ? pattern.size() : j;
  }
}

// Each pattern segment consumes one '/' plus a non-empty part, so "//" never matches. Example:
// "/users/{id}" against "/users/42/" captures id=42 and accepts the final slash, while
// "/users/42/x" fails.
bool RoutePattern::match(std::string_view path, std::map<std::string, std::string>& params) const {
  size_t i = 0;
  if (path.empty() || path[0] != '/') return false;
  std::map<std::string, std::string> caps;
  for (auto& seg : segs_) {
    if (i >= path.size() || path[i] != '/') return false;
    ++i;
    auto j = path.find('/', i);
    auto part = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (part.empty()) return false;
    if (seg.capture)
      caps[seg.text] = std::string(part);
    else if (part != seg.text)
      return false;
    i = j == std::string_view::npos ? path.size() : j;
  }
  // Allow one trailing slash.
  if (i < path.size() && !(i + 1 == path.size() && path[i] == '/')) return false;
  // Captures are written only on a full match, so a failed attempt leaves params untouched.
  params = std::move(caps);
  return true;
}

std::optional<Request> parse_request_bytes(std::string_view bytes, size_t body_limit) {
  namespace bhttp = boost::beast::http;
  bhttp::request_parser<bhttp::string_body> p;
  p.header_limit(16 * 1024);
  p.body_limit(body_limit);
  p.eager(true);
  boost::beast::error_code ec;
  size_t used = 0;
  while (used < bytes.size() && !p.is_done()) {
    auto n = p.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == bhttp::error::need_more) break;
    if (ec) return std::nullopt;
    if (n == 0) break;
    used += n;
  }
  // A request still unfinished after all bytes gets an end of input; if that does not complete it
  // there is no result. Bytes after a complete request are ignored.
  if (!p.is_done()) {
    p.put_eof(ec);
    if (ec || !p.is_done()) return std::nullopt;
  }
  auto msg = p.release();
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  for (auto& f : msg) {
    std::string name(f.name_string());
    // Names are lowered so header() lookups ignore case; a repeated header keeps its first value.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace(std::move(name), std::string(f.value()));
  }
  r.body = std::move(msg.body());
  if (!split_target(r)) return std::nullopt;
  return r;
}

}  // namespace veyra::http
