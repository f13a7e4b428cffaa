// A campaign on a Slurm cluster: one array job of M shards, each flying
// its share of the runs, then the shards merged.
#pragma once

#include <string>
#include <vector>

#include "tools/campaign/campaign.h"

namespace campaign {

struct SlurmSettings {
  std::string out;        // the campaign folder (on a path every node sees)
  std::string partition;  // "" = the cluster's default
  int shards = 8;
  int jobs_per_task = 1;    // worker processes (and CPUs) of each array task
  long time_limit_min = 0;  // per task; 0 = the worst case of a shard
  bool plots = true, quiet = false;
};

// Everything an array task reads, written by the submitting process into
// DIR/slurm/plan.json. A task and a resume read it back as outside input:
// every field is checked for its type and range.
struct SlurmPlan {
  CampaignSpec spec;
  int shards = 1;
  int jobs = 1;             // workers (and CPUs) of each task
  long time_limit_min = 1;  // per task, as submitted
  std::string partition;    // "" = the cluster's default
  std::string out;          // the campaign folder, absolute
  std::string tool;         // the tool every node runs, absolute
  std::string data_dir;     // the data folder every node flies from, absolute
};

Json PlanJson(const SlurmPlan &p);
SlurmPlan ReadPlan(const std::string &path);

// The largest numbers sbatch is given; a plan beyond them is refused.
constexpr int kMaxShards = 100000;
constexpr int kMaxJobsPerTask = 4096;
constexpr long kMaxTimeLimitMin = 60L * 24 * 366;

// The time limit of a task that covers its worst case: every run of the
// shard at its wall-time limit, plus a minute to start and write.
long WorstCaseMinutes(long runs, int shards, int jobs_per_task, double run_timeout_s);

// The runs of shard K of M out of N: those i < N with i mod M = K - 1.
long RunsInShard(long runs, int k, int m);

// The job script: runs the tool's campaign-task on the plan with the data
// folder set, and says so in the task's log when the tool is not there.
// Only these three paths reach the shell, each as one single-quoted word.
std::string JobScript(const std::string &tool, const std::string &plan, const std::string &data_dir);

// sbatch's --output file name for the task logs in `dir`: sbatch reads '%'
// as the start of a pattern, so a '%' of the path is written "%%".
// Throws CampaignError for a path sbatch cannot take (a backslash turns
// its patterns off, so the tasks would share one log).
std::string TaskLogPattern(const std::string &dir);

// Shard numbers as an --array list: "1-4,7,9-10".
std::string ArrayList(const std::vector<int> &shards);

// The sbatch argument vector for the plan's shards `tasks`, built from the
// plan's checked numbers only.
std::vector<std::string> SbatchArguments(const SlurmPlan &p, const std::vector<int> &tasks,
                                         const std::string &script);

// A partition name as Slurm writes them (letters, digits, _ - .); anything
// else is refused rather than passed on.
bool IsPartitionName(const std::string &s);

// A partition's MaxTime as sinfo writes it ("infinite", "30", "1:30:00",
// "2-12", "2-00:00:00"), in whole minutes rounded up; -1 for no limit;
// -2 when the text is none of these.
long SlurmMinutes(const std::string &text);

// Writes out/slurm/plan.json and out/slurm/job.sh, submits the array job
// with sbatch (no shell in between), waits for it, and merges
// out/shards/1..M into out. Returns the merged campaign.json. A shard that
// wrote no campaign is named, with what Slurm and its log say of it.
Json RunOnSlurm(const CampaignSpec &spec, const SlurmSettings &s);

// True when `dir` holds a campaign submitted to Slurm (dir/slurm/plan.json).
bool IsSlurmCampaign(const std::string &dir);

// Submits only the shards of the campaign in `dir` that have no complete
// campaign of their own, waits, and merges them all into `dir`.
Json ResumeOnSlurm(const std::string &dir, bool plots, bool quiet);

// One array task: reads the plan, takes its shard from SLURM_ARRAY_TASK_ID,
// checks this node's tool and scenario against the plan and flies the
// shard into out/shards/K, logging where and when it runs.
void RunSlurmTask(const std::string &plan_path);

// A text as one word for the POSIX shell: single quotes, a quote inside
// written as '\''. Nothing inside single quotes is special to the shell.
std::string ShellWord(const std::string &text);

}  // namespace campaign
