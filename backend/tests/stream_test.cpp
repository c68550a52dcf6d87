// The streaming side of the server, in process: a handler that writes its response chunk by
// chunk reaches the client piece by piece, and learns when the client goes away.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <thread>

#include "core/app.h"
#include "core/http/server.h"
#include "core/modules.h"
#include "support/server_process.h"

using namespace veyra;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Suspends only the calling coroutine on its own executor, so other work on the same io_context
// keeps running while a handler waits.
asio::awaitable<void> sleep_ms(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

// Runs a whole App inside the test process on a runner thread. Two extra streaming routes let the
// tests steer and watch their progress through the atomic flags release and disconnected.
struct InProcess : ::testing::Test {
  void SetUp() override {
    Config cfg;
    // Port 0 lets the OS choose a free port; bound_port() reports it once serve() has bound.
    cfg.listen_port = 0;
    cfg.data_dir = dir.path().string();
    app = std::make_unique<App>(cfg);
    register_health_routes(*app);
    app->router.add("GET", "/test/stream", [this](http::Ctx& ctx) -> asio::awaitable<http::Reply> {
      auto& out = ctx.stream();
      co_await out.begin(200, "text/event-stream");
      co_await out.write("data: first\n\n");
      while (!release) co_await sleep_ms(5);
      co_await out.write("data: second\n\n");
      co_await out.write("data: [DONE]\n\n");
      co_return http::Reply{};
    });
    app->router.add("GET", "/test/endless", [this](http::Ctx& ctx) -> asio::awaitable<http::Reply> {
      auto& out = ctx.stream();
      co_await out.begin(200, "text/event-stream");
      co_await out.write("data: tick\n\n");
      auto ticker = [&]() -> asio::awaitable<void> {
        for (;;) co_await sleep_ms(20);
      };
      // Whichever side finishes first cancels the other. The ticker never ends, so the handler
      // moves on only once the client is gone.
      co_await (ticker() || out.wait_disconnect());
      disconnected = true;
      co_return http::Reply{};
    });
    app->open_database();
    runner = std::thread([this] { app->serve(); });
    // Waits up to 500 × 10 ms = 5 s for serve() on the runner thread to bind.
    for (int i = 0; i < 500 && app->bound_port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(app->bound_port(), 0);
  }
  void TearDown() override {
    // Setting release before stop lets a handler still looping on it finish, so serve() can return
    // for the join.
    release = true;
    app->stop();
    runner.join();
  }
  test::TempDir dir;
  std::unique_ptr<App> app;
  std::thread runner;
  std::atomic<bool> release{false}, disconnected{false};
};

TEST_F(InProcess, ChunksReachTheClientBeforeTheHandlerFinishes) {
  test::HttpClient c("127.0.0.1", app->bound_port());
  auto s = c.stream("GET", "/test/stream");
  EXPECT_EQ(s->status(), 200);
  EXPECT_EQ(s->header("content-type"), "text/event-stream");
  std::string got;
  while (got.find("first") == std::string::npos) {
    auto piece = s->next();
    ASSERT_TRUE(piece);
    got += *piece;
  }
  EXPECT_EQ(got.find("second"), std::string::npos);  // the handler is still waiting
  release = true;
  got += s->rest();
  EXPECT_NE(got.find("data: second\n\ndata: [DONE]\n\n"), std::string::npos);
}

TEST_F(InProcess, HandlerLearnsThatTheClientWentAway) {
  test::HttpClient c("127.0.0.1", app->bound_port());
  auto s = c.stream("GET", "/test/endless");
  ASSERT_TRUE(s->next());
  // Closing after the first piece leaves the handler waiting on the ticker-or-disconnect race.
  s->close();
  // Waits up to 1000 × 10 ms = 10 s for the handler to see the disconnect.
  for (int i = 0; i < 1000 && !disconnected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(disconnected);
  // the server still answers others
  EXPECT_EQ(c.get("/health").code(), 0);
}

}  // namespace
