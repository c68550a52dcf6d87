/*
 * Runs SQLite work on dedicated threads: one writer and a pool of read-only readers, each owning
 * its own connection and taking jobs from a mutex-guarded queue. open runs migrations on the
 * writer connection before any thread starts. Readers run each job in its own transaction; the
 * writer groups up to 64 jobs in one transaction with a savepoint each. close sets stopping_ and
 * joins the threads, which first drain their queues, so every queued job still gets run or fail
 * and then complete.
 */
#include "core/db/database.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace veyra::db {

Database::~Database() { close(); }

void Database::add_migrations(std::vector<Migration> steps) {
  for (auto& s : steps) migrations_.push_back(std::move(s));
}

void Database::open(const std::string& dir, int readers) {
  std::filesystem::create_directories(dir);
  path_ = (std::filesystem::path(dir) / "veyra.db").string();
  auto w = std::make_shared<Conn>(path_, true);
  // Migrations finish before any job thread exists, so no job sees an older schema.
  migrate(*w);
  stopping_ = false;
  writer_.threads.emplace_back([this, w] { writer_loop(w); });
  // At least one reader is started even when readers is 0 or negative.
  for (int i = 0; i < std::max(1, readers); ++i) {
    auto r = std::make_shared<Conn>(path_, false);
    // query_only makes any write attempted on a reader connection fail.
    r->exec("PRAGMA query_only=ON");
    readers_.threads.emplace_back([this, r] { reader_loop(r); });
  }
  open_ = true;
}

void Database::close() {
  if (!open_) return;
  {
    // Both mutexes are held while setting the flag, so neither loop can miss it between its check
    // and its wait.
    std::scoped_lock l(readers_.mu, writer_.mu);
    stopping_ = true;
  }
  readers_.cv.notify_all();
  writer_.cv.notify_all();
  for (auto* p : {&readers_, &writer_}) {
    for (auto& t : p->threads) t.join();
    p->threads.clear();
  }
  open_ = false;
}

void Database::push(std::unique_ptr<Job> job, bool writer) {
  Pool& p = writer ? writer_ : readers_;
  {
    std::lock_guard l(p.mu);
    p.q.push_back(std::move(job));
  }
  p.cv.notify_one();
}

void Database::write_detached(std::function<void(Conn&)> fn) {
  struct Detached final : Job {
    std::function<void(Conn&)> fn;
    bool bad = false;
    // Errors are caught inside run so that one failed background write does not abort the batch;
    // setting bad makes the writer roll back only this job's savepoint.
    void run(Conn& c) noexcept override {
      try {
        fn(c);
      } catch (const std::exception& e) {
        bad = true;
        std::cerr << "[Database] background write failed: " << e.what() << "\n";
      }
    }
    // A detached job has no waiter, so failure and completion need no action.
    void fail(std::exception_ptr) noexcept override {}
    void complete() noexcept override {}
    bool failed() const noexcept override { return bad; }
  };
  auto j = std::make_unique<Detached>();
  j->fn = std::move(fn);
  push(std::move(j), true);
}

void Database::reader_loop(std::shared_ptr<Conn> c) {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock l(readers_.mu);
      readers_.cv.wait(l, [&] { return stopping_ || !readers_.q.empty(); });
      // The loop ends only when the queue is empty, so jobs queued before close still run.
      if (readers_.q.empty()) return;
      job = std::move(readers_.q.front());
      readers_.q.pop_front();
    }
    try {
      c->exec("BEGIN");
      job->run(*c);
      c->exec("COMMIT");
    } catch (...) {
      try { c->exec("ROLLBACK"); } catch (...) {}
      job->fail(std::current_exception());
    }
    job->complete();
  }
}

void Database::writer_loop(std::shared_ptr<Conn> c) {
  constexpr size_t kMaxBatch = 64;
  for (;;) {
    std::vector<std::unique_ptr<Job>> batch;
    {
      std::unique_lock l(writer_.mu);
      writer_.cv.wait(l, [&] { return stopping_ || !writer_.q.empty(); });
      if (writer_.q.empty()) return;
      while (!writer_.q.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(writer_.q.front()));
        writer_.q.pop_front();
      }
    }
    // Group commit: each job in its own savepoint, one durable commit for all.
    try {
      // BEGIN IMMEDIATE takes the write lock at once rather than at the first write.
      c->exec("BEGIN IMMEDIATE");
      for (auto& job : batch) {
        c->exec("SAVEPOINT job");
        job->run(*c);
        // A job that failed keeps its exception as its outcome: undo its changes only.
        if (job->failed()) c->exec("ROLLBACK TO job");
        c->exec("RELEASE job");
      }
      c->exec("COMMIT");
    } catch (...) {
      auto e = std::current_exception();
      try { c->exec("ROLLBACK"); } catch (...) {}
      // An exception escaping a job's run, or a failed COMMIT, fails every job in the batch with
      // the same exception, including those that ran without error.
      for (auto& job : batch) job->fail(e);
    }
    for (auto& job : batch) job->complete();
  }
}

void Database::migrate(Conn& c) {
  c.exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations(module TEXT NOT NULL, version INTEGER NOT NULL, "
      "applied_at INTEGER NOT NULL, PRIMARY KEY(module, version))");
  // Modules in the order they registered; each module's steps by version.
  std::vector<std::string> modules;
  // Modules keep the order in which they first appear among the registered steps.
  for (auto& m : migrations_)
    if (std::find(modules.begin(), modules.end(), m.module) == modules.end()) modules.push_back(m.module);
  std::vector<Migration> steps;
  for (auto& mod : modules) {
    std::vector<Migration> own;
    for (auto& m : migrations_)
      if (m.module == mod) own.push_back(m);
    std::sort(own.begin(), own.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
    steps.insert(steps.end(), own.begin(), own.end());
  }
  for (auto& m : steps) {
    // Steps already recorded for that module and version are skipped, so reopening applies only
    // new ones.
    auto done = c.scalar("SELECT 1 FROM schema_migrations WHERE module=?1 AND version=?2", m.module, m.version);
    if (done) continue;
    // Each step and its record commit together; a failure rolls both back and rethrows, so open
    // fails.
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

}  // namespace veyra::db
