// The WebDAV / Redis REST relay over real HTTP: who may use it, which addresses it reaches,
// what it forwards, and its body and time limits. The far side is a small WebDAV-like
// server on loopback that records what reaches it.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "core/relay.h"
#include "support/server_process.h"

using namespace veyra::test;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// One connection at a time: MKCOL makes a folder, PUT stores, GET reads back, PROPFIND
// answers 207. Paths under /slow/ answer after 4 s, paths under /big/ send 3 MiB.
class DavPeer {
 public:
  // One record per request that reached the peer, copied out whole so a test can compare the
  // forwarded method, the target with its query, both authorization headers and the body.
  struct Seen {
    std::string method, target, authorization, relay_authorization, body;
  };

  // Binding to port 0 lets the OS pick a free loopback port. The port is read back before the
  // serve thread starts, so url() is usable as soon as the constructor returns.
  DavPeer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // The serve thread sits blocked in accept. Setting stop_ and then connecting once wakes it, the
  // loop sees stop_ and ends, and only then can join return; without the poke the join would wait
  // forever.
  ~DavPeer() {
    stop_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the mutex, because serve() appends from its own thread while tests
  // read.
  std::vector<Seen> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }

 private:
  // Handles connections one after another, one request each: accept, read the whole request,
  // record it, build the reply, write it and shut the socket. A failed accept or read skips the
  // connection without recording anything.
  void serve() {
    while (!stop_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) continue;
      beast::flat_buffer buf;
      bhttp::request_parser<bhttp::string_body> parser;
      // 64 << 20 is 64 MiB, well above any body the tests send, so any refusal of a large upload
      // comes from the relay rather than from the peer.
      parser.body_limit(64u << 20);
      bhttp::read(s, buf, parser, ec);
      if (ec) continue;
      auto& req = parser.get();
      // A missing header reads as an empty string, so an empty relay_authorization means the
      // header did not arrive.
      Seen seen{std::string(req.method_string()), std::string(req.target()), std::string(req[bhttp::field::authorization]),
                std::string(req["x-relay-authorization"]), req.body()};
      {
        std::lock_guard l(mu_);
        seen_.push_back(seen);
      }
      // Starts as 200 over HTTP/1.1 (11); a method not handled below, such as DELETE, keeps 200
      // with an empty body.
      bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
      // The query is cut off so that a target such as /slow/file?x still matches the prefixes and
      // the folder and file keys.
      const std::string path = seen.target.substr(0, seen.target.find('?'));
      // rfind(prefix, 0) == 0 is a starts-with test. The 4 s sleep outlasts the relay timeout set
      // in RelayLimits, so the relay gives up first.
      if (path.rfind("/slow/", 0) == 0) std::this_thread::sleep_for(std::chrono::seconds(4));
      if (path.rfind("/big/", 0) == 0) {
        // 3 << 20 bytes is 3 MiB, more than the relay's answer bound in RelayLimits.
        res.body() = std::string(3u << 20, 'x');
      } else if (seen.method == "MKCOL") {
        // insert reports false for a path already made, so the first MKCOL gets 201 and a repeat
        // gets 405, the order the exchange test expects.
        res.result(folders_.insert(path).second ? 201 : 405);
      } else if (seen.method == "PUT") {
        // The lookup runs before the store, giving 201 for a new file and 204 for an overwrite.
        res.result(files_.count(path) ? 204 : 201);
        files_[path] = seen.body;
      } else if (seen.method == "PROPFIND") {
        res.result(207);
        res.set(bhttp::field::content_type, "application/xml; charset=utf-8");
        res.body() = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"/>";
      } else if (seen.method == "GET" || seen.method == "POST") {
        auto it = files_.find(path);
        if (it == files_.end() && seen.method == "GET") {
          res.result(404);
        } else {
          res.set(bhttp::field::content_type, "text/plain");
          res.body() = it == files_.end() ? "{\"result\":\"OK\"}" : it->second;
        }
      }
      res.prepare_payload();
      bhttp::write(s, res, ec);
      // Closing after each reply means the relay always gets exactly one response per connection.
      s.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  // Only blocking calls use io_, so it is never run. folders_ and files_ are touched only by the
  // serve thread; seen_ is shared with the test thread under mu_, and stop_ is atomic because the
  // destructor sets it from another thread.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::set<std::string> folders_;
  std::map<std::string, std::string> files_;
};

const std::string kDavAuth = "Basic ZGF2LXVzZXI6ZGF2LXBhc3M=";  // dav-user:dav-pass

std::string q(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two hex digits and the terminating NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The user's own token goes in X-Relay-Authorization to sign in to the backend; Authorization
// carries the credential meant for the far side.
std::map<std::string, std::string> relay_headers(const Account& a) {
  return {{"X-Relay-Authorization", "Bearer " + a.access}, {"Authorization", kDavAuth}};
}

class Relay : public ::testing::Test {
 protected:
  // The default arguments allow private targets because the peer listens on loopback; the derived
  // fixtures pass other arguments. peer is declared before srv, so the server process is stopped
  // before the peer is torn down.
  explicit Relay(std::vector<std::string> args = {"--relay-allow-private"}) : srv(ServerOptions{.args = std::move(args)}) {}
  void SetUp() override {
    srv.start();
    auto c = srv.client();
    // A fresh phone number per test gives each test its own account and token.
    user = register_user(c, unique_phone());
  }
  HttpResponse send(const std::string& method, const std::string& path, const std::string& body = "",
                    std::map<std::string, std::string> headers = {}) {
    auto c = srv.client();
    // An empty map is replaced by the user's relay headers, so a caller cannot send a request with
    // no headers at all through send().
    if (headers.empty()) headers = relay_headers(user);
    return c.raw(method, path, body, headers);
  }
  DavPeer peer;
  ServerProcess srv;
  Account user;
};

TEST_F(Relay, RefusesCallersWhoAreNotSignedIn) {
  // The endpoint and the proxy method are both valid, so a 401 here can only come from the sign-in
  // check.
  const std::string path = "/api/webdav/ondrel-ai?endpoint=" + q(peer.url()) + "&proxy_method=MKCOL";
  // Cases in order: no relay header, the user's token in the wrong header, a token that is not
  // real, and a real token without the Bearer prefix.
  const std::map<std::string, std::string> cases[] = {
      {{"Authorization", kDavAuth}},
      {{"Authorization", "Bearer " + user.access}},  // the user's token belongs in X-Relay-Authorization
      {{"X-Relay-Authorization", "Bearer not-a-token"}, {"Authorization", kDavAuth}},
      {{"X-Relay-Authorization", user.access}, {"Authorization", kDavAuth}},
  };
  for (auto& headers : cases) {
    auto r = send("GET", path, "", headers);
    EXPECT_EQ(r.status, 401) << r.body;
  }
  // Nothing reached the peer, so the refusal happens before any outbound connection is made.
  EXPECT_TRUE(peer.seen().empty());
}

TEST_F(Relay, CarriesAWebDavExchangeWithMethodsStatusesAndCredentials) {
  // The endpoint carries a /dav/ base path, and the path after /api/webdav/ is appended to it,
  // which is why the first step reaches the peer as /dav/ondrel-ai.
  const std::string endpoint = "?endpoint=" + q(peer.url() + "/dav/");
  // proxy_method, when present, picks the method used on the far side, so a GET with
  // proxy_method=MKCOL reaches the peer as MKCOL. answer is checked only when non-empty.
  struct Step {
    std::string method, path, proxy_method, body;
    int status;
    std::string answer;
  } steps[] = {
      {"GET", "ondrel-ai", "MKCOL", "", 201, ""},
      {"GET", "ondrel-ai", "MKCOL", "", 405, ""},
      {"GET", "ondrel-ai/backup.json", "", "", 404, ""},
      {"PUT", "ondrel-ai/backup.json", "", "{\"会话\":1}", 201, ""},
      {"PUT", "ondrel-ai/backup.json", "PUT", "{\"会话\":2}", 204, ""},
      {"GET", "ondrel-ai/backup.json", "", "", 200, "{\"会话\":2}"},
      {"GET", "ondrel-ai", "PROPFIND", "", 207, "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"/>"},
  };
  // The steps depend on the peer's state, so their order matters: the repeated MKCOL gets 405, and
  // the GET before any PUT gets 404.
  for (auto& s : steps) {
    std::string path = "/api/webdav/" + s.path + endpoint;
    if (!s.proxy_method.empty()) path += "&proxy_method=" + s.proxy_method;
    auto r = send(s.method, path, s.body);
    EXPECT_EQ(r.status, s.status) << s.method << " " << s.proxy_method << " " << s.path << ": " << r.body;
    if (!s.answer.empty()) EXPECT_EQ(r.body, s.answer);
  }
  auto seen = peer.seen();
  // Exactly one peer request per step, so no step was retried, dropped or doubled.
  ASSERT_EQ(seen.size(), std::size(steps));
  EXPECT_EQ(seen[0].method, "MKCOL");
  EXPECT_EQ(seen[0].target, "/dav/ondrel-ai");
  EXPECT_EQ(seen[3].target, "/dav/ondrel-ai/backup.json");
  EXPECT_EQ(seen[3].body, "{\"会话\":1}");
  EXPECT_EQ(seen[6].method, "PROPFIND");
  for (auto& s : seen) {
    EXPECT_EQ(s.authorization, kDavAuth);
    EXPECT_EQ(s.relay_authorization, "") << "the user's token must not leave the backend";
  }
  // The encoded WebDAV credential must not appear in any line the server logged.
  for (auto& line : srv.lines()) EXPECT_EQ(line.find("ZGF2LXVzZXI6ZGF2LXBhc3M"), std::string::npos) << line;
}

TEST_F(Relay, CarriesRedisRestCommands) {
  const std::string endpoint = "?endpoint=" + q(peer.url());
  // The /api/upstash/ prefix is removed and the rest is appended to an endpoint that has no base
  // path, giving the target /set/ondrel-ai-chunk-0/. Authorization passes through unchanged, and
  // the peer's POST answer gives the 200.
  auto w = send("POST", "/api/upstash/set/ondrel-ai-chunk-0/" + endpoint, "chunk text",
                {{"X-Relay-Authorization", "Bearer " + user.access}, {"Authorization", "Bearer rest-token"}});
  EXPECT_EQ(w.status, 200) << w.body;
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/set/ondrel-ai-chunk-0/");
  EXPECT_EQ(seen[0].body, "chunk text");
  EXPECT_EQ(seen[0].authorization, "Bearer rest-token");
}

TEST_F(Relay, RefusesEndpointsThatAreNotWebAddresses) {
  // Empty, non-HTTP schemes, a URL with no host, one with embedded user info and one whose port is
  // out of range must all be refused as malformed.
  for (const std::string& endpoint : std::vector<std::string>{"", "ftp://127.0.0.1/", "file:///etc/passwd", "http://", "http://user:pw@127.0.0.1/",
                               "http://127.0.0.1:99999/", "javascript:alert(1)"}) {
    auto r = send("GET", "/api/webdav/ondrel-ai?endpoint=" + q(endpoint) + "&proxy_method=MKCOL");
    EXPECT_EQ(r.status, 400) << endpoint << ": " << r.body;
  }
  // The endpoint is valid here, so this 400 comes only from the TRACE proxy method.
  auto r = send("GET", "/api/webdav/ondrel-ai?endpoint=" + q(peer.url()) + "&proxy_method=TRACE");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_TRUE(peer.seen().empty());
}

class RelayWithoutPrivateAddresses : public Relay {
 protected:
  // Empty arguments leave out --relay-allow-private, so the address check applies.
  RelayWithoutPrivateAddresses() : Relay({}) {}
};

TEST_F(RelayWithoutPrivateAddresses, RefusesLoopbackPrivateAndLinkLocalTargets) {
  // Takes the text from the last ':', colon included (for example ":34567"), so the same port can
  // follow other spellings of the host.
  const std::string port = peer.url().substr(peer.url().rfind(':'));
  // 403, unlike 400, means the URL is well formed but its host resolves to an address the relay
  // will not reach; the cases cover several spellings of loopback and the unspecified address, as
  // well as private, link-local and unique-local ranges.
  for (const std::string& endpoint : std::vector<std::string>{peer.url(), "http://localhost" + port, "http://[::1]" + port,
                               "http://[::ffff:127.0.0.1]" + port, "http://10.1.2.3/", "http://192.168.0.10/",
                               "http://172.16.0.1/", "http://169.254.169.254/latest/", "http://[fe80::1]/",
                               "http://[fd00::1]/", "http://0.0.0.0" + port, "http://2130706433" + port}) {
    auto r = send("GET", "/api/webdav/ondrel-ai?endpoint=" + q(endpoint) + "&proxy_method=MKCOL");
    EXPECT_EQ(r.status, 403) << endpoint << ": " << r.body;
  }
  EXPECT_TRUE(peer.seen().empty());
}

class RelayLimits : public Relay {
 protected:
  // Small bounds for body size and wait. The sizes this test sends and the peer's 4 s delay are
  // placed on either side of them.
  RelayLimits() : Relay({"--relay-allow-private", "--relay-max-body", "1", "--relay-timeout", "1"}) {}
};

TEST_F(RelayLimits, BoundsBodiesBothWaysAndTheWaitForAnAnswer) {
  const std::string endpoint = "?endpoint=" + q(peer.url());
  // 2 << 20 bytes (2 MiB) is over the bound, so the relay answers 413.
  auto up = send("PUT", "/api/webdav/ondrel-ai/backup.json" + endpoint, std::string(2u << 20, 'y'));
  EXPECT_EQ(up.status, 413) << up.body;
  // The peer answers with 3 MiB, which is over the bound, so the relay reports 502 rather than
  // passing the body on.
  auto down = send("GET", "/api/webdav/big/file" + endpoint);
  EXPECT_EQ(down.status, 502) << down.body;
  // Within the limits the same relay answers.
  auto small = send("PUT", "/api/webdav/ondrel-ai/backup.json" + endpoint, std::string(512u << 10, 'z'));
  EXPECT_EQ(small.status, 201) << small.body;
  auto slow = send("GET", "/api/webdav/slow/file" + endpoint);
  // The peer waits 4 s, which is longer than the relay timeout, so the answer is 504.
  EXPECT_EQ(slow.status, 504) << slow.body;
}

TEST(RelayAddresses, OnlyPublicAddressesArePublic) {
  struct Case {
    const char* address;
    bool is_public;
  } cases[] = {
      {"93.184.216.34", true},   {"8.8.8.8", true},        {"2606:4700::1111", true}, {"::ffff:8.8.8.8", true},
      {"127.0.0.1", false},      {"127.9.9.9", false},     {"10.0.0.1", false},       {"172.16.0.1", false},
      {"172.31.255.255", false}, {"172.32.0.1", true},     {"192.168.1.1", false},    {"169.254.169.254", false},
      {"100.64.0.1", false},     {"0.0.0.0", false},       {"224.0.0.1", false},      {"255.255.255.255", false},
      {"::1", false},            {"::", false},            {"fe80::1", false},        {"fd12:3456::1", false},
      {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false}, {"ff02::1", false},    {"64:ff9b::a00:1", false},
  };
  for (auto& c : cases)
    EXPECT_EQ(veyra::relay::is_public(asio::ip::make_address(c.address)), c.is_public) << c.address;
}

}  // namespace
