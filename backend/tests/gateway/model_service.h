// Starts the scripted model service (node) on a free loopback port for a test.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace veyra::gateway::testing {

class ModelService {
 public:
  // Forks node with port 0 and reads the child's stdout through a pipe until a line begins with
  // "listening on ". stoi parses what follows those 13 characters, so "listening on 41231" gives
  // 41231. The parent closes its write end so the read loop sees end of file once the child is
  // gone.
  ModelService() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      const std::string script = std::string(VEYRA_REPO_DIR) + "/tools/model-service/server.mjs";
      execl("/usr/bin/node", "node", script.c_str(), "--port", "0", static_cast<char*>(nullptr));
      // Reached only if execl fails. Exiting closes the pipe, so the parent's loop ends with port_
      // still 0 and the constructor throws.
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[256];
    while (fgets(line, sizeof line, out_)) {
      std::string s(line);
      if (s.rfind("listening on ", 0) == 0) {
        port_ = std::stoi(s.substr(13));
        break;
      }
    }
    if (port_ == 0) throw std::runtime_error("model service did not start");
  }
  ~ModelService() {
    if (pid_ > 0) {
      // Terminates and then reaps the child, so no server outlives the ModelService object.
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
    if (out_) fclose(out_);
  }
  ModelService(const ModelService&) = delete;
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

}  // namespace veyra::gateway::testing
