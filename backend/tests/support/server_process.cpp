/*
 * Runs the backend as a child process for black-box tests. start spawns it on an OS-chosen port
 * with stdout piped to a reader thread, which splits the output into lines under mu_ and wakes
 * waiters through cv_. start then waits for the "listening on" line to learn the port and polls
 * the health route until it answers. wait_for_line and sms_code search this shared line log from a
 * given index, so callers record line_count() before an action. stop and kill reap the child and
 * join the reader, and the free functions register and log in users through an HttpClient.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <stdexcept>

extern char** environ;

namespace veyra::test {

// The environment variable comes first, then the compiled-in path, else a bare name. posix_spawn
// does not search PATH, so that name is taken relative to the working directory.
std::string backend_exe() {
  if (const char* e = std::getenv("VEYRA_BACKEND_EXE"); e && *e) return e;
#ifdef VEYRA_BACKEND_EXE_PATH
  return VEYRA_BACKEND_EXE_PATH;
#else
  return "veyra-backend";
#endif
}

TempDir::TempDir() {
  auto base = std::filesystem::temp_directory_path();
  std::string tmpl = (base / "veyra-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX suffix in place and creates the directory under that unique name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}
TempDir::~TempDir() {
  std::error_code ec;
  // Errors are ignored so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

// A temporary data directory is made only when none is given. A PostgreSQL database is made only
// when a test cluster is set and the caller passed no --database of their own.
ServerProcess::ServerProcess(ServerOptions opts) : opts_(std::move(opts)) {
  if (opts_.data_dir.empty()) {
    temp_.emplace();
    data_dir_ = temp_->path().string();
  } else {
    data_dir_ = opts_.data_dir;
  }
  bool names_database = false;
  for (auto& a : opts_.args) names_database = names_database || a == "--database";
  if (auto cluster = pg_test_cluster(); !cluster.empty() && !names_database) pg_.emplace(cluster);
}

ServerProcess::~ServerProcess() {
  // SIGKILL cannot be caught, so teardown does not wait on the server's own shutdown.
  if (running()) kill(SIGKILL);
  if (reader_.joinable()) reader_.join();
}

bool ServerProcess::running() const { return pid_ > 0; }

void ServerProcess::start() {
  if (running()) throw std::runtime_error("server already running");
  // The previous run's reader ends at EOF once that child is gone, so it is joined before a new
  // one starts.
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard l(mu_);
    eof_ = false;
  }
  int fds[2];
  // With O_CLOEXEC, the child inherits only the write end duplicated onto fd 1.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {backend_exe(), "--listen", "127.0.0.1:0", "--data-dir", data_dir_};
  if (pg_) args.insert(args.end(), {"--database", pg_->url()});
  for (auto& a : opts_.args) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  // Copies this process's environment minus the names opts_.env overrides, then appends the
  // overrides, so each overridden name appears once.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool overridden = false;
    for (auto& [k, v] : opts_.env)
      if (kv.rfind(k + "=", 0) == 0) overridden = true;
    if (!overridden) envs.push_back(kv);
  }
  for (auto& [k, v] : opts_.env) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its copy of the write end; otherwise the reader would never see EOF.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  pid_ = pid;
  // lines_ is kept across runs, so only lines after this index count and an earlier run's
  // "listening" line is never taken.
  size_t from = line_count();
  reader_ = std::thread([this, fd = fds[0]] { reader(fd); });

  auto m = wait_for_line(std::regex(R"(\[Server\] listening on [^ ]+:(\d+))"), opts_.start_timeout, from);
  if (!m) {
    kill(SIGKILL);
    throw std::runtime_error("the server did not start; output:\n" + [&] {
      std::string all;
      for (auto& l : lines()) all += l + "\n";
      return all;
    }());
  }
  // Group [1] of the match is the port.
  port_ = static_cast<uint16_t>(std::stoi((*m)[1]));
  // The health poll gets a fresh start_timeout and runs every 50 ms; errors while the server is
  // still coming up are swallowed.
  auto deadline = std::chrono::steady_clock::now() + opts_.start_timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      auto c = client();
      auto r = c.get("/health");
      if (r.status == 200 && r.code() == 0) return;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(SIGKILL);
  throw std::runtime_error("the server did not answer /api/v1/health");
}

// Splits the bytes at newlines and publishes complete lines in one locked batch, keeping any
// partial text until more arrives. At EOF or a read error, a final unterminated line is still
// published and eof_ is set so waiters stop.
void ServerProcess::reader(int fd) {
  std::string partial;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buf, static_cast<size_t>(n));
    size_t pos;
    std::vector<std::string> done;
    while ((pos = partial.find('\n')) != std::string::npos) {
      done.push_back(partial.substr(0, pos));
      partial.erase(0, pos + 1);
    }
    if (!done.empty()) {
      std::lock_guard l(mu_);
      for (auto& d : done) lines_.push_back(std::move(d));
      cv_.notify_all();
    }
  }
  close(fd);
  std::lock_guard l(mu_);
  if (!partial.empty()) lines_.push_back(partial);
  eof_ = true;
  cv_.notify_all();
}

int ServerProcess::stop() {
  if (!running()) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  // Gives the exit code for a normal exit, else 128 plus the signal number, so a death by SIGTERM
  // gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ServerProcess::kill(int sig) {
  if (!running()) return;
  ::kill(pid_, sig);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
}

std::vector<std::string> ServerProcess::lines() const {
  std::lock_guard l(mu_);
  return lines_;
}

size_t ServerProcess::line_count() const {
  std::lock_guard l(mu_);
  return lines_.size();
}

// Scans from `from` and resumes where it stopped after each wake. Returns the capture groups with
// the whole line in [0], or nullopt on EOF without a match or on timeout.
std::optional<std::vector<std::string>> ServerProcess::wait_for_line(const std::regex& re,
                                                                     std::chrono::milliseconds timeout,
                                                                     size_t from) const {
  std::unique_lock l(mu_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t i = from;
  for (;;) {
    for (; i < lines_.size(); ++i) {
      std::smatch m;
      if (std::regex_search(lines_[i], m, re)) {
        std::vector<std::string> out;
        for (auto& g : m) out.push_back(g.str());
        out[0] = lines_[i];
        return out;
      }
    }
    if (eof_) return std::nullopt;
    // After a timeout, lines that arrived meanwhile are still scanned once before giving up.
    if (cv_.wait_until(l, deadline) == std::cv_status::timeout && i >= lines_.size()) return std::nullopt;
  }
}

// Waits for the first matching six-digit code, then rescans from `from` under the lock and keeps
// the last match, so a resent code wins.
std::optional<std::string> ServerProcess::sms_code(const std::string& phone, const std::string& type, size_t from,
                                                   std::chrono::milliseconds timeout) const {
  std::regex re("^\\[SMS\\] " + phone + " " + type + " (\\d{6})$");
  auto m = wait_for_line(re, timeout, from);
  if (!m) return std::nullopt;
  // Newest one after the first match.
  std::optional<std::string> code = (*m)[1];
  std::lock_guard l(mu_);
  for (size_t i = from; i < lines_.size(); ++i) {
    std::smatch sm;
    if (std::regex_search(lines_[i], sm, re)) code = sm[1].str();
  }
  return code;
}

// Prints "13" followed by nine digits from a per-process random base, the pid and a counter
// stepping by 7, modulo 10^9. For example, base 5, pid 1234 and counter 0 give 50000 + 0 + 1234 =
// 51234, printed as "13000051234".
std::string unique_phone() {
  static std::atomic<uint32_t> counter{0};
  static const uint32_t base = static_cast<uint32_t>(std::random_device{}() % 90000);
  uint32_t n = (base * 10000 + counter++ * 7 + static_cast<uint32_t>(getpid() % 10000)) % 1000000000u;
  char buf[16];
  std::snprintf(buf, sizeof buf, "13%09u", n);
  return buf;
}

// Throws with the status and body unless the HTTP status is 200 and the envelope code is 0;
// otherwise it reads user, user.id, accessToken and refreshToken from data.
static Account from_session(const HttpResponse& r, const std::string& name, const std::string& pw, const char* what) {
  if (r.status != 200 || r.code() != 0)
    throw std::runtime_error(std::string(what) + " " + name + " failed: " + std::to_string(r.status) + " " + r.body);
  Account a;
  a.name = name;
  a.password = pw;
  a.user = r.data()["user"];
  a.id = a.user["id"].get<int64_t>();
  a.access = r.data()["accessToken"].get<std::string>();
  a.refresh = r.data()["refreshToken"].get<std::string>();
  return a;
}

Account register_user(HttpClient& c, const std::string& name, const std::string& password) {
  return from_session(c.post("/auth/register", {{"phone", name}, {"password", password}}), name, password, "register");
}

Account login(HttpClient& c, const std::string& name, const std::string& password, const std::string& device_type,
              const std::string& device_name) {
  return from_session(c.post("/auth/login", {{"phone", name},
                                              {"password", password},
                                              {"deviceType", device_type},
                                              {"deviceName", device_name}}),
                      name, password, "login");
}

}  // namespace veyra::test
