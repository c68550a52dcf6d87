/*
 * Runs document parsing in child processes of this same executable, so a crash, a runaway
 * allocation or a slow file cannot take the server down with it. parse() admits at most
 * workers+queue parses at once and runs run_child on the pool's own threads. run_child spawns the
 * child with its limits as flags, streams the document to its stdin under a deadline, collects
 * JSON from its stdout, and turns the exit into a Result. run_parse_command is the child side: it
 * sets its own limits, reads stdin, extracts text and prints one JSON object. stop() and run_child
 * share children_ and stopped_ under mu_, so shutdown kills every running child and no new one
 * starts afterwards.
 */
#include "gateway/parse_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/async.h"
#include "core/config.h"
#include "core/http/message.h"

// The parent's environment, passed unchanged to each spawned child.
extern char** environ;

namespace veyra::gateway {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kBusy = "文档解析任务较多，请稍后再试";
constexpr const char* kTooSlow = "文档解析超时，文件可能过于复杂，请拆分后重试";
constexpr const char* kFailed = "文档无法解析，文件可能已损坏或过于复杂";

// Pipe ends are created O_CLOEXEC so that a child spawned concurrently by another pool thread does
// not inherit them. close_fd resets the descriptor to -1, so a later close or the destructor skips
// ends that are already closed.
struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  static void close_fd(int& f) {
    if (f >= 0) ::close(f);
    f = -1;
  }
  ~Pipe() {
    close_fd(fd[0]);
    close_fd(fd[1]);
  }
};

int64_t option_int(const Config& c, const char* name, int64_t dflt) {
  auto v = c.option(name);
  // A missing, empty or unparsable flag gives dflt. std::stoll accepts a leading number, so
  // "12abc" reads as 12.
  if (!v || v->empty()) return dflt;
  try {
    return std::stoll(*v);
  } catch (...) {
    return dflt;
  }
}

}  // namespace

// The thread pool always has at least one thread, even when workers is 0 or negative.
ParsePool::ParsePool(ParsePoolOptions o) : opt_(std::move(o)), pool_(static_cast<std::size_t>(std::max(1, opt_.workers))) {}

ParsePool::~ParsePool() {
  // Killing the children first makes each blocked run_child see its output close and return, so
  // join() does not wait out the time budgets.
  stop();
  pool_.join();
}

void ParsePool::stop() {
  std::lock_guard l(mu_);
  stopped_ = true;
  for (int pid : children_) ::kill(pid, SIGKILL);
}

boost::asio::awaitable<Result<std::string>> ParsePool::parse(std::string filename, std::string bytes,
                                                              ParseLimits limits) {
  // Admission: the running parses plus a short queue; the rest are told to come back later.
  if (admitted_.fetch_add(1) >= opt_.workers + opt_.queue) {
    --admitted_;
    co_return fail(503, kBusy);
  }
  // The guard gives the admission slot back on every exit from the coroutine, including when it is
  // destroyed while suspended.
  struct Release {
    std::atomic<int>& n;
    ~Release() { --n; }
  } release{admitted_};
  auto job = [this, filename = std::move(filename), bytes = std::move(bytes), limits]() {
    return std::optional<Result<std::string>>(run_child(filename, bytes, limits));
  };
  // The blocking wait for the child runs on pool_, never on the caller's I/O thread.
  auto out = co_await run_on(pool_, job);
  co_return std::move(*out);
}

