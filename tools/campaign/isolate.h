// Work items run each in a child process of its own (fork, no exec): the
// child starts from this process's image, in which no vessel module has
// been mapped, loads its own copy, and whatever module-wide state the
// flight leaves behind dies with the child. A crash, an error or a hang
// costs the one item. A child dies with its parent (a parent-death signal),
// so nothing outlives a killed campaign.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace campaign {

struct ChildOutcome {
  bool ok = false;
  std::string output;   // what the work returned (ok)
  std::string failure;  // why not (!ok): the error, the signal, the time limit
};

// Runs work(item) for every item, at most `jobs` at a time, each in its own
// child with a wall-time limit; done(item, outcome) runs in this process as
// each one ends. The work must not print to stdout (the child's stdout is
// /dev/null). This process must stay single-threaded around the forks.
void RunIsolated(const std::vector<long> &items, int jobs, double timeout_s,
                 const std::function<std::string(long)> &work,
                 const std::function<void(long, const ChildOutcome &)> &done);
// The same with the items from next(&item) (false: no more), so a campaign
// of millions of runs never lists them.
void RunIsolated(const std::function<bool(long *)> &next, int jobs, double timeout_s,
                 const std::function<std::string(long)> &work,
                 const std::function<void(long, const ChildOutcome &)> &done);

}  // namespace campaign
