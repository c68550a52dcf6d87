// The WebDAV and Redis REST relay for plain browsers: "/api/webdav/…" and "/api/upstash/…"
// forward a signed-in user's request to the server named by ?endpoint=.
#pragma once
#include <boost/asio/ip/address.hpp>

namespace veyra {

class App;

namespace relay {
// False for loopback, private, link-local, shared, multicast, reserved and unspecified
// addresses (IPv4-mapped IPv6 addresses are judged by their IPv4 address).
bool is_public(const boost::asio::ip::address& a);
}  // namespace relay

// Routes (registered by register_relay_routes in core/modules.h). Flags: --relay-allow-private
// (VEYRA_RELAY_ALLOW_PRIVATE=1) lets the relay reach private and loopback addresses;
// --relay-max-body MiB (default 16) bounds the body each way; --relay-timeout seconds
// (default 30) bounds a whole forwarded request.

}  // namespace veyra
