// The Slurm path without a cluster: the job script's quoting run by the
// shell itself, and whole campaigns submitted to a stand-in sbatch found
// first on PATH, which records its arguments and runs the array's tasks
// one after another with the environment cleared, as a node would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tool_under_test.h"
#include "tools/campaign/slurm.h"

namespace {

using nlohmann::json;
using testing_support::Sim;

using testing_support::Read;

void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

bool Exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> SplitNul(const std::string &s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Runs a program with arguments (no shell) in `cwd`, its stdout and
// stderr into `log`; returns its exit status.
int Spawn(const std::vector<std::string> &args, const std::string &cwd, const std::string &log) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    FILE *f = std::fopen(log.c_str(), "w");
    if (f != nullptr) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(126);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ------------------------------------------------------------ quoting

// Paths that break a job script written carelessly: each must reach the
// tool as itself, and none may run anything.
TEST(SlurmJobScript, EveryPathReachesTheToolAsItselfAndRunsNothing) {
  const std::string base = testing::TempDir() + "/slurm_quoting_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf '" + base + "' && mkdir -p '" + base + "'").c_str()), 0);
  // Run where the canary would be made, so a command that leaks through
  // the quoting leaves it.
  const std::string canary = base + "/canary";
  const std::vector<std::string> names = {
      "plain",
      "it's",
      "'",
      "''",
      "a'b'c",
      "$(touch canary)",
      "`touch canary`",
      "'; touch canary; '",
      "'$(touch canary)'",
      "\"$HOME\" and $PATH",
      "line\nbreak",
      "trailing newline\n",
      "100% done %a %j",
      "back\\slash",
      "  spaces  and\ttab",
      "-dash",
  };
  int n = 0;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const std::string dir = base + "/" + std::to_string(n++) + name;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string record = base + "/record";
    // The stand-in tool writes what it was given, NUL-separated.
    const std::string tool = dir + "/tool " + name;
    WriteFile(tool, "#!/bin/sh\nprintf '%s\\0' \"$@\" \"$OSTREL1_DATA_DIR\" > \"$RECORD\"\n", 0755);
    const std::string plan = dir + "/plan " + name + ".json";
    const std::string data = dir + "/data " + name;
    const std::string script = base + "/job.sh";
    WriteFile(script, campaign::JobScript(tool, plan, data), 0755);
    std::remove(record.c_str());
    // The environment cleared, as sbatch's --export=NONE leaves it: the
    // data folder comes from the script alone.
    ASSERT_EQ(Spawn({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "RECORD=" + record, "SLURM_ARRAY_TASK_ID=1",
                     "/bin/sh", script},
                    base, base + "/log"),
              0)
        << Read(base + "/log");
    EXPECT_EQ(SplitNul(Read(record)), (std::vector<std::string>{"campaign-task", plan, data}));
    EXPECT_FALSE(Exists(canary));
  }
  // A node without the tool: the task says so in its log, with exit status
  // 127, the shell's own for a command not found.
  WriteFile(base + "/gone.sh", campaign::JobScript(base + "/no such tool", base + "/plan.json", base), 0755);
  EXPECT_EQ(Spawn({"/usr/bin/env", "-i", "SLURM_ARRAY_TASK_ID=3", "SLURMD_NODENAME=n2", "/bin/sh",
                   base + "/gone.sh"},
                  base, base + "/log"),
            127);
  EXPECT_NE(Read(base + "/log").find("shard 3: no tool at " + base + "/no such tool on node n2"),
            std::string::npos)
      << Read(base + "/log");
  std::system(("rm -rf '" + base + "'").c_str());
}