Result<std::string> ParsePool::run_child(const std::string& filename, const std::string& bytes,
                                         const ParseLimits& limits) {
  Pipe in, out;
  if (!in.open() || !out.open()) return fail(503, kBusy);
  // Each value is its own argv entry, with no shell in between. Memory goes in MiB (1536<<20 bytes
  // gives 1536). The CPU limit is the wall budget in seconds plus 2 (60000 ms gives 62), so the
  // parent's clock normally fires first.
  std::vector<std::string> args = {opt_.executable,
                                   kParseCommand,
                                   "--filename=" + filename,
                                   "--max-bytes=" + std::to_string(limits.max_bytes),
                                   "--max-pages=" + std::to_string(limits.max_pages),
                                   "--ocr-max-pages=" + std::to_string(limits.ocr_max_pages),
                                   "--pixel-budget=" + std::to_string(limits.pixel_budget),
                                   "--memory-mib=" + std::to_string(opt_.memory_limit >> 20),
                                   "--cpu-seconds=" + std::to_string(opt_.time_budget.count() / 1000 + 2)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdin is the read end of `in` and its stdout the write end of `out`. Every other
  // descriptor from 3 up is closed in the child.
  posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // no sockets of the server stay open in the child
  pid_t pid = -1;
  int rc;
  {
    // Spawning under the lock means stop() either finds the new pid in children_ or this call sees
    // stopped_. A child cannot start unnoticed during shutdown.
    std::lock_guard l(mu_);
    if (stopped_) {
      posix_spawn_file_actions_destroy(&fa);
      return fail(503, kBusy);
    }
    rc = posix_spawn(&pid, opt_.executable.c_str(), &fa, nullptr, argv.data(), environ);
    if (rc == 0) children_.insert(pid);
  }
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::cerr << "[Document] cannot start a parse: " << std::strerror(rc) << std::endl;
    return fail(503, kBusy);
  }
  // The parent closes the child's ends so that EOF on `out` means the child has exited, and writes
  // to a dead child fail instead of hanging.
  Pipe::close_fd(in.fd[0]);
  Pipe::close_fd(out.fd[1]);
  ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  // Feed the document and collect the answer until the child closes its output or the
  // time budget is spent.
  const auto deadline = Clock::now() + opt_.time_budget;
  std::size_t sent = 0;
  std::string answer;
  bool timed_out = false;
  // An empty document closes stdin at once so the child sees EOF immediately.
  if (bytes.empty()) Pipe::close_fd(in.fd[1]);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
    const nfds_t n = in.fd[1] >= 0 ? 2 : 1;
    // Each poll waits at most one second, so the deadline is checked again at least that often.
    int pr = ::poll(fds, n, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    // Up to 64 KiB are written per round. POLLERR or POLLHUP also trigger a write, whose error
    // then closes the input end.
    if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in.fd[1], bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 1 << 16));
      if (w > 0) sent += static_cast<std::size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) Pipe::close_fd(in.fd[1]);  // the child is gone
      else if (sent == bytes.size()) Pipe::close_fd(in.fd[1]);
    }
    // Output is read until EOF (r == 0) or a real read error. Hitting either ends the loop.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      ssize_t r = ::read(out.fd[0], buf, sizeof buf);
      if (r > 0) answer.append(buf, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
  }
  // Only a timed-out child is killed here. Otherwise its output is already closed and it is
  // exiting.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  // Reaps the child whether it ended by itself, by timeout or by stop(). EINTR retries the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  bool killed_by_us;
  {
    std::lock_guard l(mu_);
    children_.erase(pid);
    // stopped_ read after erasing the pid tells whether stop() is what killed this child.
    killed_by_us = stopped_;
  }
  // A timeout takes precedence and gives 422; a shutdown gives 503. Death by signal, for example
  // from the CPU limit or from running out of memory, gives 422 kFailed.
  if (timed_out) {
    std::cerr << "[Document] parse of a " << bytes.size() << "-byte file stopped after "
              << opt_.time_budget.count() << " ms" << std::endl;
    return fail(422, kTooSlow);
  }
  if (killed_by_us) return fail(503, kBusy);
  if (!WIFEXITED(status)) {
    std::cerr << "[Document] parse of a " << bytes.size() << "-byte file ended by signal "
              << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << std::endl;
    return fail(422, kFailed);
  }
  // The answer must be a JSON object. A string "text" is success. Otherwise the child's status is
  // kept only if it is within 400–599, so a status of 200 becomes 422. The message defaults to
  // kFailed.
  auto j = http::parse_json(answer);
  if (!j.is_object()) return fail(422, kFailed);
  if (j.contains("text") && j["text"].is_string()) return j["text"].get<std::string>();
  const int st = j.value("status", 422);
  return fail(st >= 400 && st < 600 ? st : 422, j.value("message", std::string(kFailed)));
}

int run_parse_command(const Config& args) {
  // Limits of this process: memory, and processor time as a second line behind the parent's clock.
  const int64_t mib = option_int(args, "memory-mib", 1536);
  // Soft and hard address-space limits are equal, so allocations past them fail inside this
  // process. The bad_alloc that results is caught below.
  rlimit mem{static_cast<rlim_t>(mib) << 20, static_cast<rlim_t>(mib) << 20};
  ::setrlimit(RLIMIT_AS, &mem);
  // Below the server's own threads: a heavy document never slows sign-in down.
  ::setpriority(PRIO_PROCESS, 0, 10);
  const int64_t cpu = option_int(args, "cpu-seconds", 62);
  // Past the soft CPU limit the kernel sends SIGXCPU, and one second later at the hard limit
  // SIGKILL. Either way the parent sees a death by signal.
  rlimit cpu_lim{static_cast<rlim_t>(cpu), static_cast<rlim_t>(cpu + 1)};
  ::setrlimit(RLIMIT_CPU, &cpu_lim);

  ParseLimits limits;
  // Each limit comes from its flag and falls back to the ParseLimits default when the flag is
  // missing.
  limits.max_bytes = static_cast<std::size_t>(option_int(args, "max-bytes", static_cast<int64_t>(limits.max_bytes)));
  limits.max_pages = static_cast<int>(option_int(args, "max-pages", limits.max_pages));
  limits.ocr_max_pages = static_cast<int>(option_int(args, "ocr-max-pages", limits.ocr_max_pages));
  limits.pixel_budget = static_cast<long>(option_int(args, "pixel-budget", limits.pixel_budget));
  const std::string filename = args.option("filename").value_or("");

  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(0, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(r));
    // Reading stops once the input exceeds max_bytes+1, so an oversized stream is never held
    // whole. What has been kept is still over the limit.
    if (bytes.size() > limits.max_bytes + 1) break;
  }
  json out;
  try {
    auto text = extract_text(filename, bytes, limits);
    if (text) out = {{"text", text.value()}};
    else out = {{"status", text.error().status}, {"message", text.error().message}};
  } catch (const std::bad_alloc&) {
    // A memory failure under RLIMIT_AS is turned into a 422 answer instead of a crash with no
    // output.
    out = {{"status", 422}, {"message", kFailed}};
  }
  // Invalid UTF-8 in the extracted text is replaced rather than making dump throw. The flush makes
  // sure the whole answer reaches the pipe before the process returns.
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << std::flush;
  // The exit code is always 0; the outcome travels in the JSON status.
  return 0;
}

}  // namespace veyra::gateway
