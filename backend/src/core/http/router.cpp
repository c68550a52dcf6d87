#include "core/http/router.h"

namespace veyra::http {

void Router::add(std::string method, std::string_view pattern, Handler h, RouteOptions o) {
  routes_.push_back(std::make_unique<Route>(Route{std::move(method), RoutePattern(pattern), std::move(h), o}));
}

Router::Match Router::find(const std::string& method, std::string_view path, bool absolute,
                           std::map<std::string, std::string>& params) const {
  Match m;
  // Literal segments win over captures: first pass takes routes in registration order,
  // so register specific paths ("/safety-events/summary") before captures ("/safety-events/{id}").
  for (auto& r : routes_) {
    if (r->options.absolute != absolute) continue;
    std::map<std::string, std::string> caps;
    if (!r->pattern.match(path, caps)) continue;
    if (r->method == method) {
      params = std::move(caps);
      m.route = r.get();
      return m;
    }
    m.path_known = true;
  }
  return m;
}

}  // namespace veyra::http