TEST(SlurmJobScript, TaskLogPatternKeepsPercentSignsAndRefusesBackslashes) {
  struct Case {
    std::string dir, pattern;
  };
  for (const Case &c : std::vector<Case>{{"/a/b", "/a/b/task-%a.log"},
                                         {"/x%a/y", "/x%%a/y/task-%a.log"},
                                         {"/100%", "/100%%/task-%a.log"},
                                         {"/%%", "/%%%%/task-%a.log"},
                                         {"/it's here", "/it's here/task-%a.log"}}) {
    EXPECT_EQ(campaign::TaskLogPattern(c.dir), c.pattern) << c.dir;
  }
  EXPECT_THROW(campaign::TaskLogPattern("/a\\b"), campaign::CampaignError);
}

// ------------------------------------------------------------ numbers

TEST(SlurmNumbers, TimeLimitCoversTheLargestShardAtItsWorstCase) {
  struct Case {
    long runs;
    int shards, jobs;
    double timeout;
    long minutes;
  };
  // (rounds of the largest shard × timeout + 60 s), in minutes rounded up.
  for (const Case &c : std::vector<Case>{{8, 8, 1, 60, 2},  // 1 run: 120 s
                                         {9, 8, 1, 60, 3},  // the first shard has 2 runs
                                         {10000, 64, 1, 60, 158},
                                         {10000, 64, 4, 60, 41},  // 157 runs, 40 rounds
                                         {100, 10, 3, 30, 3},     // 10 runs, 4 rounds: 180 s
                                         {100, 10, 3, 31, 4},     // 184 s
                                         {1, 1, 1, 0.5, 2}}) {
    EXPECT_EQ(campaign::WorstCaseMinutes(c.runs, c.shards, c.jobs, c.timeout), c.minutes)
        << c.runs << " runs, " << c.shards << " shards, " << c.jobs << " jobs";
  }
  EXPECT_EQ(campaign::WorstCaseMinutes(1L << 40, 1, 1, 1e6), campaign::kMaxTimeLimitMin);
  EXPECT_EQ(campaign::RunsInShard(10, 1, 4), 3);
  EXPECT_EQ(campaign::RunsInShard(10, 3, 4), 2);
  EXPECT_EQ(campaign::RunsInShard(2, 3, 4), 0);
}

TEST(SlurmNumbers, PartitionTimeLimitsAndArrayLists) {
  struct Case {
    std::string text;
    long minutes;
  };
  for (const Case &c : std::vector<Case>{{"infinite", -1},
                                         {"UNLIMITED", -1},
                                         {"30", 30},
                                         {"30:01", 31},
                                         {"1:30:00", 90},
                                         {"2-12", 3600},
                                         {"2-00:00:00", 2880},
                                         {"1-00:30", 1470},
                                         {"", -2},
                                         {"1:2:3:4", -2},
                                         {"x", -2},
                                         {"-5", -2},
                                         {"1--2", -2}}) {
    EXPECT_EQ(campaign::SlurmMinutes(c.text), c.minutes) << "'" << c.text << "'";
  }
  EXPECT_EQ(campaign::ArrayList({1, 2, 3, 4}), "1-4");
  EXPECT_EQ(campaign::ArrayList({2, 5, 6, 8, 9, 10}), "2,5-6,8-10");
  EXPECT_EQ(campaign::ArrayList({7}), "7");
}

// ------------------------------------------------------------ the stand-in

const char *kStandInSbatch = R"SH(#!/bin/sh
# Records its arguments, prints a job id, runs each array task's job script
# in turn with Slurm's variables only, and ends with the highest task
# status, as sbatch --wait does. STANDIN_NODE_FAIL lists tasks whose node
# is lost before they write anything (state NODE_FAIL, exit 0:0);
# STANDIN_TOOL_GONE lists tasks whose node has no tool.
set -u
here=$(dirname "$0")
printf '%s\0' "$@" > "$here/sbatch-args"
echo x >> "$here/sbatch-calls"
array= output= script=
for a in "$@"; do
  case $a in
    --array=*) array=${a#--array=} ;;
    --output=*) output=${a#--output=} ;;
    --*) ;;
    *) script=$a ;;
  esac
