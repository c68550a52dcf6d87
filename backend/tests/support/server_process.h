// Runs the real veyra-backend executable for a test: a free loopback port, a temporary
// data directory (kept across restarts of the same object), extra arguments and environment,
// and the server's standard output line by line.
#pragma once
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_client.h"
#include "support/pg_test_db.h"

namespace veyra::test {

// The built executable: $VEYRA_BACKEND_EXE, else the path CMake compiled in.
std::string backend_exe();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ServerOptions {
  std::vector<std::string> args;                            // e.g. {"--access-ttl", "1"}
  std::vector<std::pair<std::string, std::string>> env;     // added to the environment
  std::string data_dir;                                     // empty: a fresh temporary directory
  std::chrono::milliseconds start_timeout{30000};
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions opts = {});
  ~ServerProcess();  // kills the server if it still runs, removes a temporary data directory
  ServerProcess(const ServerProcess&) = delete;

  // Starts the server and waits until GET /api/v1/health answers code 0. Throws on failure.
  void start();
  // SIGTERM and wait; returns the exit status.
  int stop();
  // Sends a signal (SIGKILL by default) and waits for the process to end.
  void kill(int sig = 9);
  bool running() const;

  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& data_dir() const { return data_dir_; }
  // The server's --database URL when the tests run on PostgreSQL ($VEYRA_TEST_DATABASE): a database
  // of this object's own, kept across restarts. Empty on the embedded engine.
  std::string database_url() const { return pg_ ? pg_->url() : std::string(); }
  HttpClient client() const { return HttpClient(host(), port_); }

  // Lines the server wrote to standard output so far.
  std::vector<std::string> lines() const;
  size_t line_count() const;
  // Waits for a line (at index >= from) matching `re`; returns its sub-matches (index 0: the line).
  std::optional<std::vector<std::string>> wait_for_line(const std::regex& re, std::chrono::milliseconds timeout,
                                                        size_t from = 0) const;
  // The code of the newest "[SMS] <phone> <type> <code>" line at index >= from.
  std::optional<std::string> sms_code(const std::string& phone, const std::string& type, size_t from = 0,
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

 private:
  void reader(int fd);
  ServerOptions opts_;
  std::optional<TempDir> temp_;
  std::string data_dir_;
  std::optional<PgTestDatabase> pg_;
  int pid_ = -1;
  uint16_t port_ = 0;
  std::thread reader_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool eof_ = false;
};

// --- account helpers (throw std::runtime_error on an unexpected answer) ---
struct Account {
  int64_t id = 0;
  std::string name;      // phone or e-mail
  std::string password;
  std::string access;    // access token
  std::string refresh;   // refresh token
  json user;
};
// A fresh, unique mobile number ("13" + 9 digits).
std::string unique_phone();
Account register_user(HttpClient& c, const std::string& name, const std::string& password = "secret123");
Account login(HttpClient& c, const std::string& name, const std::string& password = "secret123",
              const std::string& device_type = "desktop", const std::string& device_name = "test-device");

}  // namespace veyra::test
