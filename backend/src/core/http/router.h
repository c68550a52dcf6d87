// Routes: method + pattern under the API prefix -> coroutine handler.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/auth_user.h"
#include "core/http/message.h"
#include "core/http/parse.h"

namespace veyra {
class App;
}

namespace veyra::http {

namespace asio = boost::asio;
class ResponseStream;

// What a handler gets: the app, the request and, when it wants to write the response
// itself (an event stream), the connection's ResponseStream.
class Ctx {
 public:
  Ctx(App& app, Request& req, ResponseStream& stream) : app(app), req(req), stream_(stream) {}
  App& app;
  Request& req;
  ResponseStream& stream() { return stream_; }
  std::optional<auth::User> user_cache;  // filled by auth::require_user

 private:
  ResponseStream& stream_;
};

using Handler = std::function<asio::awaitable<Reply>(Ctx&)>;
// Runs on the request's headers before its body is read (and before "100 Continue"); throws
// an ApiError to refuse the request, e.g. `auth::signed_in`. What it learns stays in the Ctx.
using Guard = std::function<asio::awaitable<void>(Ctx&)>;

struct RouteOptions {
  size_t body_limit = 0;  // 0: the configured default (1 MiB)
  bool absolute = false;  // the pattern is a full path, not relative to "/api/v1"
  Guard guard;            // checked from the headers before the body is read
  ErrorShape errors = ErrorShape::envelope;
};

struct Route {
  std::string method;
  RoutePattern pattern;
  Handler handler;
  RouteOptions options;
};

class Router {
 public:
  // Pattern relative to the API prefix, e.g. add("GET", "/user/devices", h).
  void add(std::string method, std::string_view pattern, Handler h, RouteOptions o = {});
  // Pattern that is a full path outside the API prefix, e.g. "/api/chat/completions".
  void add_absolute(std::string method, std::string_view pattern, Handler h, RouteOptions o = {}) {
    o.absolute = true;
    add(std::move(method), pattern, std::move(h), o);
  }
  struct Match {
    const Route* route = nullptr;
    bool path_known = false;  // some route matches the path with another method
  };
  // `path` is relative to the API prefix when `absolute` is false.
  Match find(const std::string& method, std::string_view path, bool absolute,
             std::map<std::string, std::string>& params) const;

 private:
  std::vector<std::unique_ptr<Route>> routes_;
};

}  // namespace veyra::http
