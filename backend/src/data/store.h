// The data layer's front: an Engine runs jobs on its own threads, each job with a data::Session
// (one connection, one transaction); coroutines await them through Store:
//
//   auto job = [uid](data::Session& s) { return s.devices().list_active(uid); };
//   auto list = co_await app.data().read(job);      // or .write(job)
//
// Engines: "sqlite:DIR" (data/sqlite, the embedded default) and "postgresql://..." (data/postgres).
#pragma once
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "core/async.h"
#include "data/errors.h"
#include "data/session.h"

namespace veyra::data {

namespace asio = boost::asio;

// A unit of work an engine runs on one of its threads.
class Job {
 public:
  virtual ~Job() = default;
  virtual void run(Session& s) noexcept = 0;             // does the work, keeps result or exception
  virtual void fail(std::exception_ptr e) noexcept = 0;  // replaces the outcome (the commit failed)
  virtual void complete() noexcept = 0;                  // hands the outcome back to the waiting side
  virtual bool failed() const noexcept = 0;              // run() ended with an exception
};

enum class Access {
  read,      // one consistent snapshot; never writes
  write,     // a transaction of its own (or a savepoint of a group commit); complete() only once the
             // commit is durable. A job that throws has its changes undone, and only its own.
  detached,  // like write, nobody waits; a failure is logged ("[Database] background write failed: ...")
};

struct EngineOptions {
  int readers = 2;  // connections for read jobs
};

// What an engine implements (see data/README.md).
class Engine {
 public:
  virtual ~Engine() = default;
  // Queues a job. Write and detached jobs run in the order they were queued.
  virtual void submit(std::unique_ptr<Job> job, Access access) = 0;
  // Finishes queued jobs, stops the threads, closes the connections. Idempotent.
  virtual void close() = 0;
  // "sqlite:/path/to/veyra.db", "postgresql://host:port/db" (never a password).
  virtual std::string describe() const = 0;
};

// The engine a database URL names: "sqlite:DIR" (file DIR/veyra.db) or "postgresql://...".
// Opening runs pending migrations. Throws std::invalid_argument for an unknown URL and
// data::Unavailable when the database cannot be opened.
std::unique_ptr<Engine> open_engine(const std::string& url, const EngineOptions& options = {});

// Awaitable access to an engine.
class Store {
 public:
  Store() = default;
  explicit Store(std::unique_ptr<Engine> e) : engine_(std::move(e)) {}
  Store(const Store&) = delete;
  ~Store() { close(); }

  void reset(std::unique_ptr<Engine> e) {
    close();
    engine_ = std::move(e);
  }
  bool is_open() const { return engine_ != nullptr; }
  void close() {
    if (engine_) engine_->close();
  }
  Engine& engine() { return *engine_; }

  // Runs fn(Session&) as a read job. fn's result must be void or default-constructible (or is
  // carried in an optional). Callables must be NAMED (lvalues; they are copied into the job): GCC 12
  // miscompiles inline lambda temporaries that live across a co_await (see core/async.h).
  template <class F>
  auto read(F& fn) -> asio::awaitable<std::invoke_result_t<F&, Session&>> {
    return submit<F>(F(fn), Access::read);
  }
  // Runs fn(Session&) as a write job; resumes only after the commit is durable. Throwing from fn
  // undoes fn's changes only.
  template <class F>
  auto write(F& fn) -> asio::awaitable<std::invoke_result_t<F&, Session&>> {
    return submit<F>(F(fn), Access::write);
  }
  // Fire-and-forget write (failures are logged). Runs after every write queued before it.
  void write_detached(std::function<void(Session&)> fn);
  // Blocking forms for command-line tools and subcommands (never on an io thread).
  template <class F>
  auto read_blocking(F fn) -> std::invoke_result_t<F&, Session&> {
    return blocking<F>(std::move(fn), Access::read);
  }
  template <class F>
  auto write_blocking(F fn) -> std::invoke_result_t<F&, Session&> {
    return blocking<F>(std::move(fn), Access::write);
  }

 private:
  template <class R>
  using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  template <class F, class R, class Handler>
  class AsyncJob final : public Job {
   public:
    AsyncJob(F fn, Handler h)
        : fn_(std::move(fn)), h_(std::move(h)), work_(asio::make_work_guard(asio::get_associated_executor(h_))) {}
    void run(Session& s) noexcept override {
      try {
        if constexpr (std::is_void_v<R>) {
          fn_(s);
          out_.emplace();
        } else {
          out_.emplace(R(fn_(s)));
        }
      } catch (...) {
        err_ = std::current_exception();
      }
    }
    void fail(std::exception_ptr e) noexcept override {
      err_ = e;
      out_.reset();
    }
    bool failed() const noexcept override { return err_ != nullptr; }
    void complete() noexcept override {
      auto ex = work_.get_executor();
      if constexpr (std::is_void_v<R>) {
        asio::post(ex, [h = std::move(h_), err = err_]() mutable { h(err); });
      } else {
        asio::post(ex, [h = std::move(h_), err = err_, out = std::move(out_)]() mutable {
          h(err, out ? std::move(*out) : R{});
        });
      }
      work_.reset();
    }

   private:
    F fn_;
    Handler h_;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
    std::optional<Slot<R>> out_;
    std::exception_ptr err_;
  };

  template <class F, class R>
  struct SubmitInit {
    Store* store;
    Access access;
    F fn;
    template <class H>
    void operator()(H handler) {
      store->engine_->submit(std::make_unique<AsyncJob<F, R, H>>(std::move(fn), std::move(handler)), access);
    }
  };

  // Not a coroutine itself (no frame holding the callable): the job carries it.
  template <class F, class R = std::invoke_result_t<F&, Session&>>
  asio::awaitable<R> submit(F&& fn, Access access) {
    using C = typename veyra::detail::Carrier<R>::type;
    return veyra::detail::finish<R>(
        asio::async_initiate<decltype(asio::use_awaitable), typename veyra::detail::CompletionSig<C>::type>(
            SubmitInit<F, C>{this, access, std::move(fn)}, asio::use_awaitable));
  }

  template <class F, class R = std::invoke_result_t<F&, Session&>>
  R blocking(F fn, Access access);

  std::unique_ptr<Engine> engine_;
};

template <class F, class R>
R Store::blocking(F fn, Access access) {
  struct Shared {
    std::optional<Slot<R>> out;
    std::exception_ptr err;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  struct Sync final : Job {
    F fn;
    std::shared_ptr<Shared> st;
    Sync(F f, std::shared_ptr<Shared> s) : fn(std::move(f)), st(std::move(s)) {}
    void run(Session& s) noexcept override {
      try {
        if constexpr (std::is_void_v<R>) {
          fn(s);
          st->out.emplace();
        } else {
          st->out.emplace(fn(s));
        }
      } catch (...) {
        st->err = std::current_exception();
      }
    }
    void fail(std::exception_ptr e) noexcept override { st->err = e; }
    bool failed() const noexcept override { return st->err != nullptr; }
    void complete() noexcept override {
      std::lock_guard l(st->mu);
      st->done = true;
      st->cv.notify_all();
    }
  };
  auto st = std::make_shared<Shared>();
  engine_->submit(std::make_unique<Sync>(std::move(fn), st), access);
  std::unique_lock l(st->mu);
  st->cv.wait(l, [&] { return st->done; });
  if (st->err) std::rethrow_exception(st->err);
  if constexpr (!std::is_void_v<R>) return std::move(*st->out);
}

}  // namespace veyra::data
