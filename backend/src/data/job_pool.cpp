/*
 * Runs data jobs on one thread per lane: a writer thread for write access and one thread per
 * reader lane. submit queues each job into the pool matching its access, and each loop pops jobs,
 * runs them inside a transaction and then calls complete(). close stops both pools and joins their
 * threads; jobs already queued still run, because a loop returns only once its queue is empty.
 */
#include "data/job_pool.h"

namespace veyra::data {

PooledEngine::PooledEngine(std::string description, Transactions tx, std::unique_ptr<Lane> writer,
                           std::vector<std::unique_ptr<Lane>> readers)
    : description_(std::move(description)),
      tx_(std::move(tx)),
      writer_lane_(std::move(writer)),
      reader_lanes_(std::move(readers)) {
  // The threads capture this, so they are joined in close(), which the destructor calls before any
  // member goes away.
  writer_.threads.emplace_back([this] { writer_loop(*writer_lane_); });
  for (auto& r : reader_lanes_) readers_.threads.emplace_back([this, lane = r.get()] { reader_loop(*lane); });
}

PooledEngine::~PooledEngine() { close(); }

// After close, the job fails with Unavailable and is completed at once on the caller's thread.
// Otherwise the notify comes after the lock is released.
void PooledEngine::submit(std::unique_ptr<Job> job, Access access) {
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

// Readers stop first, then the writer. Each pool is drained, because its loops keep taking jobs
// until the queue is empty. A second call finds no threads left to join.
void PooledEngine::close() {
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

void PooledEngine::reader_loop(Lane& lane) {
  for (;;) {
    std::unique_ptr<Job> item;
    {
      std::unique_lock l(readers_.mu);
      readers_.cv.wait(l, [&] { return readers_.stopping || !readers_.q.empty(); });
      // Wakes on stopping or on new work, and exits only when stopping with nothing left to run.
      if (readers_.q.empty()) return;
      item = std::move(readers_.q.front());
      readers_.q.pop_front();
    }
    try {
      // Each read job gets its own read-only transaction. On any exception the ROLLBACK is best
      // effort, and its own errors are swallowed so that the job keeps the original exception.
      lane.ready();
      lane.exec(tx_.begin_read);
      item->run(lane.session());
      lane.exec("COMMIT");
    } catch (...) {
      try { lane.exec("ROLLBACK"); } catch (...) {}
      item->fail(std::current_exception());
    }
    item->complete();
  }
}

void PooledEngine::writer_loop(Lane& lane) {
  // At most 64 queued write jobs share one transaction; any others wait for the next round.
  constexpr size_t kMaxBatch = 64;
  for (;;) {
    std::vector<std::unique_ptr<Job>> batch;
    {
      std::unique_lock l(writer_.mu);
      writer_.cv.wait(l, [&] { return writer_.stopping || !writer_.q.empty(); });
      if (writer_.q.empty()) return;
      while (!writer_.q.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(writer_.q.front()));
        writer_.q.pop_front();
      }
    }
    // Group commit: each job in its own savepoint, one durable commit for all; only then are the
    // jobs answered.
    try {
      lane.ready();
      lane.exec(tx_.begin_write);
      for (auto& item : batch) {
        lane.exec("SAVEPOINT job");
        item->run(lane.session());
        // A job that failed keeps its exception as its outcome: undo its changes only.
        if (item->failed()) lane.exec("ROLLBACK TO SAVEPOINT job");
        lane.exec("RELEASE SAVEPOINT job");
      }
      // A failure here, or in any savepoint statement, rolls back the whole batch and gives every
      // job in it the same exception, including jobs that had run cleanly.
      lane.exec("COMMIT");
    } catch (...) {
      auto e = std::current_exception();
      try { lane.exec("ROLLBACK"); } catch (...) {}
      for (auto& item : batch) item->fail(e);
    }
    // Jobs are answered only after the COMMIT or ROLLBACK, so none of them sees success before its
    // data is durable.
    for (auto& item : batch) item->complete();
  }
}

}  // namespace veyra::data
