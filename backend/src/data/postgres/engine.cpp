#include "data/postgres/engine.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "data/postgres/conn.h"
#include "data/postgres/schema.h"
#include "data/postgres/session.h"

namespace veyra::data::postgres {

namespace {

// Every instance of a deployment runs this at start: the advisory lock makes the others wait
// while one applies the steps, so each step runs exactly once.
void apply_migrations(Conn& c) {
  c.exec("SELECT pg_advisory_lock(7260813)");
  try {
    c.exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations(module TEXT NOT NULL, version INTEGER NOT NULL, "
        "applied_at BIGINT NOT NULL, PRIMARY KEY(module, version))");
    for (const auto& m : ordered_migrations()) {
      if (c.scalar("SELECT 1 FROM schema_migrations WHERE module=$1 AND version=$2", m.module, m.version)) continue;
      c.exec("BEGIN");
      try {
        c.exec(m.sql);
        c.run("INSERT INTO schema_migrations(module, version, applied_at) "
              "VALUES($1, $2, (extract(epoch from now()) * 1000)::bigint)",
              m.module, m.version);
        c.exec("COMMIT");
        std::cout << "[Database] migrated " << m.module << " to version " << m.version << std::endl;
      } catch (...) {
        try { c.exec("ROLLBACK"); } catch (...) {}
        throw;
      }
    }
  } catch (...) {
    try { c.exec("SELECT pg_advisory_unlock(7260813)"); } catch (...) {}
    throw;
  }
  c.exec("SELECT pg_advisory_unlock(7260813)");
}

class PgEngine final : public Engine {
 public:
  PgEngine(const std::string& url, const EngineOptions& options) {
    auto w = std::make_shared<Conn>(url);
    apply_migrations(*w);
    describe_ = w->describe();
    std::vector<std::shared_ptr<Conn>> readers;
    for (int i = 0; i < std::max(1, options.readers); ++i) readers.push_back(std::make_shared<Conn>(url));
    writer_.threads.emplace_back([this, w] { writer_loop(w); });
    for (auto& r : readers) readers_.threads.emplace_back([this, r] { reader_loop(r); });
  }
  ~PgEngine() override { close(); }

  void submit(std::unique_ptr<Job> job, Access access) override {
    Pool& p = access == Access::read ? readers_ : writer_;
    {
      std::lock_guard l(p.mu);
      if (p.stopping) {
        job->fail(std::make_exception_ptr(Unavailable("database closed")));
        job->complete();
        return;
      }
      p.q.push_back(std::move(job));
    }
    p.cv.notify_one();
  }

  void close() override {
    for (auto* p : {&readers_, &writer_}) {
      {
        std::lock_guard l(p->mu);
        p->stopping = true;
      }
      p->cv.notify_all();
      for (auto& t : p->threads) t.join();
      p->threads.clear();
    }
  }

  std::string describe() const override { return describe_; }

 private:
  using Queued = std::unique_ptr<Job>;
  struct Pool {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Queued> q;
    std::vector<std::thread> threads;
    bool stopping = false;
  };

  // A lost connection is opened again before the next job; while that fails, jobs fail as
  // data::Unavailable (503) instead of waiting.
  static void ensure_connected(Conn& c) {
    if (!c.healthy() && !c.reconnect()) throw Unavailable("the database connection is lost");
  }

  void reader_loop(std::shared_ptr<Conn> c) {
    PgSession session(*c);
    for (;;) {
      Queued item;
      {
        std::unique_lock l(readers_.mu);
        readers_.cv.wait(l, [&] { return readers_.stopping || !readers_.q.empty(); });
        if (readers_.q.empty()) return;
        item = std::move(readers_.q.front());
        readers_.q.pop_front();
      }
      try {
        ensure_connected(*c);
        c->exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        item->run(session);
        c->exec("COMMIT");
      } catch (...) {
        try { c->exec("ROLLBACK"); } catch (...) {}
        item->fail(std::current_exception());
      }
      item->complete();
    }
  }

  void writer_loop(std::shared_ptr<Conn> c) {
    constexpr size_t kMaxBatch = 64;
    PgSession session(*c);
    for (;;) {
      std::vector<Queued> batch;
      {
        std::unique_lock l(writer_.mu);
        writer_.cv.wait(l, [&] { return writer_.stopping || !writer_.q.empty(); });
        if (writer_.q.empty()) return;
        while (!writer_.q.empty() && batch.size() < kMaxBatch) {
          batch.push_back(std::move(writer_.q.front()));
          writer_.q.pop_front();
        }
      }
      // Group commit: each job in its own savepoint, one commit for all; with synchronous_commit
      // on, COMMIT returns once the WAL is flushed, and only then are the jobs answered.
      try {
        ensure_connected(*c);
        c->exec("BEGIN");
        for (auto& item : batch) {
          c->exec("SAVEPOINT job");
          item->run(session);
          if (item->failed()) c->exec("ROLLBACK TO SAVEPOINT job");
          c->exec("RELEASE SAVEPOINT job");
        }
        c->exec("COMMIT");
      } catch (...) {
        auto e = std::current_exception();
        try { c->exec("ROLLBACK"); } catch (...) {}
        for (auto& item : batch) item->fail(e);
      }
      for (auto& item : batch) item->complete();
    }
  }

  std::string describe_;
  Pool readers_, writer_;
};

}  // namespace

std::unique_ptr<Engine> open_engine(const std::string& url, const EngineOptions& options) {
  return std::make_unique<PgEngine>(url, options);
}

}  // namespace veyra::data::postgres
