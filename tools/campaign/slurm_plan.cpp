// The plan of a Slurm campaign and the numbers sbatch is given. The plan
// lies on a shared file system between its writing and every task's
// reading, so it is read back as outside input: size-capped, and every
// field checked for its type and range before anything uses it.
#include <cctype>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "tools/campaign/checked_read.h"
#include "tools/campaign/slurm.h"

namespace campaign {
namespace {

// Nothing here looks inside the plan: the size cap is applied while reading, and PlanFields does
// the field checks afterwards.
nlohmann::json ReadPlanJson(const std::string &path) { return ReadJson(path, kMaxFolderFile, "the plan"); }

// One field of the plan, each error one line naming the file and field.
class PlanFields {
 public:
  PlanFields(const nlohmann::json &j, const std::string &source) : j_(j), source_(source) {
    if (!j_.is_object()) throw CampaignError(source_ + ": not a plan (expected a JSON object)");
  }
  // The contains test has to come first, because operator[] on a const nlohmann::json has
  // undefined behaviour for a missing key. Fail never returns, so the lookup runs only on a key
  // that exists.
  const nlohmann::json &Need(const char *name) const {
    if (!j_.contains(name)) Fail(name, "missing");
    return j_[name];
  }
  int64_t Integer(const char *name, int64_t low, int64_t high) const {
    const nlohmann::json &v = Need(name);
    // The type test short-circuits the conversions, so a string or 8.0 gets this class's message
    // and not the JSON library's exception. An unsigned value above INT64_MAX converts to a
    // negative number, which the lower bound of 1 used by ReadPlan refuses.
    if (!v.is_number_integer() || v.get<int64_t>() < low || v.get<int64_t>() > high)
      Fail(name, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return v.get<int64_t>();
  }
  std::string Path(const char *name) const {
    const nlohmann::json &v = Need(name);
    // Emptiness is tested before the first character is read. PATH_MAX counts the terminating
    // null, hence >=, and an embedded null would cut the path short in any C call.
    if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>()[0] != '/' ||
        v.get<std::string>().size() >= PATH_MAX || v.get<std::string>().find('\0') != std::string::npos)
      Fail(name, "expected an absolute path");
    return v.get<std::string>();
  }
  // Together with Need on each name, this makes the plan's top-level keys an exact set: none
  // missing, none extra.
  void Only(std::initializer_list<const char *> names) const {
    const std::set<std::string> known(names.begin(), names.end());
    for (auto it = j_.begin(); it != j_.end(); ++it)
      if (!known.count(it.key())) Fail(it.key(), "unknown field");
  }
  [[noreturn]] void Fail(const std::string &name, const std::string &why) const {
    throw CampaignError(source_ + ": field '" + name + "': " + why);
  }

