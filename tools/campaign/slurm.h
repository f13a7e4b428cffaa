// A campaign on a Slurm cluster: one array job of M shards, each flying
// its share of the runs, then the shards merged.
#pragma once

#include <string>

#include "tools/campaign/campaign.h"

namespace campaign {

struct SlurmSettings {
  std::string out;        // the campaign folder (on a path every node sees)
  std::string partition;  // "" = the cluster's default
  int shards = 8;
  int jobs_per_task = 1;  // worker processes (and CPUs) of each array task
  bool plots = true, quiet = false;
};

// Writes out/slurm/plan.json and out/slurm/job.sh, submits the array job
// with sbatch (no shell in between), waits for it, and merges
// out/shards/1..M into out. Returns the merged campaign.json.
Json RunOnSlurm(const CampaignSpec &spec, const SlurmSettings &s);

// One array task: reads the plan, takes its shard from SLURM_ARRAY_TASK_ID
// and flies it into out/shards/K.
void RunSlurmTask(const std::string &plan_path);

// A text as one word for the POSIX shell: single quotes, a quote inside
// written as '\''. Nothing inside single quotes is special to the shell.
std::string ShellWord(const std::string &text);

}  // namespace campaign
