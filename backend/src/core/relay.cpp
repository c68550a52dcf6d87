// The relay. The caller's access token travels in "X-Relay-Authorization"; "Authorization"
// carries the WebDAV or Redis REST credentials, which are forwarded and never logged.
//
//   /api/webdav/PATH?endpoint=E[&proxy_method=M]   GET or PUT; sent to E/PATH with method M
//                                                  (PROPFIND, MKCOL, PUT, GET, …) or its own
//   /api/upstash/PATH?endpoint=E                   GET or POST; sent to E/PATH as it is
//
// The endpoint's host name is resolved here and every address is checked before the
// connection is made to exactly the addresses checked, so a name that resolves differently
// later cannot lead the relay elsewhere. Redirects are answered, never followed.
#include "core/relay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <iostream>

#include "core/app.h"
#include "core/modules.h"
#include "core/auth.h"
#include "core/http/parse.h"

namespace veyra {

using http::Ctx;
using http::Reply;
namespace err = http::err;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace relay {

bool is_public(const asio::ip::address& a) {
  if (a.is_v6()) {
    const auto v6 = a.to_v6();
    if (v6.is_v4_mapped()) return is_public(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    const auto b = v6.to_bytes();
    // Compatible means the first twelve bytes are zero; the unspecified address and ::1 share that
    // form and are refused here before the last four bytes are read as IPv4.
    bool v4_compatible = true;  // ::a.b.c.d (deprecated form)
    for (int i = 0; i < 12; ++i) v4_compatible = v4_compatible && b[i] == 0;
    if (v4_compatible) {
      if (v6.is_unspecified() || v6.is_loopback()) return false;
      return is_public(asio::ip::address_v4({b[12], b[13], b[14], b[15]}));
    }
    // Masking the low bit accepts both 0xfc and 0xfd as the first byte.
    if ((b[0] & 0xfe) == 0xfc) return false;                     // fc00::/7 unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;     // fe80::/10 link-local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;     // fec0::/10 site-local
    if (b[0] == 0xff) return false;                              // multicast
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b)  // 64:ff9b::/96 NAT64
      return is_public(asio::ip::address_v4({b[12], b[13], b[14], b[15]}));
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
    // Any IPv6 address not caught above counts as public.
    return true;
  }
  // IPv4 branch: each test matches a prefix by its first bytes and masks.
  const auto b = a.to_v4().to_bytes();
  if (b[0] == 0 || b[0] == 10 || b[0] == 127) return false;
  if (b[0] == 100 && (b[1] & 0xc0) == 64) return false;  // 100.64/10 shared
  if (b[0] == 169 && b[1] == 254) return false;          // link-local
  if (b[0] == 172 && (b[1] & 0xf0) == 16) return false;  // 172.16/12
  if (b[0] == 192 && b[1] == 168) return false;
  if (b[0] == 192 && b[1] == 0 && (b[2] == 0 || b[2] == 2)) return false;
  // Second byte 18 or 19 matches.
  if (b[0] == 198 && (b[1] & 0xfe) == 18) return false;  // benchmarking
  if (b[0] == 198 && b[1] == 51 && b[2] == 100) return false;
  if (b[0] == 203 && b[1] == 0 && b[2] == 113) return false;
  // Covers every first byte from 224 to 255.
  if (b[0] >= 224) return false;  // multicast, reserved, broadcast
  return true;
}

}  // namespace relay

namespace {

// Awaits with this token yield an (error_code, result) tuple instead of throwing, so each failing
// step can raise its own ApiError status and code.
constexpr auto as_tuple_aw = asio::as_tuple(asio::use_awaitable);

// Defaults: 16 MiB body limit each way and 30 seconds for a whole forwarded request.
struct Settings {
  bool allow_private = false;
  size_t max_body = 16u << 20;
  std::chrono::seconds timeout{30};
};

// Read from the flag or its environment variable; a value that fails the checks is logged and the
// default stays. Called once at registration and again on every forwarded request.
Settings settings_of(const Config& c) {
  Settings s;
  if (auto v = c.option("relay-allow-private", "VEYRA_RELAY_ALLOW_PRIVATE"))
    s.allow_private = *v != "0" && *v != "false" && *v != "no";
  auto number = [&](const char* flag, const char* env, long long lo, long long hi) -> std::optional<long long> {
    auto v = c.option(flag, env);
    if (!v) return std::nullopt;
    try {
      size_t used = 0;
      long long n = std::stoll(*v, &used);
      // Requiring every character to be consumed rejects trailing text: "16MB" stops after two
      // characters and is ignored; non-numbers throw and land in the catch.
      if (used == v->size() && n >= lo && n <= hi) return n;
    } catch (...) {
    }
    std::cerr << "[Relay] ignoring --" << flag << " " << *v << " (allowed: " << lo << ".." << hi << ")" << std::endl;
    return std::nullopt;
  };
  // The value is in MiB, so 4 becomes 4 << 20 = 4194304 bytes.
  if (auto mib = number("relay-max-body", "VEYRA_RELAY_MAX_BODY", 1, 1024)) s.max_body = size_t(*mib) << 20;
  if (auto sec = number("relay-timeout", "VEYRA_RELAY_TIMEOUT", 1, 3600)) s.timeout = std::chrono::seconds(*sec);
  return s;
}

struct Target {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string path;  // the endpoint's path without a trailing slash
};

// Accepts only http and https (scheme case-insensitive), no user info, a host of restricted
// characters and a numeric port; the endpoint's own query and fragment are dropped.
std::optional<Target> parse_endpoint(const std::string& url) {
  Target t;
  std::string_view rest = url;
  auto lower_starts = [&](std::string_view p) {
    if (rest.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(rest[i])) != p[i]) return false;
    return true;
  };
  if (lower_starts("https://")) {
    t.tls = true;
    rest.remove_prefix(8);
  } else if (lower_starts("http://")) {
    rest.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // credentials go in the header
  // Bracketed IPv6 literal: "[::1]:8080" gives host "::1" and port "8080"; anything after ']'
  // other than a colon and port is rejected.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    t.host = authority.substr(1, close - 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') return std::nullopt;
    if (!authority.empty()) t.port = authority.substr(1);
  } else {
    // Unbracketed hosts split at the first colon, so "fe80::1" yields port ":1", which the digit
    // check below rejects.
    const auto colon = authority.find(':');
    t.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) t.port = authority.substr(colon + 1);
  }
  if (t.host.empty()) return std::nullopt;
  // Percent signs, spaces and every other character outside letters, digits, '.', '-', ':' and '_'
  // are refused.
  for (char c : t.host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_')) return std::nullopt;
  if (t.port.empty()) t.port = t.tls ? "443" : "80";
  for (char c : t.port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  // The length check runs first so stoi never sees an over-long digit string; port 0 and ports
  // above 65535 are refused.
  if (t.port.size() > 5 || std::stoi(t.port) == 0 || std::stoi(t.port) > 65535) return std::nullopt;
  const auto path_end = rest.find_first_of("?#");
  std::string path(rest.substr(0, path_end));
  // Spaces and control bytes would corrupt the forwarded request line, so such paths are refused.
  for (unsigned char c : path)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  while (!path.empty() && path.back() == '/') path.pop_back();
  t.path = std::move(path);
  return t;
}

// The request target's part after "/api/<kind>/", as the client encoded it.
std::string forwarded_path(const http::Request& req, std::string_view kind) {
  // The query is cut off and the remainder stays percent-encoded as sent; a target with nothing
  // after the prefix yields an empty path.
  std::string_view t = req.target;
  t = t.substr(0, t.find('?'));
  const std::string prefix = "/api/" + std::string(kind) + "/";
  return t.size() > prefix.size() ? std::string(t.substr(prefix.size())) : std::string();
}

// Compared after forward uppercases proxy_method.
bool webdav_method(const std::string& m) {
  static const char* const kMethods[] = {"GET", "PUT", "PROPFIND", "MKCOL", "DELETE", "HEAD", "OPTIONS",
                                         "MOVE", "COPY", "PROPPATCH", "LOCK", "UNLOCK"};
  for (auto* k : kMethods)
    if (m == k) return true;
  return false;
}

struct Forward {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Sends the request over a connected stream and reads the answer (at most `limit` body bytes).
template <class Stream>
asio::awaitable<Reply> exchange(Stream& s, beast::tcp_stream& timed, const Target& t, Forward& f, size_t limit,
                                std::chrono::steady_clock::time_point deadline) {
  // Builds the outgoing HTTP/1.1 request from the Forward, whose body is moved out.
  bhttp::request<bhttp::string_body> req;
  req.method_string(f.method);
  req.target(f.target);
  req.version(11);
  // The port appears in Host only when it differs from the scheme's default; an IPv6 host is
  // bracketed again, so "::1" on 8080 gives "[::1]:8080".
  const bool default_port = t.port == (t.tls ? "443" : "80");
  const std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  req.set(bhttp::field::host, default_port ? host : host + ":" + t.port);
  req.set(bhttp::field::user_agent, "veyra-relay");
  // One request per connection, so the read below ends when the answer ends.
  req.set(bhttp::field::connection, "close");
  for (auto& [k, v] : f.headers) req.set(k, v);
  req.body() = std::move(f.body);
  // PUT and POST always carry Content-Length, even with an empty body.
  if (!req.body().empty() || f.method == "PUT" || f.method == "POST") req.prepare_payload();
  // One deadline covers connect, handshake, write and read together, not each step separately.
  timed.expires_at(deadline);
  auto [wec, wn] = co_await bhttp::async_write(s, req, as_tuple_aw);
  if (wec) throw wec == beast::error::timeout ? http::ApiError(504, 50400, "目标服务器响应超时") : http::ApiError(502, 50200, "无法连接目标服务器");
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(limit);
  parser.header_limit(64 * 1024);
  // A HEAD answer may announce a length without sending a body; skipping keeps the parser from
  // waiting for bytes that never come.
  if (f.method == "HEAD") parser.skip(true);
  auto [rec, rn] = co_await bhttp::async_read(s, buf, parser, as_tuple_aw);
  if (rec == bhttp::error::body_limit) throw http::ApiError(502, 50201, "目标服务器的响应过大");
  if (rec == beast::error::timeout) throw http::ApiError(504, 50400, "目标服务器响应超时");
  if (rec) throw http::ApiError(502, 50200, "目标服务器的响应无法读取");
  auto& res = parser.get();
  Reply out;
  out.status = res.result_int();
  out.body = std::move(res.body());
  // Only the content type and these five headers go back to the client; a Location is returned as
  // it is rather than followed.
  out.content_type = std::string(res[bhttp::field::content_type]);
  for (auto field : {bhttp::field::etag, bhttp::field::last_modified, bhttp::field::location, bhttp::field::dav,
                     bhttp::field::allow})
    if (auto it = res.find(field); it != res.end())
      out.headers.emplace_back(std::string(it->name_string()), std::string(it->value()));
  co_return out;
}

// Order matters: settings, endpoint, method, target and headers, then resolve, filter addresses,
// connect, optional TLS handshake and exchange.
asio::awaitable<Reply> forward(Ctx& ctx, std::string_view kind) {
  const Settings cfg = settings_of(ctx.app.config);
  auto& req = ctx.req;
  const auto endpoint = req.q("endpoint");
  if (!endpoint) throw err::bad_request("缺少 endpoint 参数");
  const auto target = parse_endpoint(*endpoint);
  if (!target) throw err::bad_request("endpoint 必须是 http 或 https 地址");

  Forward f;
  f.method = req.method;
  if (kind == "webdav") {
    // Only WebDAV honours proxy_method; upstash always uses the incoming method.
    if (auto m = req.q("proxy_method")) {
      std::string upper = *m;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!webdav_method(upper)) throw err::bad_request("不支持的 proxy_method");
      f.method = upper;
    }
  }
  // With endpoint path "/dav" and request "/api/webdav/a/b.txt" the target is "/dav/a/b.txt"; an
  // endpoint without a path gives "/a/b.txt".
  f.target = target->path + "/" + forwarded_path(req, kind);
  // Only these seven headers cross; cookies and X-Relay-Authorization stay behind.
  for (const char* h : {"authorization", "content-type", "depth", "overwrite", "destination", "if-match", "if-none-match"})
    if (auto v = req.header(h); !v.empty()) f.headers.emplace_back(h, v);
  f.body = std::move(req.body);

  const auto deadline = std::chrono::steady_clock::now() + cfg.timeout;
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, found] = co_await resolver.async_resolve(target->host, target->port, as_tuple_aw);
  if (rec) throw http::ApiError(502, 50202, "无法解析目标服务器地址");
  std::vector<tcp::endpoint> allowed;
  // Each resolved address is judged on its own and only accepted ones are kept for the connect
  // below, so no second lookup happens.
  for (auto& e : found)
    if (cfg.allow_private || relay::is_public(e.endpoint().address())) allowed.push_back(e.endpoint());
  if (allowed.empty()) {
    std::cerr << "[Relay] refused " << target->host << ": not a public address" << std::endl;
    throw err::forbidden("不允许转发到内网或本机地址");
  }

  beast::tcp_stream tcp_stream(ex);
  tcp_stream.expires_at(deadline);
  // Tries the accepted addresses in order until one connects.
  auto [cec, used] = co_await tcp_stream.async_connect(allowed, as_tuple_aw);
  if (cec == beast::error::timeout) throw http::ApiError(504, 50400, "目标服务器响应超时");
  if (cec) throw http::ApiError(502, 50200, "无法连接目标服务器");

  Reply out;
  if (!target->tls) {
    out = co_await exchange(tcp_stream, tcp_stream, *target, f, cfg.max_body, deadline);
  } else {
    // A fresh context per request, verifying the peer against the system's default certificate
    // store.
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> s(std::move(tcp_stream), tls);
    // Sets SNI to the host; the callback on the next line then requires the certificate to match
    // that same host.
    if (!SSL_set_tlsext_host_name(s.native_handle(), target->host.c_str())) throw http::ApiError(502, 50200, "无法连接目标服务器");
    s.set_verify_callback(asio::ssl::host_name_verification(target->host));
    // The deadline is set again on the stream's lowest layer, into which the TCP stream was moved.
    beast::get_lowest_layer(s).expires_at(deadline);
    auto [hec] = co_await s.async_handshake(asio::ssl::stream_base::client, as_tuple_aw);
    if (hec) throw http::ApiError(502, 50203, "无法与目标服务器建立安全连接");
    out = co_await exchange(s, beast::get_lowest_layer(s), *target, f, cfg.max_body, deadline);
  }
  co_return out;
}

// The route guard: the caller's own token comes in X-Relay-Authorization, because the
// usual header belongs to the server the request is forwarded to.
asio::awaitable<void> relay_signed_in(Ctx& ctx) {
  // Runs before forward on every relay route.
  auto& h = ctx.req.headers;
  const auto relay = h.find("x-relay-authorization");
  if (relay == h.end()) throw err::unauthorized();
  const auto forwarded = h.find("authorization");
  std::optional<std::string> kept;
  if (forwarded != h.end()) kept = forwarded->second;
  // The relay token is placed in Authorization only while require_user reads it; afterwards the
  // upstream credential is restored, or the header removed, so forward passes on the right value.
  h["authorization"] = relay->second;
  // A failure is held until the header is restored, then rethrown.
  std::exception_ptr failure;
  try {
    co_await auth::require_user(ctx);
  } catch (...) {
    failure = std::current_exception();
  }
  if (kept)
    h["authorization"] = *kept;
  else
    h.erase("authorization");
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Registers every relay route once at startup, taking the body limit and guard from the settings
// read here.
void register_relay_routes(App& app) {
  const Settings cfg = settings_of(app.config);
  if (cfg.allow_private) std::cout << "[Relay] private and loopback addresses allowed" << std::endl;
  const http::RouteOptions options{.body_limit = cfg.max_body, .guard = relay_signed_in};
  // Paths of one to eight segments below each relay path.
  for (std::string_view kind : {"webdav", "upstash"}) {
    std::string pattern = "/api/" + std::string(kind);
    for (int depth = 1; depth <= 8; ++depth) {
      // The pattern grows one segment per pass, from "/api/webdav/{p1}" up to eight segments;
      // deeper paths get no route.
      pattern += "/{p" + std::to_string(depth) + "}";
      const std::string k(kind);
      auto handler = [k](Ctx& ctx) { return forward(ctx, k); };
      for (const char* method : {"GET", "PUT", "POST"}) {
        // Skips when both sides match: webdav with GET or PUT is kept and with POST skipped;
        // upstash with POST is kept and with GET or PUT skipped.
        if ((kind == "webdav") == (std::string_view(method) == "POST")) continue;
        app.router.add_absolute(method, pattern, handler, options);
      }
    }
  }
}

}  // namespace veyra
