// The threads every engine runs its jobs on (see data/README.md): one writer connection that runs
// queued write and detached jobs in order, grouped into one transaction with a savepoint per job,
// and a few reader connections, each running one read job at a time in a read-only snapshot.
// An engine supplies its connections (as Lanes) and how it begins its transactions.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/conn_session.h"
#include "data/store.h"

namespace veyra::data {

// One connection as a pool thread uses it, with the Session its jobs get.
class Lane {
 public:
  virtual ~Lane() = default;
  virtual Session& session() = 0;
  // Statements without parameters: BEGIN, SAVEPOINT, COMMIT, ROLLBACK.
  virtual void exec(std::string_view sql) = 0;
  // Before each transaction; throws data::Unavailable when the connection cannot be used.
  virtual void ready() = 0;
};

// A Lane over an engine's connection type C and its ConnSession<C>. A C with ensure_open() (a
// connection that can be lost) has it called before each transaction.
template <class C>
class ConnLane final : public Lane {
 public:
  explicit ConnLane(std::unique_ptr<C> c) : c_(std::move(c)), session_(*c_) {}
  Session& session() override { return session_; }
  void exec(std::string_view sql) override { c_->exec(sql); }
  void ready() override {
    if constexpr (requires(C& c) { c.ensure_open(); }) c_->ensure_open();
  }

 private:
  std::unique_ptr<C> c_;
  ConnSession<C> session_;
};

template <class C>
std::unique_ptr<Lane> make_lane(std::unique_ptr<C> c) {
  return std::make_unique<ConnLane<C>>(std::move(c));
}

// How an engine begins its transactions (savepoints, COMMIT and ROLLBACK are standard SQL).
struct Transactions {
  std::string begin_read;   // a consistent, read-only snapshot
  std::string begin_write;  // a write transaction; its COMMIT returns once the data is durable
};

class PooledEngine final : public Engine {
 public:
  // Starts one thread per lane. `description` is what describe() returns.
  PooledEngine(std::string description, Transactions tx, std::unique_ptr<Lane> writer,
               std::vector<std::unique_ptr<Lane>> readers);
  ~PooledEngine() override;

  void submit(std::unique_ptr<Job> job, Access access) override;
  void close() override;
  std::string describe() const override { return description_; }

 private:
  struct Pool {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::unique_ptr<Job>> q;
    std::vector<std::thread> threads;
    bool stopping = false;
  };

  void reader_loop(Lane& lane);
  void writer_loop(Lane& lane);

  std::string description_;
  Transactions tx_;
  std::unique_ptr<Lane> writer_lane_;
  std::vector<std::unique_ptr<Lane>> reader_lanes_;
  Pool readers_, writer_;
};

}  // namespace veyra::data
