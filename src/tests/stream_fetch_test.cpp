/*
 * Tests StreamFetcher::fetch against a local TestHttpServer. A fetch answers through its callback
 * with the response head (request_id, status, status_text, headers), while the body goes to an
 * EventSink as "stream-response" events: chunks as byte arrays, then one end event with status 0.
 * RecordingSink stores these per request id under a mutex and lets tests wait for them. fetch_sync
 * turns the callback into a blocking call, args builds the argument JSON, and EchoServer answers
 * scripted paths or echoes the method and body size.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "support/test_http_server.hpp"
#include "veyra/stream/stream_fetch.hpp"

using namespace veyra;
using namespace veyra::stream;
using veyra::testing::HttpConnection;
using veyra::testing::HttpRequest;
using veyra::testing::TestHttpServer;
using namespace std::chrono_literals;

namespace {

// Collects events per request id; waits for end events.
class RecordingSink : public EventSink {
 public:
  // Called from the fetcher's threads; a payload holding "chunk" is body data, any other payload
  // must be the end event, and waiters are woken after each one.
  Status emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(event, "stream-response");
    auto j = Json::parse(payload);
    const uint32_t id = j["request_id"].get<uint32_t>();
    if (j.contains("chunk")) {
      EXPECT_FALSE(ended_[id]) << "chunk after end";
      std::string bytes;
      // Each array element is a byte value from 0 to 255 turned back into a char, e.g. [104,105]
      // gives "hi".
      for (auto& b : j["chunk"]) bytes += char(b.get<int>());
      chunks_[id].push_back(bytes);
    } else {
      EXPECT_EQ(j["status"], 0);
      // Comparing the whole dump makes sure the end event carries no keys besides request_id and
      // status.
      EXPECT_EQ(j.dump(), "{\"request_id\":" + std::to_string(id) + ",\"status\":0}");
      ended_[id] = true;
    }
    cv_.notify_all();
    return {};
  }
  bool wait_end(uint32_t id) {
    std::unique_lock lock(mutex_);
    // Returns false if the end event has not come within 60 seconds; operator[] creates a false
    // entry for an unseen id.
    return cv_.wait_for(lock, 60s, [&] { return ended_[id]; });
  }
  bool wait_chunks(uint32_t id, size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 60s, [&] { return chunks_[id].size() >= n; });
  }
  // Returns a copy taken under the lock, so callers can read it while more events arrive.
  std::vector<std::string> chunks(uint32_t id) {
    std::lock_guard lock(mutex_);
    return chunks_[id];
  }
  std::string body(uint32_t id) {
    std::string all;
    for (auto& c : chunks(id)) all += c;
    return all;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<uint32_t, std::vector<std::string>> chunks_;
  std::map<uint32_t, bool> ended_;
};

// The callback refers to p on this stack, so the function waits on the future before returning; a
// timeout is reported but get still blocks.
Expected<Json> fetch_sync(StreamFetcher& f, const Json& args, std::shared_ptr<EventSink> sink) {
  std::promise<Expected<Json>> p;
  auto fut = p.get_future();
  f.fetch(args, std::move(sink), [&p](Expected<Json> r) { p.set_value(std::move(r)); });
  EXPECT_EQ(fut.wait_for(60s), std::future_status::ready);
  return fut.get();
}

// The body is sent as an array of byte values; reading through unsigned char keeps bytes above 127
// positive, e.g. "hi" becomes [104,105].
Json args(std::string method, std::string url, Json headers = Json::object(), std::string body = "") {
  Json b = Json::array();
  for (unsigned char c : body) b.push_back(int(c));
  return Json{{"method", method}, {"url", url}, {"headers", headers}, {"body", b}};
}

// Echoes what it received; some paths script special answers.
struct EchoServer {
  // Guards seen, since the handler runs on the server's threads while the test reads last().
  std::mutex mutex;
  std::vector<HttpRequest> seen;
  // The /held handler waits on released until the test calls release.set_value(); a shared_future
  // can be waited on without being consumed.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Declared after the members its handler uses, so they are constructed before it and destroyed
  // after it.
  TestHttpServer server{[this](const HttpRequest& r, HttpConnection& c) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(r);
    }
    const std::string path = r.path();
    if (path == "/missing") {
      c.respond(404, "no such thing", "X-Kind: missing\r\n");
    } else if (path == "/odd-headers") {
      // One header value with bytes 0x01, 0xFF and 0xFE, one header sent twice, and one name with
      // mixed case.
      c.respond(200, "ok", "X-Binary: \x01\xFF\xFE tail\r\nX-Dup: first\r\nX-Dup: second\r\nX-Mixed-Case: Value\r\n");
    } else if (path.starts_with("/stream/")) {
      // substr(8) drops "/stream/", so "/stream/A" gives tag "A".
      const std::string tag = path.substr(8);
      c.start_chunked(200, "Content-Type: text/event-stream\r\n");
      // Twenty events, each in its own chunk, 2 ms apart, so two streams running at once overlap
      // in time.
      for (int i = 0; i < 20; ++i) {
        c.chunk("data: " + tag + std::to_string(i) + "\n\n");
        std::this_thread::sleep_for(2ms);
      }
      c.end_chunks();
    } else if (path == "/held") {
      c.start_chunked(200);
      c.chunk("first");
      released.wait_for(60s);  // the test releases after seeing "first"
      c.chunk("second");
      c.end_chunks();
    } else if (path == "/redirect") {
      c.respond(302, "", "Location: /missing\r\n");
    } else if (path.starts_with("/hops/")) {  // /hops/N: N redirects before the answer
      // substr(6) drops "/hops/"; /hops/3 redirects to /hops/2, then /hops/1, then /hops/0, which
      // answers after three redirects.
      const int n = std::stoi(path.substr(6));
      if (n == 0)
        c.respond(200, "arrived");
      else
        c.respond(302, "moved", "Location: /hops/" + std::to_string(n - 1) + "\r\n");
    } else {
      // Every other path gets the method and body length, e.g. "GET 0" or "POST 5".
      c.respond(200, r.method + " " + std::to_string(r.body.size()));
    }
  }};
  // Requires at least one recorded request; seen.back() on an empty vector is undefined.
  HttpRequest last() {
    std::lock_guard lock(mutex);
    return seen.back();
  }
};

}  // namespace

// Ids come from a counter starting at 0, and a call that fails on its arguments still uses up one
// id.
TEST(StreamFetch, IdsStartAtZeroAndCountEveryCall) {
  EchoServer echo;
  StreamFetcher f;
  auto sink = std::make_shared<RecordingSink>();
  auto r0 = fetch_sync(f, args("GET", echo.server.url("/a")), sink);
  ASSERT_TRUE(r0.has_value());
  EXPECT_EQ((*r0)["request_id"], 0);
  auto bad = fetch_sync(f, args("BAD METHOD", echo.server.url("/a")), sink);  // consumes id 1
  EXPECT_FALSE(bad.has_value());
  auto r2 = fetch_sync(f, args("GET", echo.server.url("/a")), sink);
  EXPECT_EQ((*r2)["request_id"], 2);
  ASSERT_TRUE(sink->wait_end(2));
  EXPECT_EQ(sink->body(2), "GET 0");
}

TEST(StreamFetch, ReplyShapeAndHeaders) {
  EchoServer echo;
  StreamFetcher f;
  auto sink = std::make_shared<RecordingSink>();
  auto r = fetch_sync(f, args("GET", echo.server.url("/odd-headers")), sink);
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> keys;
  for (auto& [k, v] : r->items()) keys.push_back(k);
  // The expected order is not alphabetical, so the reply keeps its keys in insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "status", "status_text", "headers"}));
  EXPECT_EQ((*r)["status"], 200);
  EXPECT_EQ((*r)["status_text"], "OK");
  const Json& h = (*r)["headers"];
  // Header names are lowercased, the last of duplicate headers wins, and each invalid byte becomes
  // the UTF-8 replacement character while 0x01 is kept.
  EXPECT_EQ(h["x-mixed-case"], "Value");
  EXPECT_EQ(h["x-dup"], "second");
  EXPECT_EQ(h["x-binary"], "\x01\xEF\xBF\xBD\xEF\xBF\xBD tail");  // kept, made valid text
  // dump must not throw, which needs every header value to be valid UTF-8.
  EXPECT_NO_THROW((void)r->dump());
  ASSERT_TRUE(sink->wait_end(0));
  EXPECT_EQ(sink->body(0), "ok");
}

TEST(StreamFetch, BodyOnlyForPostPutPatch) {
  EchoServer echo;
  StreamFetcher f;
  auto sink = std::make_shared<RecordingSink>();
  struct Case {
    const char* method;
    const char* body;
    const char* sent;  // what the server saw
    bool content_length;
  };
  // GET and DELETE drop their body and send no content-length; POST, PUT and PATCH send the body
  // with content-length, "0" for an empty one.
  const Case cases[] = {
      {"GET", "ignored", "", false},    {"DELETE", "ignored", "", false},      {"POST", "", "", true},
      {"POST", "hello", "hello", true}, {"PUT", "put body", "put body", true}, {"PATCH", "p", "p", true},
  };
  for (const auto& c : cases) {
    auto r = fetch_sync(f, args(c.method, echo.server.url("/echo"), {{"X-Test", "1"}}, c.body), sink);
    ASSERT_TRUE(r.has_value()) << c.method;
    ASSERT_TRUE(sink->wait_end((*r)["request_id"]));
    const HttpRequest seen = echo.last();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.sent) << c.method;
    EXPECT_EQ(seen.has_header("content-length"), c.content_length) << c.method;
    if (c.content_length) {
      // For example PUT with "put body" must carry content-length 8.
      EXPECT_EQ(seen.headers.at("content-length"), std::to_string(strlen(c.sent)));
    }
    EXPECT_FALSE(seen.has_header("content-type")) << c.method;
    EXPECT_EQ(seen.headers.at("x-test"), "1");
  }
}

TEST(StreamFetch, ErrorStatusAnswersOkWithBody) {
  EchoServer echo;
  StreamFetcher f;
  auto sink = std::make_shared<RecordingSink>();
  // The 302 from /redirect leads to /missing, so both paths end in the same 404.
  for (const char* path : {"/missing", "/redirect"}) {  // a redirect is followed
    auto r = fetch_sync(f, args("GET", echo.server.url(path)), sink);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["status"], 404);
    // status_text stays "OK" even for a 404, so it does not follow the status code; a status error
    // is still a successful fetch.
    EXPECT_EQ((*r)["status_text"], "OK");
    EXPECT_EQ((*r)["headers"]["x-kind"], "missing");
    ASSERT_TRUE(sink->wait_end((*r)["request_id"]));
    EXPECT_EQ(sink->body((*r)["request_id"]), "no such thing");
  }
}

TEST(StreamFetch, AtMostThreeRedirectsAreFollowed) {
  EchoServer echo;
  StreamFetcher f;
  auto sink = std::make_shared<RecordingSink>();
  auto three = fetch_sync(f, args("GET", echo.server.url("/hops/3")), sink);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ((*three)["status"], 200);
  ASSERT_TRUE(sink->wait_end((*three)["request_id"]));
  EXPECT_EQ(sink->body((*three)["request_id"]), "arrived");
  // A fourth hop is not taken: the request could not be completed.
  auto four = fetch_sync(f, args("GET", echo.server.url("/hops/4")), sink);
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ((*four)["status"], 599);
  EXPECT_EQ((*four)["status_text"], "Error");
  ASSERT_TRUE(sink->wait_end((*four)["request_id"]));
  const auto chunks = sink->chunks((*four)["request_id"]);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_NE(chunks[0].find("redirect"), std::string::npos) << chunks[0];
}

TEST(StreamFetch, RefusedConnectionAnswers599WithOneChunkAndEnd) {
  StreamFetcher f;
  auto sink = std::make_shared<RecordingSink>();
  // closed_port supplies a port the test expects to refuse the connection, as the "Failed to
  // connect" check below shows.
  const std::string url = "http://127.0.0.1:" + std::to_string(TestHttpServer::closed_port()) + "/x";
  ::testing::internal::CaptureStdout();
  auto r = fetch_sync(f, args("GET", url), sink);
  // Capture ends only after the end event, so the error line printed by the fetcher is caught if
  // it comes out before that event.
  ASSERT_TRUE(sink->wait_end(0));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.has_value());
  // A failed connection gives status 599, status_text "Error" and an empty headers object.
  EXPECT_EQ(r->dump(), R"({"request_id":0,"status":599,"status_text":"Error","headers":{}})");
  const auto chunks = sink->chunks(0);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_NE(chunks[0].find("Failed to connect"), std::string::npos) << chunks[0];
  EXPECT_EQ(out, "Error response: " + chunks[0] + "\n");
}

TEST(StreamFetch, InvalidArgumentsFailWithTheirText) {
  EchoServer echo;
  StreamFetcher f;
  auto sink = std::make_shared<RecordingSink>();
  const std::string ok = echo.server.url("/a");
  struct Case {
    Json args;
    std::string prefix;
  };
  // Each case must fail with a message starting with its prefix: a method with a space or empty, a
  // URL without a scheme or a host, a header name with a space, or a value with a newline or a NUL
  // byte.
  const Case cases[] = {
      {args("GET POST", ok), "failed to parse method: "},
      {args("", ok), "failed to parse method: "},
      {args("GET", "not a url"), "failed to parse url: "},
      {args("GET", "http://"), "failed to parse url: "},
      {args("GET", ok, {{"Bad Name", "v"}}), "failed to parse header: "},
      {args("GET", ok, {{"X-Ok", "line\nbreak"}}), "failed to parse header: "},
      {args("GET", ok, {{"X-Ok", std::string("nul\0", 4)}}), "failed to parse header: "},
  };
  for (const auto& c : cases) {
    auto r = fetch_sync(f, c.args, sink);
    ASSERT_FALSE(r.has_value()) << c.args.dump();
    EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
  }
  // Tab and bytes from 128 upward are valid header value bytes.
  auto r = fetch_sync(f, args("GET", ok, {{"X-Ok", "tab\there \xC3\xA9"}}), sink);
  ASSERT_TRUE(r.has_value());
  sink->wait_end((*r)["request_id"]);
  EXPECT_EQ(echo.last().headers.at("x-ok"), "tab\there \xC3\xA9");
}

TEST(StreamFetch, UrlsAreReadAsABrowserReadsThem) {
  EchoServer echo;
  StreamFetcher f;
  auto sink = std::make_shared<RecordingSink>();
  // Spaces become %20; non-ASCII query text becomes its percent-encoded UTF-8 bytes; outer spaces
  // are trimmed and tab and newline removed, with quotes and angle brackets encoded; existing
  // escapes and {}| stay as they are; the fragment is never sent.
  const std::pair<std::string, std::string> cases[] = {
      {echo.server.url("/echo/a b?q=x y"), "/echo/a%20b?q=x%20y"},
      {echo.server.url("/echo?q=中文"), "/echo?q=%E4%B8%AD%E6%96%87"},
      {"  " + echo.server.url("/echo/\tsplit\n?a=\"<b>\"") + " ", "/echo/split?a=%22%3Cb%3E%22"},
      {echo.server.url("/echo/already%20encoded?x=%E4&y={z}|"), "/echo/already%20encoded?x=%E4&y={z}|"},
      {echo.server.url("/echo#frag ment"), "/echo"},
  };
  for (const auto& [url, target] : cases) {
    auto r = fetch_sync(f, args("GET", url), sink);
    ASSERT_TRUE(r.has_value()) << url << ": " << r.error().message;
    EXPECT_EQ((*r)["status"], 200) << url;
    ASSERT_TRUE(sink->wait_end((*r)["request_id"]));
    EXPECT_EQ(echo.last().target, target);
  }
}

TEST(StreamFetch, NonHttpSchemesAreNotFetched) {
  StreamFetcher f;
  auto sink = std::make_shared<RecordingSink>();
  // A file: URL is not fetched but still answers: a 599 head, one chunk, then the end event.
  auto r = fetch_sync(f, args("GET", "file:///etc/hostname"), sink);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["status"], 599);
  ASSERT_TRUE(sink->wait_end(0));
  EXPECT_EQ(sink->chunks(0).size(), 1u);
}

TEST(StreamFetch, OverlappingRequestsNeverMixChunks) {
  EchoServer echo;
  StreamFetcher f;
  auto sink = std::make_shared<RecordingSink>();
  std::promise<Expected<Json>> pa, pb;
  // Both fetches start before either is awaited and share one sink, so only the request ids keep
  // their events apart.
  f.fetch(args("GET", echo.server.url("/stream/A")), sink, [&](Expected<Json> r) { pa.set_value(std::move(r)); });
  f.fetch(args("GET", echo.server.url("/stream/B")), sink, [&](Expected<Json> r) { pb.set_value(std::move(r)); });
  auto a = pa.get_future().get(), b = pb.get_future().get();
  ASSERT_TRUE(a && b);
  const uint32_t ida = (*a)["request_id"], idb = (*b)["request_id"];
  ASSERT_TRUE(sink->wait_end(ida) && sink->wait_end(idb));
  std::string want_a, want_b;
  // Each body must hold exactly its own twenty events in order, with none from the other stream.
  for (int i = 0; i < 20; ++i) {
    want_a += "data: A" + std::to_string(i) + "\n\n";
    want_b += "data: B" + std::to_string(i) + "\n\n";
  }
  EXPECT_EQ(sink->body(ida), want_a);
  EXPECT_EQ(sink->body(idb), want_b);
}

TEST(StreamFetch, ChunksAreForwardedAsTheyArrive) {
  EchoServer echo;
  StreamFetcher f;
  auto sink = std::make_shared<RecordingSink>();
  // fetch answers once the head arrives, while the server still holds back the second chunk.
  auto r = fetch_sync(f, args("GET", echo.server.url("/held")), sink);
  ASSERT_TRUE(r.has_value());  // the head answers before the body is complete
  ASSERT_TRUE(sink->wait_chunks(0, 1));
  EXPECT_EQ(sink->chunks(0)[0], "first");
  // Lets the handler send "second" and finish, after which the end event must follow.
  echo.release.set_value();
  ASSERT_TRUE(sink->wait_end(0));
  EXPECT_EQ(sink->body(0), "firstsecond");
}

TEST(StreamFetch, PayloadEncoding) {
  // Bytes are written as unsigned values 0 to 255, so 0xFF gives 255, and the NUL byte counts
  // because the string is built with length 5; the largest uint32 id prints unsigned and an empty
  // chunk gives [].
  EXPECT_EQ(chunk_payload(7, std::string("\x00\x09\x0a\x63\xff", 5)), R"({"request_id":7,"chunk":[0,9,10,99,255]})");
  EXPECT_EQ(chunk_payload(4294967295u, ""), R"({"request_id":4294967295,"chunk":[]})");
}
