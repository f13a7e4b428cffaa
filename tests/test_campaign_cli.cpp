// Campaigns as the tool flies them: the same runs whatever the number of
// workers or shards, a run flown again alone, failures kept to their run,
// and one clear line for every bad input.
#include "support/tool_under_test.h"
#include "tests/support/fixture.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

using testing_support::Sim;

using testing_support::Read;

// A record without what may differ between two flights of the same run.
json Stable(json r) {
  r.erase("wall_time_s");
  return r;
}

// Reads one JSON record per line and keeps the file's order, so callers can index the result by
// run number. A missing file gives an empty vector, which is why callers that index it check its
// size or compare it whole. A torn line makes json::parse throw and so fails the test.
std::vector<json> Records(const std::string &dir) {
  std::vector<json> out;
  std::ifstream in(dir + "/runs.jsonl");
  std::string line;
  while (std::getline(in, line)) out.push_back(Stable(json::parse(line)));
  return out;
}

// Drops the two timing values unless asked, because they differ between flights of the same
// campaign and would spoil a whole-object comparison. Pass keep_wall = true to check those values,
// or to write the object back to disk without losing them. With no campaign.json, Read returns ""
// and json::parse throws.
json Campaign(const std::string &dir, bool keep_wall = false) {
  json c = json::parse(Read(dir + "/campaign.json"));
  if (!keep_wall) {
    c.erase("wall_time_s");
    c.erase("runs_per_s");
  }
  return c;
}

class CampaignCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's folders.
    dir = testing::TempDir() + "/campaign_" + std::to_string(getpid()) + "_" +
          testing::UnitTest::GetInstance()->current_test_info()->name();
    // A process id can come round again, so whatever an earlier process left under the same name
    // is removed before the folder is made.
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  }
  void TearDown() override {
    // A failed test leaves its folder behind, with the campaigns and inputs it used, for a look at
    // what went wrong.
    if (!HasFailure()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Runs the tool through the shell, so args is split into words and unquoted there. Standard
  // output is thrown away; standard error replaces err, so a test must check err before its next
  // Run. Returns the exit status, or -1 when the command did not exit normally.
  int Run(const std::string &args) {
    const std::string errfile = dir + "/stderr.txt";
    const int rc = std::system((Sim() + " " + args + " >/dev/null 2>'" + errfile + "'").c_str());
    err = Read(errfile);
    std::remove(errfile.c_str());
    // std::system returns a wait status, not an exit code: it must be taken apart before it can be
    // compared with 0, 1 or 2.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // path reaches a command line. An existing file of that name is replaced.
  std::string Write(const std::string &name, const std::string &text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  bool Exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }

  // dir is the test's own folder, set in SetUp; err is the standard error of the latest Run.
  std::string dir, err;
};

// Short flights keep the work small: the first 40 s of the entry see every
// dispersion that acts before the atmosphere, and the run's record is whole.
const char *kShort = " --until 40 --no-plots --quiet ";

// One campaign, flown with a single worker, is the reference. The same seed and run count are then
// flown with eight workers and as three merged shards, and both must give equal records and an
// equal summary.
TEST_F(CampaignCli, SameRunsWhateverTheWorkersShardsAndOrder) {
  // 400 flights here: 15 s each keeps that within a small machine's reach
  // (under the sanitizers too), and every dispersion acts from the start.
  const std::string shorter = " --until 15 --no-plots --quiet ";
  ASSERT_EQ(Run("campaign --runs 100 --seed 9 --jobs 1 --out " + dir + "/j1" + shorter), 0) << err;
  ASSERT_EQ(Run("campaign --runs 100 --seed 9 --jobs 8 --out " + dir + "/j8" + shorter), 0) << err;
  const std::vector<json> j1 = Records(dir + "/j1"), j8 = Records(dir + "/j8");
  ASSERT_EQ(j1.size(), 100u);
  EXPECT_EQ(j1, j8);
  // A record's place in the file is its run number, whichever worker finished first. Other tests
  // here rely on this when they index Records by run.
  for (size_t i = 0; i < j1.size(); ++i) EXPECT_EQ(j1[i]["run"], i);
  EXPECT_EQ(Campaign(dir + "/j1"), Campaign(dir + "/j8"));
  // The dispersions really differ from run to run.
  EXPECT_NE(j1[0]["dispersions"], j1[1]["dispersions"]);

  // Three shards, merged: the same campaign, number for number.
  std::string shard_dirs;
  // Shards count from 1 and deal the runs out in turn: shard k of 3 flies the runs whose number
  // leaves k - 1 when divided by 3. Shard 1 has 0, 3, 6 and so on, 34 of the 100; shards 2 and 3
  // have 33 each.
  for (int k = 1; k <= 3; ++k) {
    const std::string d = dir + "/s" + std::to_string(k);
    ASSERT_EQ(
        Run("campaign --runs 100 --seed 9 --jobs 2 --shard " + std::to_string(k) + "/3 --out " + d + shorter),
        0)
        << err;
    shard_dirs += " " + d;
  }
  ASSERT_EQ(Run("merge" + shard_dirs + " --out " + dir + "/merged --no-plots --quiet"), 0) << err;
  EXPECT_EQ(Campaign(dir + "/merged"), Campaign(dir + "/j1"));
  EXPECT_EQ(Records(dir + "/merged"), j1);

  // Merge refuses what is not one whole campaign.
  EXPECT_EQ(Run("merge " + dir + "/s1/ " + dir + "/s3 --out " + dir + "/m2 --no-plots"), 1);
  EXPECT_NE(err.find("merge: shard 2/3 is not among the folders; missing runs 1, 4, 7"), std::string::npos) << err;
  // shard_dirs begins with a space and already holds s1, so this command names shard 1 twice and
  // its runs 0, 3, 6 and onward come up doubled.
  EXPECT_EQ(Run("merge " + dir + "/s1" + shard_dirs + " --out " + dir + "/m3 --no-plots"), 1);
  EXPECT_NE(err.find("doubled runs 0, 3, 6"), std::string::npos) << err;
  ASSERT_EQ(
      Run("campaign --runs 100 --seed 10 --shard 2/3 --until 1 --no-plots --quiet --out " + dir + "/other"),
      0)
      << err;
  EXPECT_EQ(Run("merge " + dir + "/s1 " + dir + "/other " + dir + "/s3 --out " + dir + "/m4 --no-plots"), 1);
  // This shard differs in its time limit too, 1 s against 15 s, so the text is matched without the
  // semicolon that would end a list of one difference.
  EXPECT_NE(err.find("differ in seed"), std::string::npos) << err;
  // A refused merge must not leave a summary that could pass for a finished campaign.
  EXPECT_FALSE(Exists(dir + "/m2/campaign.json") || Exists(dir + "/m3/campaign.json") ||
               Exists(dir + "/m4/campaign.json"));
}

TEST_F(CampaignCli, MergeTakesTheLongestShardsWallTime) {
  // Shards fly side by side: the campaign took as long as the slowest.
  std::string shard_dirs;
  // The largest value sits in the middle, so taking the first shard's time, the last one's or the
  // sum (14) would fail the check.
  const double walls[] = {5, 7, 2};
  for (int k = 1; k <= 3; ++k) {
    const std::string d = dir + "/s" + std::to_string(k);
    ASSERT_EQ(Run("campaign --runs 6 --until 1 --no-plots --quiet --shard " + std::to_string(k) + "/3 --out " + d), 0)
        << err;
    // The timing values are kept because the object is written back as the shard's campaign.json.
    // Only the wall time is changed; runs_per_s stays as flown, so the merged rate must come from
    // the merged time: 6 runs / 7 s, about 0.857.
    json c = Campaign(d, true);
    c["wall_time_s"] = walls[k - 1];
    std::ofstream(d + "/campaign.json") << c.dump(2);
    shard_dirs += " " + d;
  }
  ASSERT_EQ(Run("merge" + shard_dirs + " --out " + dir + "/merged --no-plots --quiet"), 0) << err;
  const json merged = Campaign(dir + "/merged", true);
  EXPECT_EQ(merged["wall_time_s"], 7.0);
  EXPECT_DOUBLE_EQ(merged["runs_per_s"].get<double>(), 6 / 7.0);
}

TEST_F(CampaignCli, MergeRefusesShardsThatAreNotOneCampaign) {
  // Shard 2/3 flown with one input changed, between the shards 1/3 and 3/3
  // of the base campaign: each change is named, and nothing is merged.
  const std::string common = " --until 1 --no-plots --quiet --shard ";
  const std::string base = "campaign --runs 6 --seed 4";
  ASSERT_EQ(Run(base + common + "1/3 --out " + dir + "/s1"), 0) << err;
  ASSERT_EQ(Run(base + common + "3/3 --out " + dir + "/s3"), 0) << err;
  const json inputs = Campaign(dir + "/s1")["inputs"];
  // A copy with the same bytes under another path, so that only the scenario's path differs and
  // its digest does not.
  const std::string scn = Write("entry.scn", Read(inputs["scenario"].get<std::string>()));
  const std::string set =
      Write("set.json", R"({"name": "narrow", "drag_scale": {"uniform": {"low": 1, "high": 1.01}}})");
  // args is the command that flies shard 2/3; what is the input that the refusal must name.
  struct Case {
    std::string args, what;
  };
  const std::vector<Case> cases = {
      {"campaign --runs 6 --seed 5", "seed"},
      {"campaign --runs 7 --seed 4", "runs"},
      {base + " --dispersions " + set, "dispersions"},
      {base + " --guidance classic", "guidance"},
      {base + " --at 0.5:key:E", "actions"},
      {base + " --run-timeout 30", "run_timeout_s"},
      {"campaign " + scn + " --runs 6 --seed 4", "scenario"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    // Each case gets its own folder, v0, v1 and so on, and its merge goes to the same name with an
    // "m" added, so no case can see another's output.
    const std::string d = dir + "/v" + std::to_string(n++);
    ASSERT_EQ(Run(c.args + common + "2/3 --out " + d), 0) << err;
    EXPECT_EQ(Run("merge " + dir + "/s1 " + d + " " + dir + "/s3 --out " + d + "m --no-plots"), 1);
    // With "differ in " before the name and the semicolon straight after it, the match holds only
    // if this input is the sole difference listed. Each case must therefore change one input
    // alone.
    EXPECT_NE(err.find("differ in " + c.what + ";"), std::string::npos) << err;
    EXPECT_FALSE(Exists(d + "m/campaign.json"));
  }
  // The time limit, and a shard from another build of the tool (its
  // recorded version changed by hand).
  ASSERT_EQ(Run(base + " --until 2 --no-plots --quiet --shard 2/3 --out " + dir + "/t"), 0) << err;
  EXPECT_EQ(Run("merge " + dir + "/s1 " + dir + "/t " + dir + "/s3 --out " + dir + "/tm --no-plots"), 1);
  EXPECT_NE(err.find("differ in until_s;"), std::string::npos) << err;
  ASSERT_EQ(std::system(("cp -r '" + dir + "/s3' '" + dir + "/old'").c_str()), 0);
  json old = json::parse(Read(dir + "/old/campaign.json"));
  old["inputs"]["tool_version"] = "0.0.1 (abcdef0)";
  std::ofstream(dir + "/old/campaign.json") << old.dump(2);
  // Shard 2/3 is absent here as well, yet the message expected is the difference in version: a
  // mismatch between the shards given has to be reported even when the set is incomplete.
  EXPECT_EQ(Run("merge " + dir + "/s1 " + dir + "/old --out " + dir + "/om --no-plots"), 1);
  EXPECT_NE(err.find("differ in tool_version;"), std::string::npos) << err;
  // The same scenario path with other bytes between two shards.
  ASSERT_EQ(Run("campaign " + scn + " --runs 6 --seed 4" + common + "1/3 --out " + dir + "/d1"), 0) << err;
  // The order matters: shard 1 is flown before the extra newline and shard 2 after it. The path
  // stays the same, so only the digest of the contents can tell the two apart.
  std::ofstream(scn, std::ios::app) << "\n";
  ASSERT_EQ(Run("campaign " + scn + " --runs 6 --seed 4" + common + "2/3 --out " + dir + "/d2"), 0) << err;
  EXPECT_EQ(Run("merge " + dir + "/d1 " + dir + "/d2 --out " + dir + "/dm --no-plots"), 1);
  EXPECT_NE(err.find("differ in scenario_digest;"), std::string::npos) << err;
}

TEST_F(CampaignCli, RerunFliesOneRunAgainWithEveryFlyOutput) {
  ASSERT_EQ(Run("campaign --runs 6 --seed 3 --jobs 2 --out " + dir + "/c" + kShort), 0) << err;
  // Seed, time limit and dispersions are not given again: the rerun has to take them from the
  // campaign's folder. The campaign was flown with --no-plots, yet the rerun must still draw its
  // plots.
  ASSERT_EQ(Run("campaign --rerun 4 --from " + dir + "/c --out " + dir + "/r --quiet"), 0) << err;
  const json again = Stable(json::parse(Read(dir + "/r/run.json")));
  EXPECT_EQ(again, Records(dir + "/c")[4]);
  for (const char *f : {"/summary.json", "/trajectory.csv", "/end.scn", "/plots/ground_track.png"})
    EXPECT_TRUE(Exists(dir + "/r" + f)) << f;
  // Six runs are numbered 0 to 5, so 6 is the first number past the end.
  EXPECT_EQ(Run("campaign --rerun 6 --from " + dir + "/c --out " + dir + "/r2"), 1);
  EXPECT_NE(err.find("runs 0..5"), std::string::npos) << err;
}

TEST_F(CampaignCli, AFailedRunIsRecordedAndTheOthersComplete) {
  // A crash, an error and a run past its wall-time limit; and a run flown
  // after them in the same worker is unchanged by them and by the runs
  // before it.
  const std::string set =
      Write("heavy.json", R"({"name": "heavy", "ballast_kg": {"uniform": {"low": 0, "high": 6000}}})");
  const std::string common = "campaign --runs 6 --seed 5 --dispersions " + set + kShort;
  // The limit leaves an ordinary short run room to finish on a loaded
  // machine under the sanitizers (it has taken over 2 s there). The fault
  // hook answers only in the tests' mode.
  setenv("OSTREL1_TEST_HOOKS", "1", 1);
  // With --jobs 1 the six runs go one after another, so runs 4 and 5 follow the crash, the hang
  // and the error. The command still ends with 0: failed runs alone do not fail the campaign.
  const int status = Run(common +
                "--jobs 1 --run-timeout 10 --inject-fault 1:crash --inject-fault 2:hang "
                "--inject-fault 3:error --out " +
                dir + "/f");
  unsetenv("OSTREL1_TEST_HOOKS");
  ASSERT_EQ(status, 0) << err;
  const std::vector<json> r = Records(dir + "/f");
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[1]["outcome"], "failed");
  // Signal 6 is SIGABRT.
  EXPECT_NE(r[1]["reason"].get<std::string>().find("crashed: killed by signal 6"), std::string::npos) << r[1];
  EXPECT_EQ(r[2]["outcome"], "failed");
  EXPECT_EQ(r[2]["reason"], "over its wall-time limit of 10 s");
  EXPECT_EQ(r[3]["outcome"], "failed");
  EXPECT_EQ(r[3]["reason"], "error: injected fault");
  for (int i : {0, 4, 5}) EXPECT_EQ(r[i]["outcome"], "timeout") << i;  // --until 40: still in the air
  const json c = Campaign(dir + "/f");
  EXPECT_EQ(c["outcomes"]["failed"], 3);
  EXPECT_EQ(c["outcomes"]["timeout"], 3);
  EXPECT_EQ(c["inputs"]["injected_faults"].size(), 3u);
  // Run 5 alone, in a shard of its own: the same record as after four
  // other flights in the one worker.
  ASSERT_EQ(Run(common + "--jobs 1 --shard 6/6 --out " + dir + "/alone"), 0) << err;
  const std::vector<json> alone = Records(dir + "/alone");
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0], r[5]);
  // Neighbouring runs draw different ballast, so a value carried over from run 4 would show up in
  // run 5's record.
  EXPECT_NE(r[4]["dispersions"]["ballast_kg"], r[5]["dispersions"]["ballast_kg"]);
}

