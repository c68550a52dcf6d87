// The one data-access module. SQLite in WAL mode; one writer thread (all writes, grouped
// into shared transactions and committed with synchronous=FULL before anyone is answered)
// and a few reader threads, each with its own connection. Coroutines on the io_context hop
// to these threads with `co_await db.read(fn)` / `co_await db.write(fn)` and come back to
// their own executor with the result (or the exception `fn` threw).
#pragma once
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/async.h"
#include "core/db/sqlite.h"

namespace veyra::db {

namespace asio = boost::asio;

// One versioned schema step of a module. Steps of a module run in version order,
// each once, inside a transaction; applied ones are kept in schema_migrations(module, version).
struct Migration {
  std::string module;
  int version;
  std::string sql;
};

class Job {
 public:
  virtual ~Job() = default;
  virtual void run(Conn& c) noexcept = 0;           // does the work, keeps result or exception
  virtual void fail(std::exception_ptr e) noexcept = 0;  // replaces the outcome (commit failed)
  virtual void complete() noexcept = 0;             // hands the outcome back to the waiting coroutine
  virtual bool failed() const noexcept = 0;         // run() ended with an exception
};

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;

  // Registers migrations; call before open().
  void add_migrations(std::vector<Migration> steps);
  // Opens <dir>/veyra.db, runs pending migrations, starts the threads.
  void open(const std::string& dir, int readers = 2);
  void close();
  bool is_open() const { return open_; }
  const std::string& path() const { return path_; }

  // Runs fn(Conn&) on a reader thread inside a read transaction (one snapshot).
  // fn's result type must be void or default-constructible.
  // Callables must be NAMED (lvalues; they are copied into the job): GCC 12 miscompiles
  // inline lambda temporaries that live across a co_await (see async.h). So:
  //   auto job = [id](db::Conn& c) { ... };  auto r = co_await app.db.read(job);
  template <class F>
  auto read(F& fn) -> asio::awaitable<std::invoke_result_t<F&, Conn&>> {
    return submit<F>(F(fn), false);
  }
  // Runs fn(Conn&) on the writer thread inside a transaction (a savepoint of a group commit);
  // resumes only after the commit is durable. Throwing from fn rolls back fn's changes only.
  // Do not BEGIN/COMMIT inside fn.
  template <class F>
  auto write(F& fn) -> asio::awaitable<std::invoke_result_t<F&, Conn&>> {
    return submit<F>(F(fn), true);
  }
  // Blocking forms for command-line tools and subcommands (never on an io thread).
  template <class F>
  auto read_blocking(F fn) -> std::invoke_result_t<F, Conn&> {
    return blocking<F>(std::move(fn), false);
  }
  template <class F>
  auto write_blocking(F fn) -> std::invoke_result_t<F, Conn&> {
    return blocking<F>(std::move(fn), true);
  }
  // Fire-and-forget write (errors are logged).
  void write_detached(std::function<void(Conn&)> fn);

  void push(std::unique_ptr<Job> job, bool writer);

 private:
  template <class R>
  using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  template <class F, class R, class Handler>
  class AsyncJob final : public Job {
   public:
    AsyncJob(F fn, Handler h)
        : fn_(std::move(fn)), h_(std::move(h)), work_(asio::make_work_guard(asio::get_associated_executor(h_))) {}
    void run(Conn& c) noexcept override {
      try {
        if constexpr (std::is_void_v<R>) {
          fn_(c);
          out_.emplace();
        } else {
          out_.emplace(R(fn_(c)));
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
    Database* db;
    bool writer;
    F fn;
    template <class H>
    void operator()(H handler) {
      db->push(std::make_unique<AsyncJob<F, R, H>>(std::move(fn), std::move(handler)), writer);
    }
  };

  // Not a coroutine itself (no frame holding the callable): the job carries it.
  template <class F, class R = std::invoke_result_t<F, Conn&>>
  asio::awaitable<R> submit(F&& fn, bool writer) {
    using C = typename veyra::detail::Carrier<R>::type;
    return veyra::detail::finish<R>(
        asio::async_initiate<decltype(asio::use_awaitable), typename veyra::detail::CompletionSig<C>::type>(
            SubmitInit<F, C>{this, writer, std::move(fn)}, asio::use_awaitable));
  }

  template <class F, class R = std::invoke_result_t<F, Conn&>>
  R blocking(F fn, bool writer);

  struct Pool {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::unique_ptr<Job>> q;
    std::vector<std::thread> threads;
  };
  void reader_loop(std::shared_ptr<Conn> c);
  void writer_loop(std::shared_ptr<Conn> c);
  void migrate(Conn& c);

  std::vector<Migration> migrations_;
  std::string path_;
  bool open_ = false;
  bool stopping_ = false;
  Pool readers_, writer_;
};

template <class F, class R>
R Database::blocking(F fn, bool writer) {
  struct Sync final : Job {
    F fn;
    std::optional<Slot<R>> out;
    std::exception_ptr err;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    explicit Sync(F f) : fn(std::move(f)) {}
    void run(Conn& c) noexcept override {
      try {
        if constexpr (std::is_void_v<R>) {
          fn(c);
          out.emplace();
        } else {
          out.emplace(fn(c));
        }
      } catch (...) {
        err = std::current_exception();
      }
    }
    void fail(std::exception_ptr e) noexcept override { err = e; }
    bool failed() const noexcept override { return err != nullptr; }
    void complete() noexcept override {
      std::lock_guard l(mu);
      done = true;
      cv.notify_all();
    }
  };
  auto job = std::make_unique<Sync>(std::move(fn));
  Sync* raw = job.get();
  // The job object must outlive completion: keep ownership here and hand the pool a forwarder.
  struct Fwd final : Job {
    Sync* s;
    explicit Fwd(Sync* s) : s(s) {}
    void run(Conn& c) noexcept override { s->run(c); }
    void fail(std::exception_ptr e) noexcept override { s->fail(e); }
    void complete() noexcept override { s->complete(); }
    bool failed() const noexcept override { return s->failed(); }
  };
  push(std::make_unique<Fwd>(raw), writer);
  std::unique_lock l(raw->mu);
  raw->cv.wait(l, [&] { return raw->done; });
  if (raw->err) std::rethrow_exception(raw->err);
  if constexpr (!std::is_void_v<R>) return std::move(*raw->out);
}

}  // namespace veyra::db
