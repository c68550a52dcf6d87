// Fuzzes request parsing: raw bytes -> HTTP request -> target, query, route captures, JSON body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/http/message.h"
#include "core/http/parse.h"

using namespace veyra::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The patterns are static, so they are built once rather than per input. They cover a
  // two-capture route, a one-capture route and a route with no captures.
  static const RoutePattern patterns[] = {RoutePattern("/admin/agents/{agentId}/grants/{grantId}"),
                                          RoutePattern("/conversations/{id}/messages"), RoutePattern("/health")};
  // The body limit is 64 KiB. Input that does not parse as a request ends the run early.
  auto req = parse_request_bytes(bytes, 64 * 1024);
  if (!req) return 0;
  for (auto& p : patterns) {
    std::map<std::string, std::string> params;
    // Paths longer than seven bytes are matched without their first seven bytes. On a match, the
    // captures are stored on the request and the first capture is fed to id_param; an ApiError
    // from a bad id is an expected outcome.
    if (p.match(req->path.size() > 7 ? std::string_view(req->path).substr(7) : std::string_view(req->path), params)) {
      req->params = params;
      try {
        (void)req->id_param(params.begin()->first);
      } catch (const ApiError&) {
      }
    }
  }
  // json_body and the opt_ helpers report bad input as ApiError. Only other exceptions or crashes
  // count as findings.
  try {
    auto& body = req->json_body();
    (void)opt_string(body, "phone");
    (void)opt_int(body, "userId");
    (void)opt_bool(body, "enabled");
  } catch (const ApiError&) {
  }
  // Whatever query string arrives, paging with default 20 must give a page of at least 1 and a
  // page size from 1 to 200.
  auto pg = paging(*req, 20);
  if (pg.page < 1 || pg.page_size < 1 || pg.page_size > 200) __builtin_trap();
  (void)url_decode(bytes, true);
  return 0;
}
