#include "data/sqlite/engine.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "data/sqlite/conn.h"
#include "data/sqlite/session.h"

namespace veyra::data::sqlite {

namespace {

void apply_migrations(Conn& c) {
  c.exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations(module TEXT NOT NULL, version INTEGER NOT NULL, "
      "applied_at INTEGER NOT NULL, PRIMARY KEY(module, version))");
  // Modules in the order they are listed; each module's steps by version.
  const auto& all = migrations();
  std::vector<std::string> modules;
  for (auto& m : all)
    if (std::find(modules.begin(), modules.end(), m.module) == modules.end()) modules.push_back(m.module);
  std::vector<Migration> steps;
  for (auto& mod : modules) {
    std::vector<Migration> own;
    for (auto& m : all)
      if (m.module == mod) own.push_back(m);
    std::sort(own.begin(), own.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
    steps.insert(steps.end(), own.begin(), own.end());
  }
  for (auto& m : steps) {
    if (c.scalar("SELECT 1 FROM schema_migrations WHERE module=?1 AND version=?2", m.module, m.version)) continue;
    c.exec("BEGIN IMMEDIATE");
    try {
      c.exec(m.sql);
      c.run("INSERT INTO schema_migrations(module, version, applied_at) VALUES(?1, ?2, strftime('%s','now')*1000)",
            m.module, m.version);
      c.exec("COMMIT");
      std::cout << "[Database] migrated " << m.module << " to version " << m.version << std::endl;
    } catch (...) {
      try { c.exec("ROLLBACK"); } catch (...) {}
      throw;
    }
  }
}

class SqliteEngine final : public Engine {
 public:
  SqliteEngine(const std::string& dir, const EngineOptions& options) {
    std::filesystem::create_directories(dir);
    path_ = (std::filesystem::path(dir) / "veyra.db").string();
    auto w = std::make_shared<Conn>(path_, true);
    apply_migrations(*w);
    writer_.threads.emplace_back([this, w] { writer_loop(w); });
    for (int i = 0; i < std::max(1, options.readers); ++i) {
      auto r = std::make_shared<Conn>(path_, false);
      r->exec("PRAGMA query_only=ON");
      readers_.threads.emplace_back([this, r] { reader_loop(r); });
    }
  }
  ~SqliteEngine() override { close(); }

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

  std::string describe() const override { return "sqlite:" + path_; }

 private:
  using Queued = std::unique_ptr<Job>;
  struct Pool {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Queued> q;
    std::vector<std::thread> threads;
    bool stopping = false;
  };

  void reader_loop(std::shared_ptr<Conn> c) {
    SqliteSession session(*c);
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
        c->exec("BEGIN");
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
    SqliteSession session(*c);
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
      // Group commit: each job in its own savepoint, one durable commit for all.
      try {
        c->exec("BEGIN IMMEDIATE");
        for (auto& item : batch) {
          c->exec("SAVEPOINT job");
          item->run(session);
          // A job that failed keeps its exception as its outcome: undo its changes only.
          if (item->failed()) c->exec("ROLLBACK TO job");
          c->exec("RELEASE job");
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

  std::string path_;
  Pool readers_, writer_;
};

}  // namespace

std::unique_ptr<Engine> open_engine(const std::string& dir, const EngineOptions& options) {
  return std::make_unique<SqliteEngine>(dir, options);
}

}  // namespace veyra::data::sqlite