TEST_F(CampaignCli, BadInputGivesOneClearLineAndNothingFlies) {
  const std::string missing = dir + "/none.json";
  // The value is missing on the second line, which is the line the error has to name.
  const std::string broken = Write("broken.json", "{\"name\": \"x\",\n \"drag_scale\": }\n");
  const std::string unknown =
      Write("unknown.json", R"({"name": "x", "mass_scale": {"normal": {"mean": 1, "sigma": 0.1}}})");
  // The drawn value is added to the scenario's entry angle: -16 deg plus the upper bound of 17
  // gives +1 deg, a climb, so the range is refused before anything flies.
  const std::string climbing =
      Write("climb.json", R"({"name": "x", "entry_flight_path_deg": {"uniform": {"low": 0, "high": 17}}})");
  const std::string scn =
      Write("bad.scn", "BEGIN_SHIPS\nX:no_such_class\n  STATUS Flying Mars\nEND\nEND_SHIPS\n");
  // Status 2 goes with a command line that is refused on its own terms; status 1 goes with a
  // well-formed one whose files, folders or names turn out unusable.
  struct Case {
    std::string args;
    int status;
    std::string error;
  };
  const std::string out = " --out " + dir + "/out";
  // Several cases sit just past a limit. 18446744073709551615 is the largest unsigned 64-bit
  // number, so the seed one above it must be refused and not wrap round to 0. For times, "inf" and
  // 1e300 both parse as numbers, so a check for > 0 alone would let them through.
  const std::vector<Case> cases = {
      {"campaign" + out, 2, "--runs N is required"},
      {"campaign --runs 0" + out, 2, "--runs '0': expected a whole number from 1 to 10000000"},
      {"campaign --runs 5", 2, "--out DIR is required"},
      {"campaign --runs 5 --jobs -1" + out, 2, "--jobs '-1': expected a whole number from 1 to 1000000"},
      {"campaign --runs 5 --shard 4/3" + out, 2, "--shard '4/3': expected K/M"},
      {"campaign --runs 5 --shard 1of3" + out, 2, "--shard '1of3'"},
      {"campaign --runs 5 --until 0" + out, 2, "--until '0': must be a time > 0 s"},
      {"campaign --runs 5 --run-timeout -1" + out, 2, "--run-timeout '-1': must be a time > 0 s"},
      {"campaign --runs 5 --until inf" + out, 2, "--until 'inf': must be a time > 0 s"},
      {"campaign --runs 5 --run-timeout inf" + out, 2, "--run-timeout 'inf': must be a time > 0 s"},
      {"campaign --runs 5 --run-timeout 1e300" + out, 2, "--run-timeout '1e300': must be a time > 0 s, at most 86400"},
      {"campaign --runs 5 --seed -1" + out, 2, "--seed '-1': expected a whole number from 0 to 18446744073709551615"},
      {"campaign --runs 5 --seed 18446744073709551616" + out, 2, "--seed '18446744073709551616'"},
      {"campaign --runs 1000000000" + out, 2, "--runs '1000000000': expected a whole number from 1 to 10000000"},
      {"campaign --runs 9223372036854775807 --slurm" + out, 2, "--runs '9223372036854775807'"},
      {"campaign --runs 5 --slurm --jobs 100000" + out, 2, "--jobs 100000: with --slurm it is each task's CPUs, at most 4096"},
      {"campaign --runs 5 --require-landed 1.5" + out, 2, "--require-landed '1.5': must be a fraction from 0 to 1"},
      {"campaign --runs 5 --guidance fancy" + out, 2, "--guidance 'fancy': expected precision or classic"},
      {"campaign --runs 5 --at 1:save:x.scn" + out, 2, "every run write the same file"},
      {"campaign --runs 5 --slurm --shard 1/2" + out, 2, "--shard and --slurm"},
      {"campaign --runs 5 --partition gpu" + out, 2, "--partition and --shards are for --slurm"},
      {"campaign --rerun 3" + out, 2, "--rerun I and --from CAMPAIGN_DIR go together"},
      {"campaign --runs 5 --target Meridain" + out, 1, "--target: no base 'Meridain' in "},
      {"campaign --runs 5 --inject-fault 2:crash" + out, 2, "--inject-fault is a test hook"},
      {"campaign --runs 5 --dispersions " + missing + out, 1, missing + ": cannot open the dispersion file"},
      {"campaign --runs 5 --dispersions " + broken + out, 1,
       broken + ": not valid JSON: parse error at line 2"},
      {"campaign --runs 5 --dispersions " + unknown + out, 1, unknown + ": key 'mass_scale': unknown key"},
      {"campaign --runs 5 --dispersions " + climbing + out, 1,
       climbing + ": key 'entry_flight_path_deg': with the scenario's entry at -16 deg"},
      {"campaign " + dir + "/nowhere.scn --runs 5" + out, 1, "nowhere.scn': cannot open"},
      {"campaign " + scn + " --runs 5" + out, 1, "no_such_class"},
      {"campaign --runs 5 --out /proc/nowhere/x", 1, "--out '/proc/nowhere/x': cannot create"},
      {"campaign --rerun 0 --from " + dir + "/nothing" + out, 1, dir + "/nothing/campaign.json: cannot open"},
      {"merge " + dir + "/nothing --out " + dir + "/m", 1, dir + "/nothing/campaign.json: cannot open"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run(c.args), c.status) << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    // Exactly one newline means one line of error, with no usage text or second message after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The cases share one output folder, which works because none of them may write a record
    // there.
    EXPECT_FALSE(Exists(dir + "/out/runs.jsonl"));
  }
}

