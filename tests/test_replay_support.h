// Test helpers of the replay tests: running a program (the tool, a
// browser) without a shell, with a time limit.
#pragma once

#include "support/tool_under_test.h"
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace replay_support {

// Runs a program (no shell) with stdout and stderr into files, in a process
// group of its own so that a browser that hangs goes with all its helpers.
// Returns the exit status, or -1 after the time limit.
inline int RunProgram(const std::vector<std::string> &argv, const std::string &out, const std::string &err, int limit_s) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fo < 0 || fe < 0) _exit(126);
    dup2(fo, 1);
    dup2(fe, 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return -2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// The tool built beside the running test ($OSTREL1_SIM overrides it).
using testing_support::Sim;

}  // namespace replay_support
