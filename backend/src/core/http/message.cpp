/*
 * Implements request accessors, the {code, message, data} envelope and OpenAI-style error bodies,
 * ready-made ApiError values, typed readers of JSON body fields and query paging. Accessors answer
 * absent entries with empty values, while id_param and the field readers throw ApiError, which the
 * router turns into replies. JSON text passes a cheap nesting scan before nlohmann parses it.
 */
#include "core/http/message.h"

#include <charconv>

namespace veyra::http {

std::string Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// Empty values count as absent, so "?page=" behaves like no page parameter at all.
std::optional<std::string> Request::q(const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::string Request::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// A missing capture reads as "", which from_chars rejects. Only text that is wholly digits of a
// value above zero passes: "42" gives 42, while "-3", "0" and "4x" give 404.
int64_t Request::id_param(const std::string& name) const {
  auto s = param(name);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v <= 0) throw err::not_found();
  return v;
}

// One pass that counts open brackets outside strings without validating the JSON; a backslash
// inside a string skips the next character so an escaped quote does not end it. Example: "[[1]]"
// with max_depth 1 fails at the second '['.
bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

json parse_json(std::string_view text, int max_depth) {
  // The scan runs first so deeply nested text never reaches the recursive parser.
  if (!json_depth_within(text, max_depth)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

// The result is cached in the mutable parsed_; a failed parse caches nothing and throws again on
// the next call.
const json& Request::json_body() const {
  if (!parsed_) {
    if (body.empty()) {
      parsed_ = json::object();
    } else {
      if (!json_depth_within(body)) throw err::invalid("JSON 嵌套层级过深");
      auto j = json::parse(body, nullptr, false);
      if (j.is_discarded()) throw err::bad_request();
      parsed_ = std::move(j);
    }
  }
  return *parsed_;
}

std::string envelope(int code, std::string_view message, const json& data) {
  json j = {{"code", code}, {"message", message}, {"data", data}};
  // error_handler_t::replace writes U+FFFD for invalid UTF-8 where the default handler would throw
  // during the dump.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply ok(json data, std::string message) {
  Reply r;
  r.body = envelope(0, message, data);
  return r;
}

Reply fail(unsigned status, int code, std::string message) {
  Reply r;
  r.status = status;
  r.body = envelope(code, message, nullptr);
  return r;
}

Reply fail(const ApiError& e) { return fail(e.status, e.code, e.what()); }

// For example 400 and 422 give invalid_request_error, and 502 gives server_error.
static std::string openai_type(unsigned status) {
  switch (status) {
    case 401: return "authentication_error";
    case 403: return "permission_error";
    case 404: return "not_found_error";
    case 429: return "rate_limit_error";
    default: return status >= 500 ? "server_error" : "invalid_request_error";
  }
}

Reply openai_fail(unsigned status, std::string_view message, std::string type, std::string code) {
  Reply r;
  r.status = status;
  json e = {{"message", message}, {"type", type.empty() ? openai_type(status) : std::move(type)}};
  e["code"] = code.empty() ? json(nullptr) : json(std::move(code));
  r.body = json{{"error", std::move(e)}}.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

Reply fail(const ApiError& e, ErrorShape shape) {
  // The numeric API code travels as a string in this shape, e.g. 40400 becomes "40400".
  if (shape == ErrorShape::openai) return openai_fail(e.status, e.what(), "", std::to_string(e.code));
  return fail(e);
}

namespace err {
// Codes are the status times 100 plus an index; expired differs from unauthorized only by its code
// 40101.
ApiError bad_request(std::string m) { return {400, 40000, std::move(m)}; }
ApiError unauthorized(std::string m) { return {401, 40100, std::move(m)}; }
ApiError expired(std::string m) { return {401, 40101, std::move(m)}; }
ApiError forbidden(std::string m) { return {403, 40300, std::move(m)}; }
ApiError not_found(std::string m) { return {404, 40400, std::move(m)}; }
ApiError conflict(std::string m) { return {409, 40900, std::move(m)}; }
ApiError too_large(std::string m) { return {413, 41300, std::move(m)}; }
ApiError invalid(std::string m) { return {422, 42200, std::move(m)}; }
ApiError too_many(std::string m) { return {429, 42900, std::move(m)}; }
ApiError unavailable(std::string m) { return {503, 50300, std::move(m)}; }
ApiError internal(std::string m) { return {500, 50000, std::move(m)}; }
}  // namespace err

// A body that is not an object is a 400; missing and null fields both give nullopt.
std::optional<std::string> opt_string(const json& body, const char* key) {
  if (!body.is_object()) throw err::bad_request();
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw err::invalid(std::string("字段格式不正确: ") + key);
  return it->get<std::string>();
}

std::string req_string(const json& body, const char* key, const std::string& missing_msg) {
  auto v = opt_string(body, key);
  if (!v || v->empty()) throw err::invalid(missing_msg);
  return *v;
}

// Floats within ±9e15 are truncated toward zero (3.9 gives 3) and strings must hold only a decimal
// integer ("12" gives 12, "12a" is 422); larger floats fall through to the 422.
std::optional<int64_t> opt_int(const json& body, const char* key) {
  if (!body.is_object()) throw err::bad_request();
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (d >= -9e15 && d <= 9e15) return static_cast<int64_t>(d);
  }
  if (it->is_string()) {
    auto s = it->get<std::string>();
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return v;
  }
  throw err::invalid(std::string("字段格式不正确: ") + key);
}

// Integers count as booleans (0 is false, any other value true); strings such as "true" are 422.
std::optional<bool> opt_bool(const json& body, const char* key) {
  if (!body.is_object()) throw err::bad_request();
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<int64_t>() != 0;
  throw err::invalid(std::string("字段格式不正确: ") + key);
}

// Absent or not wholly numeric text yields the default; negative numbers parse and are left to the
// caller's clamp.
static int64_t to_int(const std::optional<std::string>& s, int64_t dflt) {
  if (!s) return dflt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  if (ec != std::errc() || p != s->data() + s->size()) return dflt;
  return v;
}

// Values are clamped after parsing: page=0 and page=abc both become 1, and pageSize=500 with
// max_size 200 becomes 200.
Paging paging(const Request& r, int64_t default_size, int64_t max_size) {
  Paging p;
  p.page = std::max<int64_t>(1, std::min<int64_t>(to_int(r.q("page"), 1), 1000000));
  p.page_size = std::max<int64_t>(1, std::min<int64_t>(to_int(r.q("pageSize"), default_size), max_size));
  return p;
}

json page_json(json items, int64_t total, const Paging& p) {
  return {{"items", std::move(items)}, {"total", total}, {"page", p.page}, {"pageSize", p.page_size}};
}

}  // namespace veyra::http
