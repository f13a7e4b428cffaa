#include "tools/campaign/slurm.h"

#include "tools/campaign/checked_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "sim/world/world.h"
#include "tools/campaign/folder.h"

namespace campaign {
namespace {

// Steady clock: only differences between two calls mean anything, and a clock adjustment during a
// long wait cannot distort them.
double WallNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Absolute(const std::string &path, const std::string &what) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr)
    throw CampaignError(what + " '" + path + "': " + std::strerror(errno));
  return buf;
}

std::string SelfPath() {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw CampaignError("cannot find the tool's own path for the job script");
  return std::string(buf, static_cast<size_t>(n));
}

bool IsFile(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What a program run from an argument vector (no shell) did.
struct Ran {
  bool started = false;  // false: it could not be started (exec_errno says why)
  int exec_errno = 0;
  int status = 0;  // its exit status, or 128 + the signal that ended it
  std::string out;
};

// Runs a program found on PATH. Whether it started at all is told apart
// from its exit status through a close-on-exec pipe, so a job's own exit
// status 127 is never taken for a missing program. quiet_stderr: its
// stderr goes to /dev/null (a query whose complaints mean nothing here).
// on_output sees what it wrote so far, as it comes.
Ran RunProgram(const std::vector<std::string> &args, bool quiet_stderr = false,
               const std::function<void(const std::string &)> &on_output = nullptr) {
  int out_fds[2], exec_fds[2];
  if (pipe(out_fds) != 0) throw CampaignError(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(exec_fds, O_CLOEXEC) != 0) throw CampaignError(std::string("pipe: ") + std::strerror(errno));
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw CampaignError(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    close(out_fds[0]);
    close(exec_fds[0]);
    dup2(out_fds[1], STDOUT_FILENO);
    close(out_fds[1]);
    if (quiet_stderr) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
    }
    execvp(argv[0], argv.data());
    const int e = errno;
    (void)!write(exec_fds[1], &e, sizeof e);
    _exit(127);
  }
  close(out_fds[1]);
  close(exec_fds[1]);
  Ran r;
  char buf[4096];
  ssize_t n;
  while ((n = read(out_fds[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r.out.size() < (16u << 20)) r.out.append(buf, static_cast<size_t>(n));
    if (on_output) on_output(r.out);
  }
  close(out_fds[0]);
  int e = 0;
  ssize_t got;
  while ((got = read(exec_fds[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  close(exec_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.started = got != static_cast<ssize_t>(sizeof e);
  r.exec_errno = r.started ? 0 : e;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return r;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!Trimmed(line).empty()) out.push_back(Trimmed(line));
  return out;
}

std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// A text from Slurm or a log, fit for one line of a message.
std::string OneLine(const std::string &s, size_t cap = 300) {
  std::string out;
  for (char c : s) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  if (out.size() > cap) out = out.substr(0, cap) + "…";
  return out;
}

// ------------------------------------------------------------ the partition

// The time limit of the partition the job goes to, in minutes (-1: none),
// from sinfo; throws for a partition sinfo does not list.
long PartitionLimit(const std::string &partition, std::string *name) {
  const Ran r = RunProgram({"sinfo", "--noheader", "--format=%P|%l"}, true);
  if (!r.started || r.status != 0) {
    std::cerr << "ostrel1-sim: warning: sinfo "
              << (r.started ? "failed (status " + std::to_string(r.status) + ")"
                            : std::strerror(r.exec_errno))
              << ": the partition's time limit is not checked\n";
    return -1;
  }
  std::vector<std::string> names;
  for (const std::string &line : Lines(r.out)) {
    const std::vector<std::string> f = Split(line, '|');
    if (f.size() != 2) continue;
    std::string p = f[0];
    const bool is_default = !p.empty() && p.back() == '*';
    if (is_default) p.pop_back();
    names.push_back(p);
    if (partition.empty() ? is_default : p == partition) {
      *name = p;
      const long m = SlurmMinutes(f[1]);
      if (m == -2)
        throw CampaignError("sinfo: partition '" + p + "': time limit '" + OneLine(f[1]) +
                            "' not understood");
      return m;
    }
  }
  if (partition.empty()) return -1;  // no default partition: sbatch will say so
  std::string known;
  for (const std::string &n : names) known += (known.empty() ? "" : ", ") + n;
  throw CampaignError("--partition '" + partition + "': no such partition (sinfo lists " +
                      (known.empty() ? std::string("none") : known) + ")");
}

// The per-task limit: --time-limit when given (refused above the
// partition's MaxTime, where the job would pend for ever), else the worst
// case, cut to the partition's MaxTime with a warning.
long TaskTimeLimit(const CampaignSpec &spec, const SlurmSettings &s) {
  const long worst = WorstCaseMinutes(spec.runs, s.shards, s.jobs_per_task, spec.run_timeout);
  std::string name;
  const long max_time = PartitionLimit(s.partition, &name);
  if (s.time_limit_min > 0) {
    if (max_time >= 0 && s.time_limit_min > max_time)
      throw CampaignError("--time-limit " + std::to_string(s.time_limit_min) + ": above partition '" + name +
                          "''s MaxTime of " + std::to_string(max_time) +
                          " minutes (the job would pend for ever); give at most " + std::to_string(max_time));
    if (s.time_limit_min < worst)
      std::cerr << "ostrel1-sim: warning: --time-limit " << s.time_limit_min
                << " minutes is below a shard's worst case of " << worst
                << " (every run at --run-timeout): a slow shard is cut short, then --resume flies it again\n";
    return s.time_limit_min;
  }
  if (max_time >= 0 && worst > max_time) {
    std::cerr << "ostrel1-sim: warning: a shard's worst case of " << worst << " minutes is above partition '"
              << name << "''s MaxTime; asking for its " << max_time
              << " (more --shards or --jobs make shards shorter)\n";
    return max_time;
  }
  return worst;
}

// ------------------------------------------------------------ what became of the tasks

struct TaskFate {
  std::string state, exit_code, nodes;
  int restarts = -1;
};

std::map<std::string, std::string> KeyValues(const std::string &line) {
  std::map<std::string, std::string> kv;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) kv.emplace(word.substr(0, eq), word.substr(eq + 1));
  }
  return kv;
}

int ShardOf(const std::string &text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(text);
}

// Each array task's state, exit code and node, from the controller's
// records (kept for a while after the job ends), else from accounting.
std::map<int, TaskFate> TaskFates(const std::string &job) {
  std::map<int, TaskFate> fates;
  const Ran sc = RunProgram({"scontrol", "--oneliner", "show", "job", job}, true);
  if (sc.started && sc.status == 0)
    for (const std::string &line : Lines(sc.out)) {
      auto kv = KeyValues(line);
      const int k = ShardOf(kv["ArrayTaskId"]);
      if (k < 1) continue;
      TaskFate &f = fates[k];
      f.state = kv["JobState"];
      f.exit_code = kv["ExitCode"];
      f.nodes = kv["NodeList"] == "(null)" ? "" : kv["NodeList"];
      f.restarts = ShardOf(kv["Restarts"]);
    }
  if (!fates.empty()) return fates;
  const Ran sa = RunProgram({"sacct", "--noheader", "--parsable2", "--allocations", "--jobs=" + job,
                             "--format=JobID,State,ExitCode,NodeList"},
                            true);
  if (sa.started && sa.status == 0)
    for (const std::string &line : Lines(sa.out)) {
      const std::vector<std::string> f = Split(line, '|');
      const size_t u = f[0].find('_');
      if (f.size() != 4 || u == std::string::npos) continue;
      const int k = ShardOf(f[0].substr(u + 1));
      if (k < 1) continue;
      fates[k] = TaskFate{Split(f[1], ' ')[0], f[2], f[3], -1};
    }
  return fates;
}

// The last line a task wrote in its log.
std::string LogTail(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > 4096 ? size - 4096 : 0;
  in.seekg(from);
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::string> lines = Lines(tail);
  return lines.empty() ? "" : lines.back();
}

// A shard's folder holds its whole share of this campaign.
bool ShardComplete(const SlurmPlan &p, int k) {
  const std::string dir = p.out + "/shards/" + std::to_string(k);
  if (!IsFile(dir + "/campaign.json") || !IsFile(dir + "/runs.jsonl")) return false;
  try {
    const nlohmann::json c = ReadJson(dir + "/campaign.json", kMaxFolderFile, "a shard's campaign");
    return c.at("shard").at("index") == k && c.at("shard").at("count") == p.shards &&
           c.at("runs") == RunsInShard(p.spec.runs, k, p.shards) &&
           c.at("inputs").dump() == nlohmann::json::parse(SpecJson(p.spec).dump()).dump();
  } catch (const std::exception &) {
    return false;
  }
}

// An earlier attempt of this shard may still be flying: its node cut off
// from the controller but not from the shared files, Slurm requeued the
// task while the attempt went on. It holds the shard folder's lock until
// it ends; this attempt waits for that (or for its own time limit), then
// goes on from what the other recorded.
void WaitForEarlierAttempt(const std::string &dir, const std::string &where) {
  const std::string lock = dir + "/" + kLockFile;
  // Read-write: an exclusive lock on a network file system needs it.
  const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;  // nothing begun there
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    std::cerr << where << ": an earlier attempt is still writing " << dir << "; waiting for it to end"
              << std::endl;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  close(fd);
}

// Whether shard K's folder holds what an earlier attempt of this very
// shard began (a task requeued after its node was lost, or flown again by
// --resume): it then goes on from the runs recorded there. A folder
// holding anything else is refused, never overwritten.
bool ShardBegun(const SlurmPlan &p, int k, const std::string &where) {
  const std::string dir = p.out + "/shards/" + std::to_string(k);
  if (!HoldsCampaign(dir)) return false;
  const std::string file = dir + "/" + kInputsFile;
  try {
    const nlohmann::json j = ReadJson(file, kMaxFolderFile, "a shard's inputs");
    if (j.at("shard").at("index") == k && j.at("shard").at("count") == p.shards &&
        j.at("inputs").dump() == nlohmann::json::parse(SpecJson(p.spec).dump()).dump())
      return true;
  } catch (const std::exception &) {
  }
  throw CampaignError(where + ": " + dir + " holds something other than this campaign's shard " +
                      std::to_string(k) + "/" + std::to_string(p.shards) + " (" + file +
                      " is missing, unreadable or of other inputs); move it away");
}

// The data folder as this node sees it: its Modules/ there, and every
// link in it leading somewhere (a build tree's data folder links into the
// source tree, which a node may not see: its flights would all fail).
void CheckDataFolder(const std::string &data_dir, const std::string &where) {
  struct stat st {};
  if (stat((data_dir + "/Modules").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw CampaignError(where + ": no data folder at " + data_dir + " (its Modules/ is missing on this node)");
  DIR *d = opendir(data_dir.c_str());
  if (d == nullptr) throw CampaignError(where + ": data folder " + data_dir + ": " + std::strerror(errno));
  std::string dangling;
  while (const dirent *e = readdir(d)) {
    const std::string path = data_dir + "/" + e->d_name;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || stat(path.c_str(), &st) == 0) continue;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    dangling = std::string(e->d_name) + " links to " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?");
    break;
  }
  closedir(d);
  if (!dangling.empty())
    throw CampaignError(where + ": data folder " + data_dir + ": " + dangling +
                        ", which this node does not see (a build tree's data folder links into the source tree)");
}

std::vector<int> MissingShards(const SlurmPlan &p) {
  std::vector<int> missing;
  for (int k = 1; k <= p.shards; ++k)
    if (!ShardComplete(p, k)) missing.push_back(k);
  return missing;
}

// Names every missing shard with what Slurm and its log say of it (one
// warning line each), then throws one line naming them all.
[[noreturn]] void ReportMissing(const SlurmPlan &p, const std::string &job, const std::vector<int> &missing) {
  const std::map<int, TaskFate> fates = TaskFates(job);
  std::map<std::string, std::vector<int>> by_state;
  for (int k : missing) {
    const auto it = fates.find(k);
    const TaskFate f = it == fates.end() ? TaskFate{} : it->second;
    std::string what = f.state.empty() ? "no record in Slurm" : f.state;
    if (!f.nodes.empty()) what += " on " + f.nodes;
    if (!f.exit_code.empty()) what += ", exit " + f.exit_code;
    if (f.exit_code.rfind("127:", 0) == 0) what += " (the tool could not be started there)";
    if (f.restarts > 0) what += ", restarted " + std::to_string(f.restarts) + " times";
    by_state[f.state.empty() ? "unknown" : f.state].push_back(k);
    const std::string log = p.out + "/slurm/task-" + std::to_string(k) + ".log";
    const std::string tail = LogTail(log);
    std::cerr << "ostrel1-sim: shard " << k << ": " << what << "; "
              << (tail.empty() ? "its log " + log + " is empty or missing" : "its log ends: " + OneLine(tail))
              << "\n";
  }
  std::string states;
  for (const auto &[state, ks] : by_state)
    states += (states.empty() ? "" : "; ") + state + ": " + ArrayList(ks);
  throw CampaignError("Slurm job " + job + ": " + std::to_string(missing.size()) + " of " +
                      std::to_string(p.shards) + " shards wrote no campaign: " + ArrayList(missing) + " (" +
                      states + "); fly only those with: ostrel1-sim campaign --resume " + ShellWord(p.out));
}

// ------------------------------------------------------------ submitting

std::string WriteJobScript(const SlurmPlan &p) {
  const std::string script = p.out + "/slurm/job.sh";
  WriteWhole(script, JobScript(p.tool, p.out + "/slurm/plan.json", p.data_dir));
  chmod(script.c_str(), 0755);
  return script;
}

// Submits the shards `tasks` and waits for the job; returns its id.
std::string SubmitAndWait(const SlurmPlan &p, const std::vector<int> &tasks, bool quiet) {
  const std::vector<std::string> args = SbatchArguments(p, tasks, WriteJobScript(p));
  if (!quiet)
    std::cerr
        << "campaign: submitting " << tasks.size() << " array tasks of about "
        << RunsInShard(p.spec.runs, 1, p.shards) << " runs each to Slurm (" << p.time_limit_min
        << " minutes each at most) and waiting; should this process end, `ostrel1-sim campaign --resume "
        << ShellWord(p.out) << "` merges what the job wrote\n";
  // sbatch --parsable prints the job id at once and --wait holds it until
  // the job ends: the id goes to DIR/slurm/job when it comes, so a resume
  // started while this process waits (or after it was ended) knows the
  // job and refuses to submit its shards twice.
  bool recorded = false;
  const Ran r = RunProgram(args, false, [&](const std::string &out) {
    const size_t eol = out.find('\n');
    if (recorded || eol == std::string::npos) return;
    recorded = true;
    const std::string id = Trimmed(Split(out.substr(0, eol), ';')[0]);
    if (id.empty() || id.size() > 20 || id.find_first_not_of("0123456789") != std::string::npos) return;
    try {
      WriteWhole(p.out + "/slurm/job", id + "\n");
    } catch (const CampaignError &) {
      // Written again, and its failure reported, once sbatch has ended.
    }
  });
  if (!r.started)
    throw CampaignError(std::string("sbatch: ") + std::strerror(r.exec_errno) +
                        (r.exec_errno == ENOENT ? " (is the Slurm client installed?)" : ""));
  const std::string job = Trimmed(Split(Trimmed(r.out), ';')[0]);
  if (job.empty() || job.find_first_not_of("0123456789") != std::string::npos)
    throw CampaignError("sbatch refused the job (status " + std::to_string(r.status) +
                        "; its message above)");
  WriteWhole(p.out + "/slurm/job", job + "\n");
  if (r.status != 0)
    std::cerr << "ostrel1-sim: warning: Slurm job " << job << " ended with status " << r.status
              << "; looking at what the shards wrote\n";
  return job;
}

Json MergeShards(const SlurmPlan &p, const std::string &job, double start, bool plots, bool quiet) {
  const std::vector<int> missing = MissingShards(p);
  if (!missing.empty()) ReportMissing(p, job, missing);
  std::vector<std::string> dirs;
  for (int k = 1; k <= p.shards; ++k) dirs.push_back(p.out + "/shards/" + std::to_string(k));
  Json c = MergeFolders(dirs, p.out, plots, quiet);
  // The campaign's wall time on a cluster is submission to merge.
  const double wall = WallNow() - start;
  c["wall_time_s"] = wall;
  c["runs_per_s"] = c["runs"].get<long>() / std::max(wall, 1e-9);
  WriteWhole(p.out + "/campaign.json", c.dump(2) + "\n");
  return c;
}

// The job still has tasks that have not ended: a resume now would fly
// their shards twice.
void RefuseWhileQueued(const std::string &dir) {
  std::ifstream in(dir + "/slurm/job");
  std::string job;
  std::getline(in, job);
  job = Trimmed(job);
  if (job.empty() || job.size() > 20 || job.find_first_not_of("0123456789") != std::string::npos) return;
  // Every state in which a task may still write its shard (a suspended
  // one goes on later); a job the controller no longer knows has ended.
  const Ran r = RunProgram({"squeue", "--noheader", "--array", "--jobs=" + job,
                            "--states=PENDING,RUNNING,SUSPENDED,COMPLETING,CONFIGURING,REQUEUED,REQUEUE_HOLD,"
                            "REQUEUE_FED,RESIZING,SIGNALING,STAGE_OUT,STOPPED",
                            "--format=%i %T"},
                           true);
  if (!r.started || r.status != 0) return;
  const std::vector<std::string> queued = Lines(r.out);
  if (!queued.empty())
    throw CampaignError("--resume " + dir + ": Slurm job " + job + " has tasks that have not ended (squeue: " +
                        OneLine(queued[0], 80) + (queued.size() > 1 ? ", …" : "") + "); wait for it or scancel " +
                        job);
}

}  // namespace

std::string ShellWord(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string JobScript(const std::string &tool, const std::string &plan, const std::string &data_dir) {
  // The data folder is set here, not left to sbatch's export of the
  // environment (SBATCH_EXPORT=NONE would drop it and the task would fly
  // from whatever data folder it finds). The node's name comes from Slurm.
  return "#!/bin/sh\n"
         "# One array task of an ostrel1-sim campaign: flies shard $SLURM_ARRAY_TASK_ID of the plan.\n"
         "tool=" +
         ShellWord(tool) +
         "\n"
         "plan=" +
         ShellWord(plan) +
         "\n"
         "OSTREL1_DATA_DIR=" +
         ShellWord(data_dir) +
         "\n"
         "export OSTREL1_DATA_DIR\n"
         "if [ ! -x \"$tool\" ]; then\n"
         "  echo \"campaign-task: shard $SLURM_ARRAY_TASK_ID: no tool at $tool on node $SLURMD_NODENAME"
         " (the tool must be on a path every node sees)\" >&2\n"
         "  exit 127\n"
         "fi\n"
         "exec \"$tool\" campaign-task \"$plan\"\n";
}

Json RunOnSlurm(const CampaignSpec &spec, const SlurmSettings &s) {
  const double start = WallNow();
  if (s.shards < 1 || s.shards > kMaxShards)
    throw CampaignError("--shards must be from 1 to " + std::to_string(kMaxShards));
  if (s.shards > spec.runs)
    throw CampaignError("--shards " + std::to_string(s.shards) + ": more shards than the " +
                        std::to_string(spec.runs) + " runs");
  if (s.jobs_per_task < 1 || s.jobs_per_task > kMaxJobsPerTask)
    throw CampaignError("--jobs with --slurm must be from 1 to " + std::to_string(kMaxJobsPerTask));
  if (!s.partition.empty() && !IsPartitionName(s.partition))
    throw CampaignError("--partition '" + s.partition + "': not a partition name (letters, digits, _ - .)");
  if (s.time_limit_min < 0 || s.time_limit_min > kMaxTimeLimitMin)
    throw CampaignError("--time-limit must be from 1 to " + std::to_string(kMaxTimeLimitMin) + " minutes");
  SlurmPlan p;
  p.spec = spec;
  p.shards = s.shards;
  p.jobs = s.jobs_per_task;
  p.partition = s.partition;
  p.tool = SelfPath();
  p.data_dir = Absolute(sim::DefaultDataDir(), "the data folder");
  MakeFolder(s.out, "--out");
  p.out = Absolute(s.out, "--out");
  TaskLogPattern(p.out +
                 "/slurm");  // refuses a folder sbatch cannot name logs in, before anything is written
  p.time_limit_min = TaskTimeLimit(spec, s);
  MakeFolder(p.out + "/slurm", "--out");
  MakeFolder(p.out + "/shards", "--out");
  WriteWhole(p.out + "/slurm/plan.json", PlanJson(p).dump(2) + "\n");
  std::vector<int> all;
  for (int k = 1; k <= p.shards; ++k) all.push_back(k);
  const std::string job = SubmitAndWait(p, all, s.quiet);
  return MergeShards(p, job, start, s.plots, s.quiet);
}

bool IsSlurmCampaign(const std::string &dir) { return IsFile(dir + "/slurm/plan.json"); }

Json ResumeOnSlurm(const std::string &dir_in, bool plots, bool quiet) {
  const double start = WallNow();
  const std::string dir = Absolute(dir_in, "--resume");
  const SlurmPlan p = ReadPlan(dir + "/slurm/plan.json");
  if (p.out != dir)
    throw CampaignError(dir + "/slurm/plan.json: field 'out': the campaign was submitted in " + p.out +
                        ", where its tasks write; resume it there");
  if (p.spec.tool_version != ToolVersion())
    throw CampaignError("--resume " + dir + ": the campaign was flown by " + p.spec.tool_version +
                        ", this is " + ToolVersion() + " (its tasks would refuse to fly)");
  RefuseWhileQueued(dir);
  const std::vector<int> missing = MissingShards(p);
  std::ifstream in(dir + "/slurm/job");
  std::string job;
  std::getline(in, job);
  if (!missing.empty()) {
    if (!quiet) std::cerr << "campaign: shards " << ArrayList(missing) << " of " << p.shards << " to fly\n";
    job = SubmitAndWait(p, missing, quiet);
  }
  return MergeShards(p, Trimmed(job), start, plots, quiet);
}

void RunSlurmTask(const std::string &plan_path) {
  const SlurmPlan p = ReadPlan(plan_path);
  const char *task = std::getenv("SLURM_ARRAY_TASK_ID");
  if (task == nullptr)
    throw CampaignError("campaign-task: SLURM_ARRAY_TASK_ID is not set (run by Slurm only)");
  const int k = ShardOf(task);
  if (k < 1 || k > p.shards)
    throw CampaignError(std::string("campaign-task: array task '") + OneLine(task, 40) +
                        "' is not within 1.." + std::to_string(p.shards));
  auto env = [](const char *name, const char *none) {
    const char *v = std::getenv(name);
    return OneLine(v != nullptr && *v != '\0' ? v : none, 100);
  };
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  const std::string where = "campaign-task: shard " + std::to_string(k) + "/" + std::to_string(p.shards) +
                            " on node " + env("SLURMD_NODENAME", "?") + " (host " + OneLine(host, 100) + ")";
  std::cerr << where << ", job " << env("SLURM_ARRAY_JOB_ID", "?") << "_" << k << " ("
            << env("SLURM_JOB_ID", "?") << "), restart " << env("SLURM_RESTART_COUNT", "0") << ": "
            << RunsInShard(p.spec.runs, k, p.shards) << " runs, " << p.jobs << " workers" << std::endl;
  // A node must fly the campaign's own tool, scenario and data, or its
  // shard is not part of the same campaign.
  if (p.spec.tool_version != ToolVersion())
    throw CampaignError(where + ": this node's tool is " + ToolVersion() + ", the campaign's " +
                        p.spec.tool_version);
  if (!IsFile(p.spec.scenario)) throw CampaignError(where + ": no scenario at " + p.spec.scenario);
  const std::string digest = FileDigest(p.spec.scenario);
  if (digest != p.spec.scenario_digest)
    throw CampaignError(where + ": scenario " + p.spec.scenario + " is not the campaign's (digest " + digest +
                        ", the campaign's " + p.spec.scenario_digest + "): a stale copy on this node?");
  CheckDataFolder(p.data_dir, where);
  setenv("OSTREL1_DATA_DIR", p.data_dir.c_str(), 1);
  const double t0 = WallNow();
  RunSettings r;
  r.out = p.out + "/shards/" + std::to_string(k);
  WaitForEarlierAttempt(r.out, where);
  r.resume = ShardBegun(p, k, where);
  if (r.resume) std::cerr << where << ": going on from the runs an earlier attempt recorded in " << r.out << std::endl;
  r.jobs = p.jobs;
  r.shard_index = k;
  r.shard_count = p.shards;
  r.quiet = true;
  r.plots = false;
  const Json c = RunCampaign(p.spec, r);
  std::cerr << where << ": " << c["runs"].get<long>() << " runs flown in "
            << static_cast<long>(WallNow() - t0) << " s" << std::endl;
}

}  // namespace campaign
