/*
 * Turns a database URL into an engine, and wraps fire-and-forget writes in a job that logs
 * failures instead of reporting them.
 */
#include "data/store.h"

#include <iostream>
#include <stdexcept>

#include "data/sqlite/engine.h"
#ifdef VEYRA_WITH_POSTGRES
#include "data/postgres/engine.h"
#endif

namespace veyra::data {

std::unique_ptr<Engine> open_engine(const std::string& url, const EngineOptions& options) {
  // rfind(prefix, 0) == 0 tests for a prefix. "sqlite:" is 7 characters, so "sqlite:/srv/db" gives
  // the directory "/srv/db".
  if (url.rfind("sqlite:", 0) == 0) {
    const std::string dir = url.substr(7);
    if (dir.empty()) throw std::invalid_argument("--database sqlite:DIR needs a directory");
    return sqlite::open_engine(dir, options);
  }
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
#ifdef VEYRA_WITH_POSTGRES
    return postgres::open_engine(url, options);
#else
    throw std::invalid_argument(
        "this veyra-backend was built without the PostgreSQL engine (configure with -DVEYRA_BACKEND_WITH_POSTGRES=ON)");
#endif
  }
  throw std::invalid_argument("unknown --database (expected sqlite:DIR or postgresql://...)");
}

void Store::write_detached(std::function<void(Session&)> fn) {
  // The job keeps nothing to return. run catches exceptions from fn and logs them. fail logs a
  // failed commit. complete does nothing, because no caller is waiting.
  class Detached final : public Job {
   public:
    explicit Detached(std::function<void(Session&)> fn) : fn_(std::move(fn)) {}
    void run(Session& s) noexcept override {
      try {
        fn_(s);
      } catch (const std::exception& e) {
        bad_ = true;
        std::cerr << "[Database] background write failed: " << e.what() << std::endl;
      }
    }
    void fail(std::exception_ptr e) noexcept override {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        std::cerr << "[Database] background write failed: " << x.what() << std::endl;
      } catch (...) {
      }
    }
    void complete() noexcept override {}
    bool failed() const noexcept override { return bad_; }

   private:
    std::function<void(Session&)> fn_;
    bool bad_ = false;
  };
  engine_->submit(std::make_unique<Detached>(std::move(fn)), Access::detached);
}

}  // namespace veyra::data