TEST_F(CampaignCli, RequireLandedTurnsTheFractionIntoTheExitStatus) {
  // Flights stopped at 40 s are still in the air, so the landed fraction is 0. Falling short of
  // the required fraction has its own exit status, 3, apart from 1 and 2 for bad input.
  ASSERT_EQ(Run("campaign --runs 2 --jobs 2 --require-landed 0.5 --out " + dir + "/c" + kShort), 3);
  EXPECT_NE(err.find("landed fraction 0 is below --require-landed 0.5"), std::string::npos) << err;
  // A fraction equal to the requirement passes: 0 is not below 0. The output folder is the one the
  // first command filled, hence --force.
  EXPECT_EQ(Run("campaign --runs 2 --jobs 2 --require-landed 0 --force --out " + dir + "/c" + kShort), 0) << err;
}

TEST_F(CampaignCli, OutputsAndPlotsOfAFlownCampaign) {
  ASSERT_EQ(Run("campaign --runs 6 --seed 2 --jobs 2 --quiet --out " + dir + "/c"), 0) << err;
  // The timing values are kept because they are among the keys checked next.
  const json c = Campaign(dir + "/c", true);
  for (const char *k : {"runs", "outcomes", "landed_fraction", "miss_m", "ellipse_99", "touchdown_speed_mps",
                        "tilt_deg", "propellant_left_kg", "peak_deceleration_g", "peak_dynamic_pressure_pa",
                        "wall_time_s", "runs_per_s", "inputs"})
    EXPECT_TRUE(c.contains(k)) << k;
  EXPECT_EQ(c["inputs"]["dispersions"]["name"], "standard");
  EXPECT_EQ(c["inputs"]["runs"], 6);
  // The outcome counts must add up to the number of runs, so no run is left out or counted under
  // two outcomes.
  long total = 0;
  for (const auto &n : c["outcomes"]) total += n.get<long>();
  EXPECT_EQ(total, 6);
  const std::vector<json> r = Records(dir + "/c");
  for (const json &rec : r) {
    ASSERT_TRUE(rec["touchdown"].is_object()) << rec["outcome"];
    EXPECT_GT(rec["trace"]["altitude_m"].size(), 20u);
    // These flights have no --until, so each trace must run on to the ground and not stop at
    // altitude.
    EXPECT_LT(rec["trace"]["altitude_m"].back().get<double>(), 10.0);
  }
  EXPECT_TRUE(c["ellipse_99"]["semi_major_m"].is_number());
  EXPECT_GE(c["miss_m"]["max"].get<double>(), c["miss_m"]["p50"].get<double>());
  for (const char *p : {"footprint", "footprint_core", "miss_histogram", "touchdown_speed_histogram",
                        "propellant_left_histogram", "altitude_velocity", "miss_vs_dispersions",
                        "propellant_vs_dispersions"})
    EXPECT_TRUE(Exists(dir + "/c/plots/" + std::string(p) + ".png")) << p;
  // The plot script draws again from inside its folder.
  EXPECT_EQ(
      std::system(("cd '" + dir + "/c/plots' && rm footprint.png && gnuplot plots.gp 2>/dev/null").c_str()),
      0);
  EXPECT_TRUE(Exists(dir + "/c/plots/footprint.png"));
}