done
case $output in */task-%a.log) ;; *) echo "stand-in sbatch: --output '$output' names no task log" >&2; exit 1 ;; esac
# sbatch's file name pattern: %% is one %, a lone % is refused here.
prefix=${output%/task-%a.log} dir=
while :; do
  case $prefix in
    *%%*) piece=${prefix%%\%\%*} rest=${prefix#*\%\%} sep=% ;;
    *) piece=$prefix rest= sep= ;;
  esac
  case $piece in *%*) echo "stand-in sbatch: a lone % in --output" >&2; exit 1 ;; esac
  dir=$dir$piece$sep
  [ -z "$sep" ] && break
  prefix=$rest
done
job=4242
echo "$job"
# The tool records the job as soon as it is submitted, not once it ends.
for _ in $(seq 50); do [ -f "$dir/job" ] && break; sleep 0.1; done
cat "$dir/job" > "$here/job-while-waiting" 2>/dev/null
status=0
: > "$here/states"
for range in $(echo "$array" | tr , ' '); do
  k=${range%-*}
  while [ "$k" -le "${range#*-}" ]; do
    log=$dir/task-$k.log state=COMPLETED code=0
    case " ${STANDIN_NODE_FAIL:-} " in
      *" $k "*) state=NODE_FAIL ;;
      *)
        run=$script
        case " ${STANDIN_TOOL_GONE:-} " in
          *" $k "*) sed "s|^tool=.*|tool=/no/such/ostrel1-sim|" "$script" > "$here/gone.sh"; run=$here/gone.sh ;;
        esac
        env -i PATH=/usr/bin:/bin SLURM_ARRAY_TASK_ID=$k SLURM_ARRAY_JOB_ID=$job SLURM_JOB_ID=$((job + k)) \
          SLURMD_NODENAME=standin /bin/sh "$run" > "$log" 2>&1 || code=$?
        [ "$code" -ne 0 ] && state=FAILED ;;
    esac
    echo "JobId=$((job + k)) ArrayJobId=$job ArrayTaskId=$k JobState=$state Restarts=0 ExitCode=$code:0 NodeList=standin" >> "$here/states"
    [ "$code" -gt "$status" ] && status=$code
    k=$((k + 1))
  done
done
exit $status
)SH";

class SlurmStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmp = testing::TempDir();
    while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
    dir = tmp + "/slurm_" + std::to_string(getpid()) + "_" +
          testing::UnitTest::GetInstance()->current_test_info()->name();
    bin = dir + "/bin";
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + bin + "'").c_str()), 0);
    WriteFile(bin + "/sbatch", kStandInSbatch, 0755);
    WriteFile(bin + "/scontrol", "#!/bin/sh\ncat \"$(dirname \"$0\")/states\"\n", 0755);
    WriteFile(bin + "/squeue", "#!/bin/sh\nprintf '%s' \"${STANDIN_QUEUE:-}\"\n", 0755);
    WriteFile(bin + "/sinfo", "#!/bin/sh\ncat \"$(dirname \"$0\")/partitions\"\n", 0755);
    WriteFile(bin + "/partitions", "campaign*|infinite\nshort|30\n");
  }
  void TearDown() override {
    if (!HasFailure()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  // The tool with the stand-ins first on PATH; env: extra VAR=VALUE words.
  int Run(const std::string &args, const std::string &env = "") {
    const std::string errfile = dir + "/stderr.txt";
    const int rc = std::system(
        ("PATH='" + bin + "':\"$PATH\" " + env + " " + Sim() + " " + args + " >/dev/null 2>'" + errfile + "'")
            .c_str());
    err = Read(errfile);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::vector<std::string> SbatchArgs() { return SplitNul(Read(bin + "/sbatch-args")); }
  bool HasArg(const std::string &a) {
    for (const std::string &s : SbatchArgs())
      if (s == a) return true;
    return false;
  }
  json Stable(const std::string &campaign_dir) {
    json c = json::parse(Read(campaign_dir + "/campaign.json"));
    c.erase("wall_time_s");
    c.erase("runs_per_s");
    return c;
  }
  std::vector<json> Records(const std::string &campaign_dir) {
    std::vector<json> out;
    std::istringstream in(Read(campaign_dir + "/runs.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
      json r = json::parse(line);
      r.erase("wall_time_s");
      out.push_back(r);
    }
    return out;
  }
  std::string dir, bin, err;
};

const char *kCampaign = "campaign --runs 10 --seed 3 --until 20 --no-plots --quiet ";

TEST_F(SlurmStandIn, EveryArrayTaskFliesItsShardAndTheMergeIsTheLocalCampaign) {
  ASSERT_EQ(Run(std::string(kCampaign) + "--jobs 2 --out " + dir + "/local"), 0) << err;
  // A folder whose name the shell and sbatch's patterns would both misread.
  const std::string out = dir + "/it's 100% $(here)";
  ASSERT_EQ(
      Run(std::string(kCampaign) + "--slurm --shards 4 --jobs 2 --partition short --time-limit 20 --out " +
          campaign::ShellWord(out)),
      0)
      << err;
  EXPECT_TRUE(HasArg("--array=1-4"));
  EXPECT_TRUE(HasArg("--time=20"));
  EXPECT_TRUE(HasArg("--partition=short"));
  EXPECT_TRUE(HasArg("--cpus-per-task=2"));
  EXPECT_TRUE(HasArg("--wait"));
  EXPECT_EQ(SbatchArgs().back(), out + "/slurm/job.sh");
  EXPECT_EQ(Read(bin + "/job-while-waiting"), "4242\n");
  EXPECT_TRUE(Records(out) == Records(dir + "/local"));
  EXPECT_EQ(Stable(out), Stable(dir + "/local"));
  // Each task logged where it ran and when it ended, the last one included.
  for (int k = 1; k <= 4; ++k) {
    const std::string log = Read(out + "/slurm/task-" + std::to_string(k) + ".log");
    EXPECT_NE(log.find("campaign-task: shard " + std::to_string(k) + "/4 on node standin (host "),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find(", job 4242_" + std::to_string(k) + " (" + std::to_string(4242 + k) + "), restart 0: "),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(" runs flown in "), std::string::npos) << log;
  }
  // The plan names the data folder the tasks fly from; the stand-in
  // cleared the environment, so it reached them through the script.
  const json plan = json::parse(Read(out + "/slurm/plan.json"));
  char real[PATH_MAX];
  ASSERT_NE(realpath(std::getenv("OSTREL1_DATA_DIR"), real), nullptr);
  EXPECT_EQ(plan["data_dir"], real);
  // Task ids outside 1..M are refused.
  for (const char *id : {"0", "5", "", "2x"}) {
    EXPECT_EQ(Run("campaign-task " + campaign::ShellWord(out + "/slurm/plan.json"),
                  std::string("SLURM_ARRAY_TASK_ID='") + id + "'"),
              1)
        << id;
    EXPECT_NE(err.find("is not within 1..4"), std::string::npos) << err;
  }
}

TEST_F(SlurmStandIn, TimeLimitIsCheckedAgainstThePartition) {
  struct Case {
    std::string args;
    int status;
    std::string time, message;
  };
  const std::vector<Case> cases = {
      // The worst case (3 runs a task at 60 s, plus a minute) fits.
      {"--shards 4", 0, "--time=4", ""},
      // Above the partition's 30 minutes: refused when asked for, cut to it when computed.
      {"--shards 4 --partition short --time-limit 31", 1, "",
       "--time-limit 31: above partition 'short''s MaxTime of 30 minutes"},
      {"--shards 4 --partition short --run-timeout 900", 0, "--time=30", "above partition 'short''s MaxTime"},
      {"--shards 4 --partition nosuch", 1, "",
       "--partition 'nosuch': no such partition (sinfo lists campaign, short)"},
      {"--shards 4 --partition 'a;b'", 1, "", "not a partition name"},
      {"--shards 4 --time-limit 0", 2, "", "--time-limit '0': expected a whole number from 1"},
      {"--shards 4 --time-limit 2.5", 2, "", "--time-limit"},
      {"--shards 11", 1, "", "more shards than the 10 runs"},
      {"--time-limit 5", 2, "", "--time-limit is for --slurm"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    std::remove((bin + "/sbatch-args").c_str());
    const std::string slurm = c.args.find("--shards") != std::string::npos ? "--slurm " : "";
    EXPECT_EQ(Run(std::string(kCampaign) + slurm + c.args + " --out " + dir + "/c" + std::to_string(n++)),
              c.status)
        << err;
    if (!c.time.empty()) {
      EXPECT_TRUE(HasArg(c.time));
    }
    if (c.status != 0) {
      EXPECT_FALSE(Exists(bin + "/sbatch-args"));
    }
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST_F(SlurmStandIn, LostShardsAreNamedAndResumeFliesOnlyThem) {
  ASSERT_EQ(Run(std::string(kCampaign) + "--jobs 2 --out " + dir + "/local"), 0) << err;
  const std::string out = dir + "/cluster";
  // Two nodes lost (sbatch still ends 0, as Slurm's does) and one without
  // the tool (exit 127): every missing shard is named with its fate.
  EXPECT_EQ(Run(std::string(kCampaign) + "--slurm --shards 5 --out " + out,
                "STANDIN_NODE_FAIL='2 3' STANDIN_TOOL_GONE=5"),
            1);
  EXPECT_NE(
      err.find("Slurm job 4242: 3 of 5 shards wrote no campaign: 2-3,5 (FAILED: 5; NODE_FAIL: 2-3); fly only "
               "those with: ostrel1-sim campaign --resume '" +
               out + "'"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("shard 2: NODE_FAIL on standin, exit 0:0;"), std::string::npos) << err;
  EXPECT_NE(
      err.find("shard 5: FAILED on standin, exit 127:0 (the tool could not be started there); its log ends: "
               "campaign-task: shard 5: no tool at /no/such/ostrel1-sim on node standin"),
      std::string::npos)
      << err;
  EXPECT_EQ(err.find("not found (is the Slurm client"), std::string::npos) << err;
  EXPECT_FALSE(Exists(out + "/campaign.json"));

  // While a task of the job may still write its shard, a resume submits nothing.
  for (const char *queued : {"4242_2 SUSPENDED", "4242_3 COMPLETING", "4242_5 PENDING"}) {
    EXPECT_EQ(Run("campaign --resume " + out + " --no-plots --quiet", std::string("STANDIN_QUEUE='") + queued + "'"),
              1);
    EXPECT_NE(err.find("Slurm job 4242 has tasks that have not ended (squeue: " + std::string(queued) +
                       "); wait for it or scancel 4242"),
              std::string::npos)
        << err;
  }
  EXPECT_EQ(Read(bin + "/sbatch-calls"), "x\n");

  // Shard 2's node was lost after its first run and in the middle of
  // writing its second: what it left is the first line and a torn one.
  const std::string shard2 = out + "/shards/2";
  ASSERT_EQ(Run("campaign-task " + out + "/slurm/plan.json", "SLURM_ARRAY_TASK_ID=2"), 0) << err;
  const std::string journal = Read(shard2 + "/runs.jsonl");
  const size_t first_end = journal.find('\n') + 1;
  WriteFile(shard2 + "/runs.jsonl", journal.substr(0, first_end) + journal.substr(first_end, 40));
  std::remove((shard2 + "/campaign.json").c_str());

  // The resume submits the three shards alone and merges all five; shard
  // 2's task goes on from its first run.
  ASSERT_EQ(Run("campaign --resume " + out + " --no-plots --quiet"), 0) << err;
  EXPECT_TRUE(HasArg("--array=2-3,5"));
  EXPECT_NE(Read(out + "/slurm/task-2.log").find("going on from the runs an earlier attempt recorded"),
            std::string::npos)
      << Read(out + "/slurm/task-2.log");
  EXPECT_TRUE(Records(out) == Records(dir + "/local"));
  EXPECT_EQ(Stable(out), Stable(dir + "/local"));
  // Nothing left to fly: a resume only merges again.
  ASSERT_EQ(Run("campaign --resume " + out + " --no-plots --quiet"), 0) << err;
  EXPECT_EQ(Read(bin + "/sbatch-calls"), "x\nx\n");
  EXPECT_EQ(Stable(out), Stable(dir + "/local"));

  // Without Slurm's client the message says so; a local campaign's folder
  // goes on locally, never through sbatch.
  EXPECT_EQ(std::system(("rm '" + bin + "/sbatch'").c_str()), 0);
  EXPECT_EQ(Run(std::string(kCampaign) + "--slurm --shards 2 --out " + dir + "/none", "PATH=" + bin), 1);
  EXPECT_NE(err.find("sbatch: No such file or directory (is the Slurm client installed?)"), std::string::npos)
      << err;
  EXPECT_EQ(Run("campaign --resume " + dir + "/local --no-plots --quiet"), 0) << err;
  EXPECT_EQ(Read(bin + "/sbatch-calls"), "x\nx\n");
}

// A node cut off from the controller but not from the shared files goes
// on flying the shard Slurm has requeued elsewhere: the new attempt waits
// for the old one's lock, then goes on from what it recorded.
TEST_F(SlurmStandIn, ARequeuedTaskWaitsForAnEarlierAttemptStillWriting) {
  ASSERT_EQ(Run(std::string(kCampaign) + "--jobs 2 --out " + dir + "/local"), 0) << err;
  const std::string out = dir + "/c";
  ASSERT_EQ(Run(std::string(kCampaign) + "--slurm --shards 2 --out " + out, "STANDIN_NODE_FAIL=1"), 1) << err;
  const std::string shard = out + "/shards/1";
  ASSERT_EQ(mkdir(shard.c_str(), 0755), 0);
  const int fd = open((shard + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // The earlier attempt ends once the new one says it waits (or after 30 s).
  std::thread earlier([&] {
    for (int i = 0; i < 300 && Read(dir + "/stderr.txt").find("waiting for it to end") == std::string::npos; ++i)
      usleep(100000);
    close(fd);
  });
  const int status = Run("campaign-task " + out + "/slurm/plan.json", "SLURM_ARRAY_TASK_ID=1");
  earlier.join();
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("campaign-task: shard 1/2 on node ? (host "), std::string::npos) << err;
  EXPECT_NE(err.find(": an earlier attempt is still writing " + shard + "; waiting for it to end"),
            std::string::npos)
      << err;
  ASSERT_EQ(Run("campaign --resume " + out + " --no-plots --quiet"), 0) << err;
  EXPECT_TRUE(Records(out) == Records(dir + "/local"));
}

TEST_F(SlurmStandIn, ATaskRefusesAnotherScenarioToolOrPlan) {
  // A campaign of a scenario copy, submitted with every task lost, leaves
  // its plan for the tasks run by hand below.
  const std::string scn = dir + "/entry.scn";
  WriteFile(scn, Read(std::string(std::getenv("OSTREL1_DATA_DIR")) + "/Scenarios/default_entry.scn"));
  const std::string out = dir + "/c";
  ASSERT_EQ(Run("campaign " + scn + " --runs 4 --until 5 --no-plots --quiet --slurm --shards 2 --out " + out,
                "STANDIN_NODE_FAIL='1 2'"),
            1);
  const std::string plan_path = out + "/slurm/plan.json";
  const std::string good_plan = Read(plan_path);
  const std::string task = "campaign-task " + plan_path;
  ASSERT_EQ(Run(task, "SLURM_ARRAY_TASK_ID=2"), 0) << err;

  // The scenario changed under the same path, as a stale copy on a node.
  const std::string scn_bytes = Read(scn);
  WriteFile(scn, scn_bytes + "\n");
  EXPECT_EQ(Run(task, "SLURM_ARRAY_TASK_ID=1"), 1);
  EXPECT_NE(err.find("campaign-task: shard 1/2 on node ? (host "), std::string::npos) << err;
  EXPECT_NE(err.find("is not the campaign's (digest "), std::string::npos) << err;
  EXPECT_FALSE(Exists(out + "/shards/1/campaign.json"));
  WriteFile(scn, scn_bytes);

  // A shard folder holding something else than this shard's begun
  // campaign is left as it is.
  ASSERT_EQ(mkdir((out + "/shards/1").c_str(), 0755), 0);
  for (const std::string &inputs :
       {std::string("{}"), json::parse(Read(out + "/shards/2/inputs.json")).dump()}) {
    WriteFile(out + "/shards/1/inputs.json", inputs);
    EXPECT_EQ(Run(task, "SLURM_ARRAY_TASK_ID=1"), 1);
    EXPECT_NE(err.find("holds something other than this campaign's shard 1/2"), std::string::npos) << err;
    EXPECT_EQ(Read(out + "/shards/1/inputs.json"), inputs);
  }
  std::remove((out + "/shards/1/inputs.json").c_str());

  // Data folders this node does not see whole: none at all, and a build
  // tree's whose links lead into a source tree missing here.
  const std::string data = dir + "/data";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((data + "/Modules").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/nonexistent/src/data/Config", (data + "/Config").c_str()), 0);

  // Plans edited by hand: another tool build, and every field out of its type or range.
  struct Case {
    std::string field;
    json value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tool_version", "0.0.1+abcdef0", "this node's tool is "},
      {"shards", 0, "field 'shards': expected a whole number from 1 to 4"},
      {"shards", 5, "field 'shards': expected a whole number from 1 to 4"},
      {"shards", "2", "field 'shards': expected a whole number"},
      {"jobs", 1e9, "field 'jobs': expected a whole number from 1 to 4096"},
      {"jobs", 1.5, "field 'jobs'"},
      {"time_limit_min", -1, "field 'time_limit_min'"},
      {"partition", "a b", "field 'partition'"},
      {"partition", 3, "field 'partition'"},
      {"out", "relative/dir", "field 'out': expected an absolute path"},
      {"data_dir", nullptr, "field 'data_dir': expected an absolute path"},
      {"data_dir", dir, "no data folder at " + dir + " (its Modules/ is missing on this node)"},
      {"data_dir", data,
       "data folder " + data + ": Config links to /nonexistent/src/data/Config, which this node does not see"},
      {"tool", json::array(), "field 'tool'"},
      {"extra", 1, "field 'extra': unknown field"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field + " = " + c.value.dump());
    json plan = json::parse(good_plan);
    if (c.field == "tool_version")
      plan["inputs"]["tool_version"] = c.value;
    else
      plan[c.field] = c.value;
    WriteFile(plan_path, plan.dump());
    EXPECT_EQ(Run(task, "SLURM_ARRAY_TASK_ID=1"), 1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // A plan read whole: the task's first log line, then the refusal.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.message.rfind("field '", 0) == 0 ? 1 : 2) << err;
  }
  WriteFile(plan_path, "{\"shards\": ");
  EXPECT_EQ(Run(task, "SLURM_ARRAY_TASK_ID=1"), 1);
  EXPECT_NE(err.find(plan_path + ": not valid JSON"), std::string::npos) << err;
  EXPECT_FALSE(Exists(out + "/shards/1/campaign.json"));
}

}  // namespace
