#include "tools/campaign/slurm.h"

#include "tools/campaign/checked_read.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace campaign {
namespace {

double WallNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Absolute(const std::string &path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) throw CampaignError("'" + path + "': " + std::strerror(errno));
  return buf;
}

std::string SelfPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw CampaignError("cannot find the tool's own path for the job script");
  return std::string(buf, static_cast<size_t>(n));
}

// Runs a program from an argument vector (no shell); returns its exit
// status and what it wrote on stdout.
int RunProgram(const std::vector<std::string> &args, std::string *out) {
  int fds[2];
  if (pipe(fds) != 0) throw CampaignError(std::string("pipe: ") + std::strerror(errno));
  const pid_t pid = fork();
  if (pid < 0) throw CampaignError(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Partition names as Slurm writes them; anything else is refused here
// rather than passed on.
bool PlainName(const std::string &s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.' && c != ',') return false;
  return true;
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

Json RunOnSlurm(const CampaignSpec &spec, const SlurmSettings &s) {
  if (!s.partition.empty() && !PlainName(s.partition))
    throw CampaignError("--partition '" + s.partition + "': not a partition name (letters, digits, _ - . ,)");
  const double start = WallNow();
  MakeFolder(s.out, "--out");
  const std::string out = Absolute(s.out);
  MakeFolder(out + "/slurm", "--out");
  MakeFolder(out + "/shards", "--out");

  Json plan;
  plan["inputs"] = SpecJson(spec);
  plan["shards"] = s.shards;
  plan["jobs"] = s.jobs_per_task;
  plan["out"] = out;
  const std::string plan_path = out + "/slurm/plan.json";
  WriteWhole(plan_path, plan.dump(2) + "\n");

  // Only two paths reach the shell, each as one single-quoted word; every
  // other input travels in the plan file.
  const std::string script = out + "/slurm/job.sh";
  WriteWhole(script,
             "#!/bin/sh\n"
             "# One array task of an ostrel1-sim campaign: flies shard $SLURM_ARRAY_TASK_ID of the plan.\n"
             "exec " +
                 ShellWord(SelfPath()) + " campaign-task " + ShellWord(plan_path) + "\n");
  chmod(script.c_str(), 0755);

  // The time limit of a task covers its worst case: every run of the shard
  // at its wall-time limit, plus a minute to start and write.
  const long per_shard = (spec.runs + s.shards - 1) / s.shards;
  const long rounds = (per_shard + s.jobs_per_task - 1) / s.jobs_per_task;
  const long minutes = static_cast<long>(std::ceil((rounds * spec.run_timeout + 60) / 60.0));
  std::vector<std::string> args = {"sbatch",
                                   "--parsable",
                                   "--wait",
                                   "--job-name=ostrel1-campaign",
                                   "--array=1-" + std::to_string(s.shards),
                                   "--cpus-per-task=" + std::to_string(s.jobs_per_task),
                                   "--time=" + std::to_string(minutes),
                                   "--output=" + out + "/slurm/task-%a.log"};
  if (!s.partition.empty()) args.push_back("--partition=" + s.partition);
  args.push_back(script);
  if (!s.quiet)
    std::cerr << "campaign: submitting " << s.shards << " array tasks of about " << per_shard
              << " runs each to Slurm and waiting\n";
  std::string job;
  const int rc = RunProgram(args, &job);
  if (rc == 127) throw CampaignError("sbatch: not found (is the Slurm client installed?)");
  while (!job.empty() && std::isspace(static_cast<unsigned char>(job.back()))) job.pop_back();
  if (rc != 0 && !s.quiet)
    std::cerr << "ostrel1-sim: warning: sbatch ended with status " << rc << " (job " << job
              << "); merging what the shards wrote\n";

  std::vector<std::string> dirs;
  for (int k = 1; k <= s.shards; ++k) {
    const std::string d = out + "/shards/" + std::to_string(k);
    struct stat st {};
    if (stat((d + "/campaign.json").c_str(), &st) != 0)
      throw CampaignError("Slurm job " + job + ": shard " + std::to_string(k) + " wrote no campaign (see " +
                          out + "/slurm/task-" + std::to_string(k) + ".log)");
    dirs.push_back(d);
  }
  Json c = MergeFolders(dirs, out, s.plots, s.quiet);
  // The campaign's wall time on a cluster is submission to merge.
  const double wall = WallNow() - start;
  c["wall_time_s"] = wall;
  c["runs_per_s"] = c["runs"].get<long>() / std::max(wall, 1e-9);
  WriteWhole(out + "/campaign.json", c.dump(2) + "\n");
  return c;
}

void RunSlurmTask(const std::string &plan_path) {
  const nlohmann::json plan = ReadJson(plan_path, kMaxFolderFile, "the plan");
  const char *task = std::getenv("SLURM_ARRAY_TASK_ID");
  if (task == nullptr)
    throw CampaignError("campaign-task: SLURM_ARRAY_TASK_ID is not set (run by Slurm only)");
  const int m = plan.value("shards", 0);
  char *end = nullptr;
  const long k = std::strtol(task, &end, 10);
  if (*task == '\0' || *end != '\0' || k < 1 || k > m)
    throw CampaignError(std::string("campaign-task: array task '") + task + "' is not within 1.." +
                        std::to_string(m));
  const CampaignSpec spec = SpecFromJson(plan["inputs"], plan_path);
  // Every node must fly the same binary, or the shards are not one campaign.
  if (spec.tool_version != ToolVersion())
    throw CampaignError("campaign-task: this node's tool is " + ToolVersion() + ", the campaign's " +
                        spec.tool_version);
  const std::string out = plan["out"].get<std::string>();
  RunSettings r;
  r.out = out + "/shards/" + std::to_string(k);
  r.jobs = std::max(1, plan.value("jobs", 1));
  r.shard_index = static_cast<int>(k);
  r.shard_count = m;
  r.quiet = true;
  r.plots = false;
  RunCampaign(spec, r);
}

}  // namespace campaign
