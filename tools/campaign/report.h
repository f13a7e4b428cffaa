// What a campaign that has flown tells its analyst: runs.csv (one flat row
// per run, every drawn dispersion and every result, for a spreadsheet or a
// data-frame reader), the closing lines on the terminal (what matters, and
// the worst runs with the command that flies each again) and the exit
// status its requirements give.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace campaign {

constexpr const char *kRunsTableFile = "runs.csv";

// What the campaign must reach for exit status 0; a negative figure asks
// nothing.
struct Requirements {
  double landed_fraction = -1;  // --require-landed FRACTION: else exit 3
  double miss_m = -1;           // --require-miss M[:FRACTION]: else exit 6
  double miss_fraction = 1;     // of the runs landed within miss_m
};
constexpr int kExitBelowLanded = 3;
constexpr int kExitOffTarget = 6;

// One run as the table and the closing lines see it.
struct RunRow {
  long run = 0;
  std::string outcome, reason;
  bool touched = false, has_miss = false;
  double miss = 0, vertical = 0, horizontal = 0, tilt = 0, prop_left = 0, decel = 0, q = 0;
  std::vector<double> drawn;  // in the order of the set's keys; NaN: not drawn
};

// The row of one record of runs.jsonl; `keys` are the dispersion set's keys.
RunRow RowOf(const nlohmann::json &record, const std::vector<std::string> &keys);

// The CSV header and one row's line (RFC 4180: a text with a comma, a
// quote or a line break quoted, its quotes doubled; an empty cell where
// there is no value).
std::string RunsCsvHeader(const std::vector<std::string> &keys);
std::string RunsCsvLine(const RunRow &r);

// The lines printed when a campaign in `dir` ends: `c` is its campaign.json,
// `worst_miss` and `worst_speed` its worst runs, worst first.
std::string ClosingLines(const nlohmann::ordered_json &c, const std::string &dir, const std::vector<RunRow> &worst_miss,
                         const std::vector<RunRow> &worst_speed);

// Writes dir/runs.csv from dir/runs.jsonl, adds the --require-miss figure
// to campaign.json, prints the closing lines (unless quiet) and returns the
// exit status the requirements give.
int CloseCampaign(const nlohmann::ordered_json &campaign, const std::string &dir, bool quiet, const Requirements &req);

}  // namespace campaign