 private:
  // Held by reference, so the parsed JSON must outlive this object; ReadPlan declares the JSON
  // first.
  const nlohmann::json &j_;
  std::string source_;
};

}  // namespace

bool IsPartitionName(const std::string &s) {
  if (s.empty() || s.size() > 256) return false;
  // Read as unsigned char because std::isalnum is undefined for negative values, which bytes above
  // 127 can be as plain char.
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

// Writes the keys ReadPlan accepts. A new field must be added here, to the list given to Only, and
// to the reads in ReadPlan, or plans written here are refused.
Json PlanJson(const SlurmPlan &p) {
  Json j;
  j["inputs"] = SpecJson(p.spec);
  j["shards"] = p.shards;
  j["jobs"] = p.jobs;
  j["time_limit_min"] = p.time_limit_min;
  // The default partition is written as null, since ReadPlan would refuse an empty string as a
  // partition name.
  j["partition"] = p.partition.empty() ? Json(nullptr) : Json(p.partition);
  j["out"] = p.out;
  j["tool"] = p.tool;
  j["data_dir"] = p.data_dir;
  return j;
}

SlurmPlan ReadPlan(const std::string &path) {
  const nlohmann::json j = ReadPlanJson(path);
  const PlanFields f(j, path);
  f.Only({"inputs", "shards", "jobs", "time_limit_min", "partition", "out", "tool", "data_dir"});
  SlurmPlan p;
  p.spec = SpecFromJson(f.Need("inputs"), path);
  // Checked before the shards, whose upper bound is the number of runs: with no runs, that range
  // would be the impossible 1 to 0.
  if (p.spec.runs < 1) f.Fail("inputs", "a campaign of no runs");
  // No more shards than runs, so each shard has at least one run to fly: 5 runs allow 1 to 5
  // shards.
  p.shards = static_cast<int>(f.Integer("shards", 1, std::min<int64_t>(kMaxShards, p.spec.runs)));
  p.jobs = static_cast<int>(f.Integer("jobs", 1, kMaxJobsPerTask));
  p.time_limit_min = f.Integer("time_limit_min", 1, kMaxTimeLimitMin);
  // The key must be present even for the default partition; null then leaves p.partition empty.
  const nlohmann::json &part = f.Need("partition");
  if (!part.is_null() && !(part.is_string() && IsPartitionName(part.get<std::string>())))
    f.Fail("partition", "expected null or a partition name (letters, digits, _ - .)");
  if (part.is_string()) p.partition = part.get<std::string>();
  p.out = f.Path("out");
  p.tool = f.Path("tool");
  p.data_dir = f.Path("data_dir");
  return p;
}

// Shard 1 of 4 over 10 runs has (10 - 1) / 4 + 1 = 3 runs: 0, 4 and 8. The guard is needed because
// division truncates toward zero: 2 runs and k = 3 would give -1 / 4 + 1 = 1 instead of 0.
long RunsInShard(long runs, int k, int m) { return runs >= k ? (runs - k) / m + 1 : 0; }

long WorstCaseMinutes(long runs, int shards, int jobs_per_task, double run_timeout_s) {
  const long per_shard = RunsInShard(runs, 1, shards);  // the first shard is the largest
  // Rounded up, as a last, partly filled round still takes a full timeout. With 1000 runs, 8
  // shards, 4 workers and 600 s, 125 runs make 32 rounds, and 32 * 600 + 60 s is 321 minutes.
  const long rounds = (per_shard + jobs_per_task - 1) / jobs_per_task;
  const double minutes = std::ceil((static_cast<double>(rounds) * run_timeout_s + 60) / 60.0);
  // Compared as a double before the cast, because converting a value too large for long is
  // undefined. Beyond the cap the result is the cap, which is then shorter than the worst case.
  return minutes > kMaxTimeLimitMin ? kMaxTimeLimitMin : static_cast<long>(minutes);
}

// Each pass takes the longest stretch of consecutive numbers starting at i, then jumps past it. It
// merges ascending neighbours only, an order SbatchArguments checks before calling.
std::string ArrayList(const std::vector<int> &shards) {
  std::string out;
  for (size_t i = 0; i < shards.size();) {
    size_t j = i;
    while (j + 1 < shards.size() && shards[j + 1] == shards[j] + 1) ++j;
    if (!out.empty()) out += ",";
    out += std::to_string(shards[i]);
    if (j > i) out += "-" + std::to_string(shards[j]);
    i = j + 1;
  }
  return out;
}

std::string TaskLogPattern(const std::string &dir) {
  std::string out;
  for (char c : dir) {
    if (c == '\\')
      throw CampaignError(
          "--out '" + dir +
          "': sbatch cannot name the task logs in a path with a backslash; choose another folder");
    out += c;
    if (c == '%') out += '%';
  }
  // Added after the escaping, so its %a stays a pattern: Slurm puts the array task's number there,
  // giving each shard its own log. "/data/50%" becomes "/data/50%%/task-%a.log".
  return out + "/task-%a.log";
}

std::vector<std::string> SbatchArguments(const SlurmPlan &p, const std::vector<int> &tasks,
                                         const std::string &script) {
  // Every number reaching sbatch is checked here again, whoever built the plan.
  if (p.shards < 1 || p.shards > kMaxShards || p.jobs < 1 || p.jobs > kMaxJobsPerTask ||
      p.time_limit_min < 1 || p.time_limit_min > kMaxTimeLimitMin || tasks.empty())
    throw CampaignError("the Slurm job's numbers are out of range (shards, jobs, time limit)");
  // Strictly ascending also rules out duplicates, so no shard is submitted twice. Gaps are fine: a
  // resume submits only some shards.
  for (size_t i = 0; i < tasks.size(); ++i)
    if (tasks[i] < 1 || tasks[i] > p.shards || (i > 0 && tasks[i] <= tasks[i - 1]))
      throw CampaignError("the Slurm job's shards are out of range or out of order");
  if (!p.partition.empty() && !IsPartitionName(p.partition))
    throw CampaignError("--partition '" + p.partition + "': not a partition name (letters, digits, _ - .)");
  // With --wait, sbatch returns only when the job has ended. A bare number for --time means
  // minutes, the plan's own unit.
  std::vector<std::string> args = {"sbatch",
                                   "--parsable",
                                   "--wait",
                                   "--job-name=ostrel1-campaign",
                                   "--array=" + ArrayList(tasks),
                                   "--ntasks=1",
                                   "--cpus-per-task=" + std::to_string(p.jobs),
                                   "--time=" + std::to_string(p.time_limit_min),
                                   "--output=" + TaskLogPattern(p.out + "/slurm")};
  if (!p.partition.empty()) args.push_back("--partition=" + p.partition);
  // Must stay last: sbatch takes the first word that is no option as the script and hands whatever
  // follows to it as arguments.
  args.push_back(script);
  return args;
}

long SlurmMinutes(const std::string &text) {
  if (text == "infinite" || text == "UNLIMITED" || text == "INFINITE") return -1;
  // [days-]hours[:minutes[:seconds]] with a day, else minutes[:seconds] or
  // hours:minutes:seconds.
  std::vector<long> parts;
  long days = 0;
  std::string rest = text;
  const size_t dash = text.find('-');
  if (dash != std::string::npos) {
    const std::string d = text.substr(0, dash);
    // Digits only, since std::stol would also accept a sign or leading spaces. The length limit,
    // like the one on the fields below, keeps std::stol in range.
    if (d.empty() || d.size() > 6 || d.find_first_not_of("0123456789") != std::string::npos) return -2;
    days = std::stol(d);
    rest = text.substr(dash + 1);
  }
  size_t start = 0;
  while (true) {
    const size_t colon = rest.find(':', start);
    const std::string field =
        rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty field refuses "", "1:" and "2-"; a second dash, as in "1-2-3", fails the digit
    // test.
    if (field.empty() || field.size() > 9 || field.find_first_not_of("0123456789") != std::string::npos)
      return -2;
    parts.push_back(std::stol(field));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() > 3) return -2;
  long h = 0, m = 0, s = 0;
  // A day part changes what the first field means: "2-12" is 2 days 12 hours, 3600 minutes, while
  // "12" alone is 12 minutes.
  if (dash != std::string::npos) {
    h = parts[0];
    m = parts.size() > 1 ? parts[1] : 0;
    s = parts.size() > 2 ? parts[2] : 0;
  } else if (parts.size() == 3) {
    h = parts[0], m = parts[1], s = parts[2];
  } else {
    m = parts[0];
    s = parts.size() > 1 ? parts[1] : 0;
  }
  // Only the seconds need rounding up: "1:30" is 1 + (30 + 59) / 60 = 2 minutes.
  return days * 24 * 60 + h * 60 + m + (s + 59) / 60;
}

}  // namespace campaign
