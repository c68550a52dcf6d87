// Requests, replies and the {code, message, data} envelope. No I/O here.
#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "data/types.h"

namespace veyra {

using json = nlohmann::json;

namespace http {

struct Request {
  std::string method;                         // "GET", "POST", ...
  std::string target;                         // raw request target
  std::string path;                           // decoded path without the query, e.g. "/api/v1/health"
  std::map<std::string, std::string> query;   // decoded query parameters (first occurrence wins)
  std::map<std::string, std::string> headers; // lower-case names
  std::map<std::string, std::string> params;  // route captures, e.g. {"id": "42"}
  std::string body;
  std::string remote_ip;

  std::string header(const std::string& lower_name) const;
  std::optional<std::string> q(const std::string& name) const;   // non-empty query value
  std::string param(const std::string& name) const;
  // Route capture as a positive integer id; throws ApiError 404 when it is not one.
  int64_t id_param(const std::string& name) const;
  // Parsed JSON body; throws ApiError 400 when it is not JSON and 422 when it nests deeper
  // than kMaxJsonDepth. An empty body reads as {}.
  const json& json_body() const;

 private:
  mutable std::optional<json> parsed_;
};

// Bodies and upstream answers never nest deeper than this (copying or printing a value
// recurses once per level).
inline constexpr int kMaxJsonDepth = 64;
// True when no array or object in `text` nests deeper than `max_depth` (strings skipped).
bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth);
// Parses outside JSON: a discarded value when it is unreadable or nests too deep.
json parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// Errors a handler throws; the router turns them into an envelope with this status.
struct ApiError : std::runtime_error {
  unsigned status;
  int code;
  ApiError(unsigned status, int code, std::string message)
      : std::runtime_error(std::move(message)), status(status), code(code) {}
};

// The one conversion of a pure helper's Failure into the thrown error.
inline ApiError api_error(const Failure& f) { return ApiError(static_cast<unsigned>(f.status), f.code, f.message); }

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  bool taken_over = false;  // the handler wrote the response itself (see ResponseStream)
};

// How a route answers its errors: the {code, message, data} envelope, or the
// {"error": {message, type, code}} shape of OpenAI-compatible clients.
enum class ErrorShape { envelope, openai };

// {code: 0, message, data}
Reply ok(json data = nullptr, std::string message = "ok");
// {code, message, data: null} with an HTTP status
Reply fail(unsigned status, int code, std::string message);
Reply fail(const ApiError& e);
// {"error": {"message", "type", "code"}} with an HTTP status; the type follows the status.
Reply openai_fail(unsigned status, std::string_view message, std::string type = "", std::string code = "");
Reply fail(const ApiError& e, ErrorShape shape);
std::string envelope(int code, std::string_view message, const json& data);

// Ready-made errors (status, code = status*100 + n, short Chinese text).
namespace err {
ApiError bad_request(std::string msg = "请求格式错误");                 // 400
ApiError unauthorized(std::string msg = "请先登录");                     // 401, code 40100
ApiError expired(std::string msg = "登录已过期，请重新登录");             // 401, code 40101
ApiError forbidden(std::string msg = "没有权限执行此操作");               // 403
ApiError not_found(std::string msg = "记录不存在");                      // 404
ApiError conflict(std::string msg = "记录已存在");                       // 409
ApiError too_large(std::string msg = "请求内容过大");                    // 413
ApiError invalid(std::string msg = "参数不正确");                        // 422
ApiError too_many(std::string msg = "操作过于频繁，请稍后再试");          // 429
ApiError unavailable(std::string msg = "服务暂不可用，请稍后再试");        // 503
ApiError internal(std::string msg = "服务器内部错误");                   // 500
}  // namespace err

// Reads a JSON field with a type check; a present field of the wrong type is 422.
std::optional<std::string> opt_string(const json& body, const char* key);
std::string req_string(const json& body, const char* key, const std::string& missing_msg);
std::optional<int64_t> opt_int(const json& body, const char* key);
std::optional<bool> opt_bool(const json& body, const char* key);

// Paging from ?page&pageSize: page >= 1, 1 <= pageSize <= max_size.
struct Paging {
  int64_t page = 1;
  int64_t page_size = 20;
  int64_t offset() const { return (page - 1) * page_size; }
};
Paging paging(const Request& r, int64_t default_size, int64_t max_size = 200);
// The window of a list a page asks for.
inline data::Slice slice(const Paging& p) { return {p.page_size, p.offset()}; }
json page_json(json items, int64_t total, const Paging& p);

}  // namespace http
}  // namespace veyra
