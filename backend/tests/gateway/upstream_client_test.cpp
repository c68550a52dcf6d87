/*
 * Exercises UpstreamClient against the scripted node model service, which each test starts and
 * which picks its behaviour from the model name in each chat request. run() drives one coroutine
 * on a fresh io_context to completion and returns its result, so each scenario is a blocking call.
 * get() uses run() for plain GETs, including the service's /__requests log; the tests read that
 * log to see the headers the service received and whether a request was aborted.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "gateway/sse.h"
#include "gateway/upstream_client.h"
#include "model_service.h"

using namespace veyra::gateway;
using namespace veyra::gateway::testing;

namespace {

template <class F>
auto run(F f) {
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, f(), boost::asio::use_future);
  io.run();
  return fut.get();
}

// Builds a chat completion request to base with a bearer key and one user message. model selects
// the service's scripted behaviour, and stream sets the body's stream flag.
UpstreamRequest chat(const std::string& base, const std::string& model, bool stream) {
  UpstreamRequest r;
  r.url = base + "/v1/chat/completions";
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer test-key"}};
  r.body = nlohmann::json{{"model", model}, {"stream", stream},
                          {"messages", {{{"role", "user"}, {"content", "你好"}}}}}.dump();
  return r;
}

std::string get(const std::string& base, const std::string& path) {
  return run([&]() -> boost::asio::awaitable<std::string> {
    UpstreamClient client;
    UpstreamRequest r;
    r.method = "GET";
    r.url = base + path;
    auto resp = co_await client.open(r);
    // Any failure yields an empty string instead of an error.
    if (!resp) co_return "";
    auto body = co_await resp.value()->read_all();
    co_return body ? body.value() : "";
  });
}

}  // namespace

TEST(GatewayUpstreamClient, UrlsParse) {
  // An https URL without a port gets 443, and the query stays part of target.
  auto u = parse_url("https://api.example.com/v1/chat?x=1");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->tls);
  EXPECT_EQ(u->host, "api.example.com");
  EXPECT_EQ(u->port, "443");
  EXPECT_EQ(u->target, "/v1/chat?x=1");
  auto l = parse_url("http://127.0.0.1:8080");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->port, "8080");
  EXPECT_EQ(l->target, "/");
  // Other schemes, user info, non-numeric ports and ports above 65535 are refused.
  EXPECT_FALSE(parse_url("ftp://x"));
  EXPECT_FALSE(parse_url("http://user@host/"));
  EXPECT_FALSE(parse_url("http://host:abc/"));
  EXPECT_FALSE(parse_url("http://host:70000/"));
}

TEST(GatewayUpstreamClient, StreamsEventsAsTheyArriveAndReadsWholeReplies) {
  ModelService svc;
  // A stream that never ends: its first event can only arrive if nothing buffers the body.
  auto first = run([&]() -> boost::asio::awaitable<std::string> {
    UpstreamClient client;
    auto resp = co_await client.open(chat(svc.base(), "hang;chunks=1;text=%E5%BC%80%E5%A7%8B", true));
    if (!resp) co_return "open failed: " + resp.error().message;
    EXPECT_EQ(resp.value()->status(), 200);
    EXPECT_EQ(resp.value()->content_type().rfind("text/event-stream", 0), 0u);
    SseSplitter split;
    for (;;) {
      auto chunk = co_await resp.value()->read_some();
      if (!chunk || !chunk.value()) co_return "ended early";
      // Returns from the coroutine at the first complete event while the stream is still open.
      // Leaving the response unread this way ends the upstream request, which the loop below
      // checks for.
      for (auto& ev : split.feed(*chunk.value())) co_return sse_data(ev);
    }
  });
  auto j = nlohmann::json::parse(first, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << first;
  EXPECT_EQ(j["choices"][0]["delta"]["content"], "开始");

  // The closed upstream request is seen by the service as aborted.
  bool aborted = false;
  // Polls the request log up to 100 times, 50 ms apart (about five seconds), because the abort may
  // be recorded after the coroutine has returned.
  for (int i = 0; i < 100 && !aborted; ++i) {
    auto reqs = nlohmann::json::parse(get(svc.base(), "/__requests"), nullptr, false);
    aborted = reqs.is_array() && !reqs.empty() && reqs.back().value("aborted", false);
    if (!aborted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(aborted);

  auto whole = run([&]() -> boost::asio::awaitable<std::string> {
    UpstreamClient client;
    auto resp = co_await client.open(chat(svc.base(), "echo", false));
    if (!resp) co_return "";
    auto body = co_await resp.value()->read_all();
    co_return body ? body.value() : "";
  });
  auto w = nlohmann::json::parse(whole, nullptr, false);
  ASSERT_FALSE(w.is_discarded()) << whole;
  EXPECT_EQ(w["choices"][0]["message"]["content"], "echo: 你好");
  auto reqs = nlohmann::json::parse(get(svc.base(), "/__requests"));
  // The log shows that the Authorization header reached the service; header names appear
  // lower-cased there.
  EXPECT_EQ(reqs.back()["headers"]["authorization"], "Bearer test-key");
}

TEST(GatewayUpstreamClient, ErrorsAreValuesNotHangs) {
  ModelService svc;
  auto status = run([&]() -> boost::asio::awaitable<std::pair<int, std::string>> {
    UpstreamClient client;
    // An upstream error status is a response, not an open failure: the test expects status 429 and
    // the message in the body.
    auto resp = co_await client.open(chat(svc.base(), "error;status=429;message=slow%20down", true));
    if (!resp) co_return std::pair<int, std::string>{0, ""};
    auto body = co_await resp.value()->read_all();
    co_return std::pair<int, std::string>{resp.value()->status(), body ? body.value() : ""};
  });
  EXPECT_EQ(status.first, 429);
  EXPECT_NE(status.second.find("slow down"), std::string::npos);

  auto empty = run([&]() -> boost::asio::awaitable<std::string> {
    UpstreamClient client;
    auto resp = co_await client.open(chat(svc.base(), "empty", true));
    if (!resp) co_return "failed";
    auto body = co_await resp.value()->read_all();
    co_return body ? "[" + body.value() + "]" : "failed";
  });
  EXPECT_EQ(empty, "[]");

  // Nothing listens on port 9 of loopback.
  auto refused = run([&]() -> boost::asio::awaitable<int> {
    UpstreamClient client;
    UpstreamRequest r = chat("http://127.0.0.1:9", "x", false);
    auto resp = co_await client.open(r);
    // A failed open carries an HTTP-style status, 502 when no connection can be made.
    co_return resp ? 0 : resp.error().status;
  });
  EXPECT_EQ(refused, 502);

  // Headers that do not come in time end the call.
  auto late = run([&]() -> boost::asio::awaitable<int> {
    UpstreamClient client;
    UpstreamRequest r = chat(svc.base(), "late-headers;wait=3000", true);
    // Allows 300 ms for headers against a service that waits 3000 ms before sending them.
    r.header_timeout = std::chrono::milliseconds(300);
    auto resp = co_await client.open(r);
    co_return resp ? 0 : resp.error().status;
  });
  EXPECT_EQ(late, 504);

  // A request still waiting for its headers can be closed by its caller.
  auto closed = run([&]() -> boost::asio::awaitable<int> {
    UpstreamClient client;
    UpstreamRequest r = chat(svc.base(), "late-headers;wait=30000", true);
    std::function<void()> close;
    // The client hands the caller a close function once the connection exists. The timer calls it
    // after 300 ms, while open is still waiting for headers, and open then fails with 502.
    r.on_connection = [&close](std::function<void()> c) { close = std::move(c); };
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(300));
    timer.async_wait([&](boost::system::error_code) {
      if (close) close();
    });
    auto resp = co_await client.open(r);
    co_return resp ? 0 : resp.error().status;
  });
  EXPECT_EQ(closed, 502);
  bool aborted = false;
  // Polls up to 200 times, about ten seconds.
  for (int i = 0; i < 200 && !aborted; ++i) {
    auto reqs = nlohmann::json::parse(get(svc.base(), "/__requests"), nullptr, false);
    aborted = reqs.is_array() && !reqs.empty() && reqs.back().value("aborted", false);
    if (!aborted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(aborted);
}