// A run flown again is the run: its plots are the ones `fly` draws of the
// same flight (its drawn values given with --set), label for label and
// mark for mark, and its record's coarse trace ends where the flight ended.
TEST_F(CampaignCli, RerunPlotsAreFlysPlotsOfTheSameFlight) {
  // Without gnuplot the test is skipped, not failed.
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
  ASSERT_EQ(Run("campaign --runs 3 --seed 7 --jobs 3 --no-plots --quiet --out " + dir + "/c"), 0) << err;
  ASSERT_EQ(Run("campaign --rerun 2 --from " + dir + "/c --out " + dir + "/r --quiet"), 0) << err;
  const json run = json::parse(Read(dir + "/r/run.json"));
  std::string sets;
  // Each drawn value becomes a --set option. dump() writes a floating-point number with enough
  // digits to read back as the same value, so fly starts from the very numbers the run drew.
  for (auto it = run["dispersions"].begin(); it != run["dispersions"].end(); ++it)
    sets += " --set " + it.key() + "=" + it.value().dump();
  ASSERT_EQ(Run("fly --quiet" + sets + " --plot " + dir + "/f"), 0) << err;
  const std::string rerun = Read(dir + "/r/plots/plots.gp"), flown = Read(dir + "/f/plots.gp");
  // The scripts are compared as whole text, so a difference in one label, mark or number fails the
  // test.
  EXPECT_EQ(rerun, flown);
  // What the plots must show of a landing at the target.
  for (const char *piece : {"entry interface", "peak deceleration", "hand-over", "burn start", "touchdown, ",
                            "target Meridian", "bank reversals"})
    EXPECT_NE(rerun.find(piece), std::string::npos) << piece;
  // The trace's last point is the flight's last sample.
  std::istringstream csv(Read(dir + "/r/trajectory.csv"));
  std::string line, last;
  while (std::getline(csv, line)) last = line;
  std::vector<double> cells;
  std::istringstream fields(last);
  // Stops after five cells, so later columns are never passed to stod. Cell 1 is the altitude and
  // cell 4 the airspeed.
  for (std::string cell; std::getline(fields, cell, ',') && cells.size() < 5;) cells.push_back(std::stod(cell));
  EXPECT_NEAR(run["trace"]["altitude_m"].back().get<double>(), cells[1], 0.5);
  EXPECT_NEAR(run["trace"]["airspeed_mps"].back().get<double>(), cells[4], 0.05);
}

