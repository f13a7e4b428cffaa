// Campaign folders are outside input: shared, downloaded, copied between
// machines. A crafted one is refused with one line naming the file and the
// field, exit 1, no signal, and nothing written outside --out. And a
// campaign loses nothing it flew: killed at any moment, it resumes to the
// campaign.json an uninterrupted run writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tool_under_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Sim;

using testing_support::Read;

// Truncates whatever was there and writes the bytes as given. The stream is a temporary, so it is
// flushed and closed at the end of the statement, and a tool started next reads the whole text.
void Write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Takes its argument by value, so the caller's document keeps both fields. They depend on the
// clock and differ between two flights of the same campaign; what is left has to match exactly.
json Stable(json c) {
  c.erase("wall_time_s");
  c.erase("runs_per_s");
  return c;
}

// Every file under `root` but those under `skip`, with its size and time.
std::map<std::string, std::pair<uintmax_t, long>> Snapshot(const std::string &root, const std::string &skip) {
  // Keyed by path and sorted, so two snapshots can be compared with ==. The root folder itself is
  // not an entry, only what lies below it: Run() creates and removes its stderr file directly in
  // the root without changing the result.
  std::map<std::string, std::pair<uintmax_t, long>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    // A plain text prefix, not a path comparison: skipping "/t/out" leaves out "/t/out/a" and also
    // "/t/out2". A skipped folder isn't descended into either.
    if (p.rfind(skip, 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // lstat describes a link itself rather than its target, so a link to a device or to another
    // folder is recorded as a link.
    struct stat st {};
    lstat(p.c_str(), &st);
    // The time is in whole nanoseconds, so a file rewritten with the same size still shows.
    // Folders are recorded too, and their time changes when an entry is added or removed in them.
    out[p] = {static_cast<uintmax_t>(st.st_size), static_cast<long>(st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000L)};
  }
  return out;
}

// The campaign in `base` is shared by the tests, so a test that edits one works on a Copy() inside
// its own `dir`. Run() leaves the tool's stderr in `err`, overwritten by the next call, so checks
// on a message have to come before another Run().
class CampaignTrust : public ::testing::Test {
 protected:
  static std::string base;  // a small campaign flown once for every test

  static void SetUpTestSuite() {
    // The process id keeps two test programs running at the same time out of each other's folders.
    base = testing::TempDir() + "/campaign_trust_base_" + std::to_string(getpid());
    std::system(("rm -rf '" + base + "'").c_str());
    const int rc = std::system((Sim() + " campaign --runs 3 --seed 7 --jobs 3 --no-plots --quiet --out '" +
                                base + "' 2>/dev/null")
                                   .c_str());
    ASSERT_EQ(rc, 0);
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + base + "'").c_str()); }

  void SetUp() override {
    // Named after the running test as well as the process, so each test gets a folder of its own.
    dir = testing::TempDir() + "/campaign_trust_" + std::to_string(getpid()) + "_" +
          testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  }
  void TearDown() override {
    // After a failure the folder stays, with the crafted files in it to look at.
    if (!HasFailure()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  // The exit status, or 128 + the signal that ended the tool.
  int Run(const std::string &args) {
    const std::string errfile = dir + "/stderr.txt";
    // exec puts the tool in the shell's place, so the status is the tool's own. The arguments
    // reach the shell unquoted and are split at spaces, so paths put into them must hold none.
    const int rc = std::system(("exec " + Sim() + " " + args + " >/dev/null 2>'" + errfile + "'").c_str());
    err = Read(errfile);
    // Removed at once, otherwise a snapshot taken after the run would show a file that the one
    // before it lacks.
    std::remove(errfile.c_str());
    // A tool ended by SIGSEGV, signal 11, gives 139, which can't be mistaken for the 1 or 2 of an
    // orderly refusal. A status that is neither an exit nor a signal gives -1.
    if (WIFSIGNALED(rc)) return 128 + WTERMSIG(rc);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // A copy of the base campaign, to craft.
  std::string Copy(const std::string &name) {
    const std::string d = dir + "/" + name;
    // The target must not exist yet, since cp -r would then put the copy inside it; names
    // therefore have to differ within a test. The lock file is left out so that the copy starts
    // without one.
    std::system(("cp -r '" + base + "' '" + d + "' && rm -f '" + d + "/.lock'").c_str());
    return d;
  }

  std::string dir, err;
};
std::string CampaignTrust::base;

// Deeply nested JSON text.
std::string Nested(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

TEST_F(CampaignTrust, CraftedFoldersAreRefusedWithOneLineNamingFileAndField) {
  // Each case edits a copy of a flown campaign and runs one command on it.
  struct Case {
    const char *name;
    // An empty function here or in the two other edits means that the edit is skipped.
    std::function<void(json &inputs)> inputs;           // campaign.json's inputs (and inputs.json's)
    std::function<void(std::string &runs)> runs;        // runs.jsonl's text
    std::string command;                                // rerun, merge or resume
    std::string error;
    std::function<void(json &doc)> campaign = nullptr;  // the whole of campaign.json
  };
  // Edits the first record only. `end` is the index of the first newline, and substr(end) keeps
  // that newline and the lines after it. dump() without an indent writes no line breaks, so the
  // record stays on one line and the line numbers in the messages hold.
  auto record = [](std::string &runs, const std::function<void(json &)> &edit) {
    const size_t end = runs.find('\n');
    json r = json::parse(runs.substr(0, end));
    edit(r);
    runs = r.dump() + runs.substr(end);
  };
  // Outside --out but inside `dir`: if the save action were carried out, the file would show up
  // both in the snapshot and in the check made after each case.
  const std::string victim = dir + "/victim";
  // The error is matched as a part of the message, so a case gives as much of it as matters. For
  // the torn line, the edit drops the final newline and then 20 more characters, so the third
  // record ends in the middle. The terminal bytes go in right after the first colon, where the
  // parser expects a value.
  const std::vector<Case> cases = {
      {"save action", [&](json &i) { i["actions"] = {"1:save:" + victim}; }, nullptr, "rerun",
       "field 'inputs.actions[0]': a save action would have every run write the same file"},
      {"bad action", [](json &i) { i["actions"] = {"1:key:"}; }, nullptr, "rerun", "inputs.actions[0]"},
      {"runs as a float", [](json &i) { i["runs"] = 5e7; }, nullptr, "rerun",
       "field 'inputs.runs': expected a whole number"},
      {"too many runs", [](json &i) { i["runs"] = 50000000; }, nullptr, "merge",
       "field 'inputs.runs': 50000000 is outside 1 to 10000000"},
      {"until null", [](json &i) { i["until_s"] = nullptr; }, nullptr, "rerun",
       "field 'inputs.until_s': expected a number"},
      {"huge timeout", [](json &i) { i["run_timeout_s"] = 1e300; }, nullptr, "resume",
       "field 'inputs.run_timeout_s': 1.0000000000000001e+300 is outside"},
      {"negative seed", [](json &i) { i["seed"] = -1; }, nullptr, "merge", "field 'inputs.seed': must not be negative"},
      {"version a number", [](json &i) { i["tool_version"] = 5; }, nullptr, "rerun",
       "field 'inputs.tool_version': expected a string"},
      {"unknown input", [](json &i) { i["shell"] = "x"; }, nullptr, "merge", "field 'inputs.shell': unknown field"},
      {"shard count as text", nullptr, nullptr, "merge", "campaign.json: field 'shard.count': expected a whole number",
       [](json &d) { d["shard"] = {{"index", 1}, {"count", "3"}}; }},
      {"relative scenario", [](json &i) { i["scenario"] = "x.scn"; }, nullptr, "rerun",
       "field 'inputs.scenario': expected an absolute path"},
      {"overflowing wind",
       [](json &i) { i["dispersions"]["wind_speed_mps"] = {{"uniform", {{"low", 1e200}, {"high", 1e300}}}}; }, nullptr,
       "rerun", "key 'wind_speed_mps': draws reach 1e+300, beyond the limit of 1000 m/s"},
      {"heading past any turn",
       [](json &i) { i["dispersions"]["entry_heading_deg"] = {{"uniform", {{"low", -1.7e308}, {"high", 1.7e308}}}}; },
       nullptr, "merge", "key 'entry_heading_deg': draws reach -1.7e+308"},
      {"empty touchdown", nullptr, [&](std::string &r) { record(r, [](json &j) { j["touchdown"] = json::object(); }); },
       "merge", "runs.jsonl:1: field 'touchdown.vertical_speed_mps': missing"},
      {"no tilt", nullptr, [&](std::string &r) { record(r, [](json &j) { j["touchdown"].erase("tilt_deg"); }); },
       "merge", "runs.jsonl:1: field 'touchdown.tilt_deg': missing"},
      {"no peak deceleration", nullptr,
       [&](std::string &r) { record(r, [](json &j) { j.erase("peak_deceleration_g"); }); }, "merge",
       "runs.jsonl:1: field 'peak_deceleration_g': missing"},
      {"no trace airspeed", nullptr,
       [&](std::string &r) { record(r, [](json &j) { j["trace"].erase("airspeed_mps"); }); }, "merge",
       "runs.jsonl:1: field 'trace.airspeed_mps': missing"},
      {"run as text", nullptr, [&](std::string &r) { record(r, [](json &j) { j["run"] = "0"; }); }, "merge",
       "runs.jsonl:1: field 'run': expected a whole number"},
      {"another seed", nullptr, [&](std::string &r) { record(r, [](json &j) { j["seed"] = 8; }); }, "merge",
       "runs.jsonl:1: field 'seed': 8 is not the campaign's seed 7"},
      {"nested record", nullptr, [](std::string &r) { r = "{\"run\": " + Nested(60000) + "}\n" + r; }, "merge",
       "runs.jsonl:1: nested deeper than 64 levels"},
      {"torn last line", nullptr, [](std::string &r) { r.pop_back(); r.erase(r.size() - 20); }, "merge",
       "runs.jsonl:3: the last line is cut short"},
      // The parser quotes what it read last: shown, never sent to the terminal.
      {"terminal bytes", nullptr, [](std::string &r) { r.insert(r.find(':') + 1, "\x1b[2J\x7f"); }, "merge",
       "runs.jsonl:1: not valid JSON: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is named by the index of the case, c_0, c_1 and so on, because the case names
    // contain spaces that the shell would split.
    const std::string from = Copy(std::string("c_") + std::to_string(&c - cases.data()));
    if (c.inputs) {
      // The same edit goes into both files, so that they still agree and the refusal is about the
      // field, not about a difference between the two.
      for (const char *f : {"/campaign.json", "/inputs.json"}) {
        json j = json::parse(Read(from + f));
        c.inputs(j["inputs"]);
        Write(from + f, j.dump(2));
      }
    }
    if (c.campaign) {
      json j = json::parse(Read(from + "/campaign.json"));
      c.campaign(j);
      Write(from + "/campaign.json", j.dump(2));
    }
    if (c.runs) {
      std::string r = Read(from + "/runs.jsonl");
      c.runs(r);
      Write(from + "/runs.jsonl", r);
    }
    const std::string out = dir + "/out";
    // rerun and merge write to `out`, while resume is given no --out and works in the crafted
    // folder itself.
    const std::string command = c.command == "rerun"    ? "campaign --rerun 0 --from " + from + " --out " + out + " --quiet"
                                : c.command == "merge"  ? "merge " + from + " --out " + out + " --no-plots --quiet"
                                                        : "campaign --resume " + from + " --no-plots --quiet";
    // Taken after the edits and before the command. `out` is left out because a command may create
    // it; the crafted folder is covered, so a refused resume must leave it as it was.
    const auto before = Snapshot(dir, out);
    EXPECT_EQ(Run(command), 1) << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Counts control bytes other than the newline, and DEL. The parameter is unsigned because with
    // a signed char the bytes of UTF-8 text would be negative and count as below 0x20.
    EXPECT_EQ(std::count_if(err.begin(), err.end(), [](unsigned char b) { return (b < 0x20 && b != '\n') || b == 0x7f; }), 0)
        << err;
    EXPECT_EQ(Snapshot(dir, out), before);
    EXPECT_FALSE(fs::exists(victim));
    // The next case uses the same path and has to find it absent.
    std::system(("rm -rf '" + out + "'").c_str());
  }
}

TEST_F(CampaignTrust, AScenarioChangedSinceTheCampaignIsNeitherRerunNorResumed) {
  const std::string scenario = dir + "/entry.scn";
  // The default scenario, as the base campaign flew it.
  const std::string text = Read(json::parse(Read(base + "/inputs.json"))["inputs"]["scenario"].get<std::string>());
  ASSERT_FALSE(text.empty());
  Write(scenario, text);
  const std::string from = dir + "/c";
  ASSERT_EQ(Run("campaign " + scenario + " --runs 2 --until 1 --no-plots --quiet --out " + from), 0) << err;
  fs::remove(from + "/campaign.json");  // as if killed before the end, so it can be resumed
  // One byte more: the digest tells it from the scenario flown.
  Write(scenario, text + " ");
  ASSERT_EQ(Run("campaign --resume " + from + " --no-plots --quiet"), 1) << err;
  EXPECT_NE(err.find("/entry.scn: changed since the campaign began; its runs can't be resumed"), std::string::npos)
      << err;
  // The same bytes with a new modification time are accepted: it is the content that counts.
  Write(scenario, text);
  ASSERT_EQ(Run("campaign --resume " + from + " --no-plots --quiet"), 0) << err;
  Write(scenario, text + " ");
  EXPECT_EQ(Run("campaign --rerun 1 --from " + from + " --out " + dir + "/r --quiet"), 1);
  EXPECT_NE(err.find("/entry.scn: changed since the campaign was flown; its runs can't be reproduced"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(fs::exists(dir + "/r/run.json"));
  Write(scenario, text);
  // The command refused just before now succeeds, so the one added byte was the only reason for
  // the refusal.
  EXPECT_EQ(Run("campaign --rerun 1 --from " + from + " --out " + dir + "/r --quiet"), 0) << err;
}

TEST_F(CampaignTrust, ARerunFliesUnderAWallTimeLimit) {
  // The campaign's own limit, or the one given.
  const std::string tight = Copy("tight");
  json c = json::parse(Read(tight + "/campaign.json"));
  // Only campaign.json is changed, and the rerun takes its limit from there.
  c["inputs"]["run_timeout_s"] = 0.001;
  Write(tight + "/campaign.json", c.dump(2));
  struct Case {
    std::string command;
    // 1 for a run that went over its limit, 2 for an option value that is not accepted.
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"campaign --rerun 0 --from " + base + " --run-timeout 0.001", 1, "--rerun 0: over its wall-time limit of 0.001 s"},
      {"campaign --rerun 0 --from " + tight, 1, "--rerun 0: over its wall-time limit of 0.001 s"},
      {"campaign --rerun 0 --from " + base + " --run-timeout inf", 2, "--run-timeout 'inf': must be a time > 0 s"},
      {"campaign --rerun 0 --from " + base + " --run-timeout 1e300", 2, "--run-timeout '1e300': must be a time > 0 s"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.command);
    EXPECT_EQ(Run(k.command + " --out " + dir + "/r --quiet"), k.status) << err;
    EXPECT_NE(err.find(k.error), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(dir + "/r/run.json"));
  }
  // An option given on the command line wins over the 0.001 s stored in the folder.
  EXPECT_EQ(Run("campaign --rerun 0 --from " + tight + " --run-timeout 60 --out " + dir + "/r --quiet"), 0) << err;
}

TEST_F(CampaignTrust, EndlessOrHugeFilesStopAtTheirCap) {
  const std::string from = Copy("c");
  struct Case {
    std::string command, error;
  };
  // /dev/zero has no end, so a reader that waited for the end of the file would never return. A
  // link gives it an ordinary file name.
  fs::create_symlink("/dev/zero", dir + "/zero.json");
  const std::string zero_runs = Copy("z");
  // The copied file has to go first, as create_symlink throws when the path exists.
  fs::remove(zero_runs + "/runs.jsonl");
  fs::create_symlink("/dev/zero", zero_runs + "/runs.jsonl");
  const std::string zero_campaign = Copy("zc");
  fs::remove(zero_campaign + "/campaign.json");
  fs::create_symlink("/dev/zero", zero_campaign + "/campaign.json");
  // runs.jsonl is limited by the line and the others by the file. Zero bytes contain no newline,
  // so the first line alone reaches the cap.
  const std::vector<Case> cases = {
      {"campaign --runs 2 --script " + dir + "/zero.json --out " + dir + "/o1", "the crew script is larger than 4 MB"},
      {"campaign --runs 2 --dispersions " + dir + "/zero.json --out " + dir + "/o2",
       "the dispersion file is larger than 4 MB"},
      {"merge " + zero_runs + " --out " + dir + "/o3", "runs.jsonl:1: a line longer than 4 MB"},
      {"campaign --rerun 0 --from " + zero_campaign + " --out " + dir + "/o4", "the campaign file is larger than 64 MB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Run(c.command), 1) << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST_F(CampaignTrust, FaultsInAFileAreNeverActedOn) {
  // A campaign flown with the test hook records it; a rerun from that
  // folder flies the run as it is.
  const std::string from = Copy("c");
  json c = json::parse(Read(from + "/campaign.json"));
  // Names run 0, the one rerun below: if the fault were acted on, this very run would be hit.
  c["inputs"]["injected_faults"] = {"0:crash"};
  Write(from + "/campaign.json", c.dump(2));
  ASSERT_EQ(Run("campaign --rerun 0 --from " + from + " --out " + dir + "/r --quiet"), 0) << err;
  // The first line of runs.jsonl is taken as the record of run 0. Apart from the wall time, the
  // rerun has to give the same record in every field.
  json again = json::parse(Read(dir + "/r/run.json")), flown = json::parse(Read(from + "/runs.jsonl").substr(0, Read(from + "/runs.jsonl").find('\n')));
  again.erase("wall_time_s");
  flown.erase("wall_time_s");
  EXPECT_EQ(again, flown);
}

TEST_F(CampaignTrust, OutputsNeverLandOnEachOther) {
  struct Case {
    std::string command, error;
  };
  // The last case spells one path in two ways, "/y" and "/./y", so comparing the option texts
  // would not be enough to catch it.
  const std::vector<Case> cases = {
      {"campaign --rerun 0 --from " + base + " --out " + base, "holds a campaign"},
      {"campaign --rerun 0 --from " + base + " --out " + dir + "/r --replay " + dir + "/r/summary.json",
       "is the rerun's summary.json as well"},
      {"fly --until 1 --quiet --summary " + dir + "/x --trajectory " + dir + "/x", "name one file"},
      {"fly --until 1 --quiet --summary " + dir + "/y --replay " + dir + "/./y", "name one file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    const auto before = Snapshot(dir, dir + "/r");
    EXPECT_NE(Run(c.command), 0) << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir + "/x") || fs::exists(dir + "/y"));
  }
}

TEST_F(CampaignTrust, OneCampaignAFolderAndItsOldOutputsGoOnlyWhenAsked) {
  const std::string out = dir + "/c";
  // No seed is given, so adding --seed 2 makes it a different campaign for the same folder.
  const std::string args = "campaign --runs 2 --until 1 --no-plots --quiet --out " + out;
  ASSERT_EQ(Run(args), 0) << err;
  // Another campaign into it: refused, unless --force, which clears the old
  // outputs first (a plot folder of the old campaign included).
  EXPECT_EQ(Run(args + " --seed 2"), 1);
  EXPECT_NE(err.find("holds another campaign"), std::string::npos) << err;
  fs::create_directory(out + "/plots");
  Write(out + "/plots/footprint.png", "old");
  // What a killed campaign was drawing, and a plots folder that is a link
  // elsewhere: the first goes, the second goes as a link only.
  fs::create_directory(out + "/plots.tmp12345");
  Write(out + "/plots.tmp12345/traces.dat", "0 0\n");
  ASSERT_EQ(Run(args + " --seed 2 --force"), 0) << err;
  EXPECT_FALSE(fs::exists(out + "/plots"));
  EXPECT_FALSE(fs::exists(out + "/plots.tmp12345"));
  // Seed 2 shows that the file comes from the new campaign and not from the one cleared away.
  EXPECT_EQ(json::parse(Read(out + "/campaign.json"))["inputs"]["seed"], 2);
  fs::create_directory(dir + "/elsewhere");
  Write(dir + "/elsewhere/footprint.png", "not the campaign's");
  fs::create_directory_symlink(dir + "/elsewhere", out + "/plots");
  // Without --seed 2 this is again another campaign than the one in the folder, so the old outputs
  // are cleared once more, this time with the link among them.
  ASSERT_EQ(Run(args + " --force"), 0) << err;
  EXPECT_EQ(Read(dir + "/elsewhere/footprint.png"), "not the campaign's");
  EXPECT_FALSE(fs::is_symlink(out + "/plots"));

  // A campaign holding the folder's lock refuses a second one at once.
  const std::string locked = dir + "/locked";
  ASSERT_EQ(Run("campaign --runs 1 --until 1 --no-plots --quiet --out " + locked), 0) << err;
  const int lock = open((locked + "/.lock").c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  // Start and length stay zero, and a length of zero means up to the end of the file, however long
  // it grows.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // The lock belongs to this process and is not inherited by children, so the tool started by
  // Run() meets it as somebody else's. F_SETLK returns at once instead of waiting.
  ASSERT_EQ(fcntl(lock, F_SETLK, &whole), 0);
  EXPECT_EQ(Run("campaign --resume " + locked + " --quiet"), 1);
  EXPECT_NE(err.find("another campaign is writing there"), std::string::npos) << err;
  close(lock);
}

TEST_F(CampaignTrust, AnOutThatCannotTakeTheRunsIsRefusedBeforeTheFirst) {
  // A read-only and a full file system, each mounted for the one command
  // in a mount namespace of its own (root only); elsewhere a folder
  // without write permission stands in for the read-only one.
  const std::string mnt = dir + "/mnt";
  fs::create_directory(mnt);
  // Being root isn't enough: in a container the call to unshare may still be refused, so it is
  // tried first.
  const bool root = geteuid() == 0 && std::system("unshare -m true 2>/dev/null") == 0;
  const std::string args = " campaign --runs 1000 --until 1 --no-plots --quiet --out " + mnt;
  auto in_mount = [&](const std::string &options) {
    const std::string errfile = dir + "/stderr.txt";
    // The mount exists only inside the namespace and goes away with its last process, so nothing
    // has to be unmounted here.
    const int rc = std::system(("unshare -m sh -c 'mount -t tmpfs -o " + options + " tmpfs " + mnt + " && exec " +
                                Sim() + args + "' 2>'" + errfile + "'")
                                   .c_str());
    err = Read(errfile);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  if (root) {
    EXPECT_EQ(in_mount("ro,size=1m"), 1) << err;
    EXPECT_NE(err.find("not writable: Read-only file system"), std::string::npos) << err;
    // 256 kB is far below the 16.4 MB that the 1000 runs are reckoned to need, so the space check
    // has to refuse before the first run.
    EXPECT_EQ(in_mount("size=256k"), 1) << err;
    EXPECT_NE(err.find("MB free, the campaign's files need about 16.4 MB"), std::string::npos) << err;
  } else {
    chmod(mnt.c_str(), 0555);
    EXPECT_EQ(Run(args), 1) << err;
    EXPECT_NE(err.find("not writable"), std::string::npos) << err;
    chmod(mnt.c_str(), 0755);
  }
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(fs::exists(mnt + "/runs.jsonl"));
}

TEST_F(CampaignTrust, KilledAtARandomMomentItResumesToTheSameCampaign) {
  // Shared by the whole and the killed campaign, so that the kill is the only difference between
  // them.
  const std::string args = " --runs 300 --seed 3 --jobs 4 --until 0.5 --no-plots --quiet";
  ASSERT_EQ(Run("campaign" + args + " --out " + dir + "/whole"), 0) << err;
  // A new moment on each execution; the messages below print it so that a failure can be tried
  // again with the same delay.
  std::mt19937 pick(static_cast<unsigned>(std::random_device{}()));
  const int ms = std::uniform_int_distribution<int>(0, 500)(pick);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string cmd = Sim() + " campaign" + args + " --out " + dir + "/killed";
    // sh keeps the forked process id and exec hands it on to the tool, so the SIGKILL sent to
    // `pid` hits the campaign itself and not a shell around it.
    execl("/bin/sh", "sh", "-c", ("exec " + cmd + " 2>/dev/null").c_str(), static_cast<char *>(nullptr));
    // Reached only if execl fails. _exit leaves without running the test program's exit handlers
    // or flushing its buffers a second time.
    _exit(127);
  }
  // From the moment its inputs are down (before, nothing has flown and a
  // resume says there is no campaign to go on with).
  for (int i = 0; i < 1000 && !fs::exists(dir + "/killed/inputs.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  // The campaign may already have finished by now. Its id stays taken until waitpid, so the signal
  // can't reach another process, and the resume must then succeed on a complete campaign.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(Run("campaign --resume " + dir + "/killed --no-plots --quiet"), 0) << err << " (killed after " << ms << " ms)";
  EXPECT_EQ(Stable(json::parse(Read(dir + "/killed/campaign.json"))),
            Stable(json::parse(Read(dir + "/whole/campaign.json"))))
      << "killed after " << ms << " ms";
  // Keeps the records in file order, so the comparison also requires the runs to be stored in the
  // same order despite four jobs and the kill. The wall time is dropped as it differs between
  // flights.
  auto lines = [](const std::string &path) {
    std::vector<json> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
      json r = json::parse(l);
      r.erase("wall_time_s");
      out.push_back(r);
    }
    return out;
  };
  EXPECT_EQ(lines(dir + "/killed/runs.jsonl"), lines(dir + "/whole/runs.jsonl"));
  // `dir` has campaigns in its subfolders but is not one itself.
  EXPECT_EQ(Run("campaign --resume " + dir + " --quiet"), 1);
  EXPECT_NE(err.find("holds no campaign (none began there, or it was stopped before its first run"), std::string::npos)
      << err;
  // Options that would change the campaign don't go with --resume.
  EXPECT_EQ(Run("campaign --resume " + dir + "/killed --runs 5"), 2);
  EXPECT_NE(err.find("--runs doesn't go with --resume"), std::string::npos) << err;
}

TEST_F(CampaignTrust, AHungRunDoesNotOutliveItsKilledCampaign) {
  // Two runs that never end, in the tests' mode; the campaign is killed
  // while they hang, and they go with it (a parent-death signal).
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Set in the child after the fork, so the test program and the tests after this one don't
    // inherit it.
    setenv("OSTREL1_TEST_HOOKS", "1", 1);
    const std::string cmd = Sim() + " campaign --runs 2 --jobs 2 --run-timeout 600 --inject-fault 0:hang " +
                            "--inject-fault 1:hang --no-plots --quiet --out " + dir + "/hung";
    execl("/bin/sh", "sh", "-c", ("exec " + cmd + " 2>/dev/null").c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Linux lists here the ids of the child processes started by the main thread, separated by
  // spaces.
  const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::vector<std::string> runs;
  // Up to 200 times 25 ms, about 5 s. The list is read afresh each time, so it holds the children
  // alive at the last look.
  for (int i = 0; i < 200 && runs.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    runs.clear();
    std::ifstream in(children);
    for (std::string c; in >> c;) runs.push_back(c);
  }
  // Killed before the count is checked, since a failed ASSERT returns at once and would leave the
  // campaign running.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(runs.size(), 2u) << "the hung runs never started";
  // Leaves the children time to receive their signal and end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const std::string &c : runs) {
    // Gone, or a zombie waiting for whoever adopted it.
    const std::string stat = Read("/proc/" + c + "/stat");
    // The line reads "id (name) state ...", and the name may itself contain a parenthesis, so the
    // last one is looked for. In "12 (a) b) S 1" the state S stands two characters after it. A
    // process that is gone gives an empty text and npos.
    const size_t paren = stat.rfind(')');
    EXPECT_TRUE(paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0)
        << "run process " << c << " outlived its campaign: " << stat;
    // A survivor would go on hanging after the test, so it is ended here once the failure is
    // recorded.
    if (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") != 0) kill(std::stoi(c), SIGKILL);
  }
}

}  // namespace
