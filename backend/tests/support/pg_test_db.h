// PostgreSQL databases for tests: each server a test starts gets a database of its own on the
// test cluster (pg_cluster.sh), created empty and dropped when the test is done.
#pragma once
#include <string>

namespace veyra::test {

// The cluster to run against: $VEYRA_TEST_DATABASE (a postgresql:// URL), empty when unset
// (the tests then run on the embedded SQLite engine).
std::string pg_test_cluster();

// `url` with its database name replaced by `name` (postgresql://user@host/NAME?params).
std::string pg_url_with_database(const std::string& url, const std::string& name);

// A fresh empty database on the cluster at `cluster_url`; dropped (connections and all) when the
// object goes. Throws std::runtime_error when the cluster cannot be reached.
class PgTestDatabase {
 public:
  explicit PgTestDatabase(std::string cluster_url);
  ~PgTestDatabase();
  PgTestDatabase(const PgTestDatabase&) = delete;
  PgTestDatabase& operator=(const PgTestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const std::string& url() const { return url_; }

 private:
  std::string cluster_;
  std::string name_;
  std::string url_;
};

// Runs one statement on the database at `url` (no parameters); throws with the server's message.
void pg_exec(const std::string& url, const std::string& sql);

}  // namespace veyra::test