// runs.csv holds every record's draws and results, one flat row a run; the
// closing lines say what matters and name the worst runs with the command
// that flies each again; --require-miss turns the fraction within M into
// the exit status and into campaign.json.
TEST_F(CampaignCli, ClosingLinesAndRunsTableAgreeWithTheRecords) {
  const std::string set = Write("wide.json", R"({"name": "wide",
      "entry_downrange_km": {"uniform": {"low": -40, "high": 40}},
      "entry_speed_mps": {"normal": {"mean": 0, "sigma": 15, "clip_sigma": 3}}})");
  const std::string out_file = dir + "/stdout.txt";
  const std::string common = "campaign --runs 8 --seed 3 --jobs 4 --no-plots --dispersions " + set;
  // Calls std::system directly because Run discards standard output, and the closing lines are
  // printed there. For the same reason --quiet is left out.
  const int status = std::system((Sim() + " " + common + " --out " + dir + "/c >'" + out_file + "' 2>/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string closing = Read(out_file);
  const std::vector<json> r = Records(dir + "/c");
  std::istringstream table(Read(dir + "/c/runs.csv"));
  std::string header;
  std::getline(table, header);
  std::vector<std::string> columns;
  std::istringstream hs(header);
  for (std::string c; std::getline(hs, c, ',');) columns.push_back(c);
  // Looks a column up by its header name, so the test does not depend on column order. An unknown
  // name gives columns.size(), one past the last valid index.
  const auto column = [&](const std::string &name) {
    return static_cast<size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
  };
  ASSERT_LT(column("entry_downrange_km"), columns.size()) << header;
  size_t rows = 0, worst = 0;
  for (std::string line; std::getline(table, line); ++rows) {
    std::vector<std::string> cells;
    std::istringstream ls(line);
    for (std::string c; std::getline(ls, c, ',');) cells.push_back(c);
    // Guards the r[rows] below against a table with more rows than there are records.
    ASSERT_LT(rows, r.size());
    const json &rec = r[rows];
    EXPECT_EQ(std::stol(cells[column("run")]), rec["run"].get<long>());
    EXPECT_EQ(cells[column("outcome")], rec["outcome"]);
    // The tolerance is relative for large values and absolute for small ones: 2000 may be off by
    // 2e-5, while 0.3 may be off by 1e-8.
    const auto near = [&](const char *col, double v) {
      EXPECT_NEAR(std::stod(cells[column(col)]), v, 1e-8 * std::max(1.0, std::abs(v))) << col << " run " << rows;
    };
    near("miss_m", rec["target"]["miss_distance_m"].get<double>());
    near("touchdown_vertical_speed_mps", rec["touchdown"]["vertical_speed_mps"].get<double>());
    near("touchdown_horizontal_speed_mps", rec["touchdown"]["horizontal_speed_mps"].get<double>());
    near("propellant_left_kg", rec["propellant_left_kg"].get<double>());
    near("peak_deceleration_g", rec["peak_deceleration_g"].get<double>());
    near("entry_downrange_km", rec["dispersions"]["entry_downrange_km"].get<double>());
    near("entry_speed_mps", rec["dispersions"]["entry_speed_mps"].get<double>());
    // The strict comparison keeps the lower run number when two misses are equal.
    if (rec["target"]["miss_distance_m"] > r[worst]["target"]["miss_distance_m"]) worst = rows;
  }
  EXPECT_EQ(rows, r.size());
  const json c = Campaign(dir + "/c");
  EXPECT_TRUE(c["within_1km_fraction"].is_number());
  EXPECT_TRUE(c["containment_99"]["radius_m"].is_number());
  // With eight runs, seven inside would be only 0.875, so this asks for a circle that holds all
  // eight.
  EXPECT_GE(c["containment_99"]["fraction_inside"].get<double>(), 0.99);
  const std::string first_worst = "worst by miss:\n    run " + std::to_string(worst) + ": ";
  EXPECT_NE(closing.find(first_worst), std::string::npos) << closing;
  EXPECT_NE(closing.find("ostrel1-sim campaign --rerun " + std::to_string(worst) + " --from " + dir + "/c --out "),
            std::string::npos)
      << closing;
  for (const char *piece : {"landed ", "within 1 km of the target ", "miss p50 ", "propellant left p1 ",
                            "worst by touchdown speed:", "runs.csv"})
    EXPECT_NE(closing.find(piece), std::string::npos) << piece << "\n" << closing;

  // Half the runs within the median miss: a requirement of all of them
  // fails, one of half of them holds.
  const double median = c["miss_m"]["p50"].get<double>();
  char limit[64];
  // 17 significant digits bring a double back exactly. Fewer could round the limit below the
  // median and leave out a run that lies right on it.
  std::snprintf(limit, sizeof limit, "%.17g", median);
  // The seed and dispersions are unchanged, so the misses and their median are those of the first
  // campaign. With no fraction given, all runs must be within the limit; four of eight are, and
  // the command ends with 6.
  EXPECT_EQ(Run(common + " --quiet --force --require-miss " + std::string(limit) + " --out " + dir + "/c"), 6);
  EXPECT_NE(err.find("off target"), std::string::npos) << err;
  // Read before the next command, which flies into the same folder again with --force.
  const json within = Campaign(dir + "/c")["within_m"];
  EXPECT_DOUBLE_EQ(within["m"].get<double>(), median);
  EXPECT_DOUBLE_EQ(within["fraction"].get<double>(), 0.5);
  EXPECT_EQ(Run(common + " --quiet --force --require-miss " + std::string(limit) + ":0.5 --out " + dir + "/c"), 0)
      << err;
  EXPECT_EQ(Run(common + " --quiet --force --require-miss 10:2 --out " + dir + "/c"), 2);
  EXPECT_NE(err.find("--require-miss '2': expected M:FRACTION, FRACTION from 0 to 1"), std::string::npos) << err;
}

// --target lands every run at the base it names, and the campaign's inputs
// say so, so a rerun flies to it again.
TEST_F(CampaignCli, TargetForEveryRun) {
  std::string scn = Read(testing_support::DataDir() + "/Scenarios/default_entry.scn");
  // Replacing zero characters inserts the new base just before Meridian's line and leaves that
  // line in place. If the line were not found, replace would throw and fail the test.
  scn.replace(scn.find("  BASE Meridian"), 0, "  BASE Olympia 1 17 0\n");
  const std::string two = Write("two.scn", scn);
  Write("two.script", Read(testing_support::DataDir() + "/Scenarios/default_entry.script"));
  ASSERT_EQ(Run("campaign " + two + " --runs 2 --jobs 2 --target Olympia --out " + dir + "/c" + kShort), 0) << err;
  for (const json &r : Records(dir + "/c")) EXPECT_EQ(r["target"]["name"], "Olympia") << r["run"];
  EXPECT_EQ(Campaign(dir + "/c")["inputs"]["target"], "Olympia");
  // The base is not named again: the rerun can only learn of Olympia from the inputs the campaign
  // recorded.
  ASSERT_EQ(Run("campaign --rerun 1 --from " + dir + "/c --out " + dir + "/r --quiet"), 0) << err;
  EXPECT_EQ(json::parse(Read(dir + "/r/summary.json"))["target"]["name"], "Olympia");
}

}  // namespace
