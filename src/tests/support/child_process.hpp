// Runs a program with extra environment, collecting its standard output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace veyra::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
    // The environment is the parent's entries copied into a sorted map so that keys in env replace
    // inherited ones; entries without '=' are dropped.
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) all[k] = v;
    std::vector<std::string> env_text;
    for (auto& [k, v] : all) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    // envp and argv point into env_text and argv_text, so those strings must stay alive and
    // unchanged until posix_spawn has returned.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    for (auto& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);

    int fds[2];
    // If the pipe cannot be made, the constructor returns with pid_ still -1 and no reader thread,
    // so started() is false and the destructor has nothing to join.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end becomes the child's stdout; the original descriptor carries O_CLOEXEC and
    // closes at exec, while the dup2 copy stays open.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end was closed just above, so read() returns 0 once the child exits. The
    // reader appends each chunk under mutex_ and wakes wait_output callers.
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mutex_);
        output_.append(buf, size_t(n));
        cv_.notify_all();
      }
      ::close(fd);
    });
  }

  ~ChildProcess() {
    // Only a child not yet reaped by wait_exit is killed; waiting afterwards reaps it, which
    // closes the pipe so the reader thread ends and the join can finish.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(30));
    }
    if (reader_.joinable()) reader_.join();
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits until the output contains the text.
  bool wait_output(const std::string& text, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before any wait and after each notify, so text already present
    // returns true at once; false means the limit passed first.
    return cv_.wait_for(lock, limit, [&] { return output_.find(text) != std::string::npos; });
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // Exit status, or -1 when it did not end in time.
  int wait_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // Polls every 20 ms until the deadline. A death by signal reports 128 plus the signal
      // number, e.g. SIGKILL (9) gives 137.
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string output_;
};

}  // namespace veyra::testing
