#include "tools/campaign/isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace campaign {
namespace {

// A monotonic clock, so setting the system time does not move the deadlines.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The parent's record of a running child: fd is the pipe's read end, deadline is on the scale of
// Now(), and data grows until the pipe closes.
struct Child {
  long item;
  pid_t pid;
  int fd;
  double deadline;
  std::string data;
};

// The child's side: the result as one framed message, 'R' + output or
// 'E' + error text, then out without running this image's exit handlers
// (they belong to the parent).
[[noreturn]] void ChildMain(int fd, long item, const std::function<std::string(long)> &work, pid_t parent) {
  // A run must not outlive the campaign: killed with it, and out at once
  // if the parent was already gone before the signal was asked for.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(4);
  // Only the result's pipe goes on. Nothing else the parent holds open
  // (its folder's lock, its journal) stays open in a run: a killed
  // campaign's lock goes with it at once, not when its last run has died,
  // and no run can write to the journal.
  if (fd != 3) {
    if (dup2(fd, 3) != 3) _exit(5);
    fd = 3;
  }
  if (close_range(4, ~0U, 0) != 0) {
    const long open_max = sysconf(_SC_OPEN_MAX);
    for (long i = 4; i < (open_max > 0 && open_max < 65536 ? open_max : 65536); ++i) close(static_cast<int>(i));
  }
  const int devnull = open("/dev/null", O_WRONLY);
  if (devnull >= 0) {
    dup2(devnull, STDOUT_FILENO);
    close(devnull);
  }
  std::string message;
  try {
    message = "R" + work(item);
  } catch (const std::exception &e) {
    message = std::string("E") + e.what();
  } catch (...) {
    message = "Eunknown error";
  }
  const char *p = message.data();
  size_t left = message.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(3);
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
  _exit(0);
}

std::string DescribeStatus(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char *name = strsignal(sig);
    return "crashed: killed by signal " + std::to_string(sig) + " (" + (name ? name : "?") + ")";
  }
  if (WIFEXITED(status))
    return "exited with status " + std::to_string(WEXITSTATUS(status)) + " and no result";
  return "ended without a result";
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

}  // namespace

void RunIsolated(const std::vector<long> &items, int jobs, double timeout_s,
                 const std::function<std::string(long)> &work,
                 const std::function<void(long, const ChildOutcome &)> &done) {
  size_t at = 0;
  RunIsolated(
      [&](long *item) {
        if (at >= items.size()) return false;
        *item = items[at++];
        return true;
      },
      jobs, timeout_s, work, done);
}

void RunIsolated(const std::function<bool(long *)> &next_item, int jobs, double timeout_s,
                 const std::function<std::string(long)> &work,
                 const std::function<void(long, const ChildOutcome &)> &done) {
  if (jobs < 1) jobs = 1;
  std::vector<Child> running;
  long item = 0;
  bool more = next_item(&item);
  const pid_t self = getpid();
  // An error in done() (a full disk) ends the whole run: the children
  // still flying go with it.
  struct Reaper {
    std::vector<Child> &running;
    ~Reaper() {
      for (Child &c : running) {
        kill(c.pid, SIGKILL);
        close(c.fd);
        while (waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
  } reaper{running};
  // Whatever sits in the stdio buffers would be written again by every child.
  std::fflush(nullptr);
  auto finish = [&](size_t idx, bool timed_out) {
    Child c = std::move(running[idx]);
    running.erase(running.begin() + static_cast<long>(idx));
    close(c.fd);
    if (timed_out) kill(c.pid, SIGKILL);
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildOutcome o;
    if (timed_out) {
      o.failure = "over its wall-time limit of " + Seconds(timeout_s) + " s";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !c.data.empty() && c.data[0] == 'R') {
      o.ok = true;
      o.output = c.data.substr(1);
    } else if (!c.data.empty() && c.data[0] == 'E') {
      o.failure = "error: " + c.data.substr(1);
    } else {
      o.failure = DescribeStatus(status);
    }
    done(c.item, o);
  };

  while (more || !running.empty()) {
    while (more && static_cast<int>(running.size()) < jobs) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
      const pid_t pid = fork();
      if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
      }
      if (pid == 0) {
        close(fds[0]);
        for (const Child &c : running) close(c.fd);
        ChildMain(fds[1], item, work, self);
      }
      close(fds[1]);
      running.push_back({item, pid, fds[0], Now() + timeout_s, {}});
      more = next_item(&item);
    }
    std::vector<pollfd> pfd(running.size());
    double soonest = running.front().deadline;
    for (size_t i = 0; i < running.size(); ++i) {
      pfd[i] = {running[i].fd, POLLIN, 0};
      soonest = std::fmin(soonest, running[i].deadline);
    }
    const int wait_ms = static_cast<int>(std::ceil(std::fmax(0.0, soonest - Now()) * 1000));
    const int n = poll(pfd.data(), pfd.size(), wait_ms);
    if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    // Back to front, so finishing one does not move those still to look at.
    for (size_t i = pfd.size(); i-- > 0;) {
      if (n > 0 && (pfd[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buf[65536];
        const ssize_t got = read(running[i].fd, buf, sizeof buf);
        if (got > 0) {
          running[i].data.append(buf, static_cast<size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        finish(i, false);
        continue;
      }
      if (Now() >= running[i].deadline) finish(i, true);
    }
  }
}

}  // namespace campaign
