/*
 * Gives each test its own PostgreSQL database through libpq. pg_exec runs one statement over a
 * fresh connection, and PgTestDatabase creates a uniquely named database when built and
 * force-drops it when destroyed.
 */
#include "support/pg_test_db.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>

namespace veyra::test {

std::string pg_test_cluster() {
  const char* e = std::getenv("VEYRA_TEST_DATABASE");
  return e ? e : "";
}

std::string pg_url_with_database(const std::string& url, const std::string& name) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) throw std::runtime_error("not a postgresql:// URL: " + url);
  auto slash = url.find('/', scheme + 3);
  auto query = url.find('?', scheme + 3);
  std::string authority = url.substr(0, std::min(slash, query));
  std::string params = query == std::string::npos ? "" : url.substr(query);
  return authority + "/" + name + params;
}

void pg_exec(const std::string& url, const std::string& sql) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url.c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK)
    throw std::runtime_error("cannot connect to " + url + ": " + PQerrorMessage(conn.get()));
  std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), sql.c_str()), &PQclear);
  auto st = PQresultStatus(r.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
    throw std::runtime_error(sql + ": " + PQresultErrorMessage(r.get()));
}

PgTestDatabase::PgTestDatabase(std::string cluster_url) : cluster_(std::move(cluster_url)) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}() % 100000;
  // The pid, a per-process salt and a counter keep names distinct across parallel processes and
  // within one; digits only, so the name needs no quoting.
  name_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(salt) + "_" + std::to_string(counter++);
  pg_exec(cluster_, "CREATE DATABASE " + name_);
  url_ = pg_url_with_database(cluster_, name_);
}

PgTestDatabase::~PgTestDatabase() {
  // FORCE ends open sessions first; errors are swallowed so the destructor never throws.
  try {
    pg_exec(cluster_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (...) {
  }
}

}  // namespace veyra::test
