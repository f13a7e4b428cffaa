/*
 * Turns the per-run records of a finished campaign into a CSV table, a terminal summary and an
 * exit status. CloseCampaign drives it: one pass over the records builds a RunRow from each,
 * writes its CSV line, counts it towards the miss requirement and offers it to two short worst-run
 * lists, so the full set of rows is never held in memory. The summary is built last, because it
 * reads the requirement figure that has just been added to the campaign's JSON. Throughout, NaN
 * means "no value": the readers produce it, the rankings skip it, and the formatters turn it into
 * an empty cell or a dash.
 */
#include "tools/campaign/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

#include "tools/campaign/campaign.h"
#include "tools/campaign/folder.h"
#include "tools/campaign/journal.h"
#include "tools/flight/output_file.h"
#include "tools/flight/text.h"

namespace campaign {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kWorst = 5;

// The object test comes first, so a null or scalar `j` gives NaN like a missing key or a
// non-numeric value does. RowOf relies on this when a run has no touchdown, target or dispersions.
double NumberAt(const nlohmann::json &j, const char *key) {
  return j.is_object() && j.contains(key) && j[key].is_number() ? j[key].get<double>() : kNaN;
}

// Ten significant digits: 1234.5678912 is written as 1234.567891. Infinity gives an empty cell, as
// NaN does.
std::string Cell(double v) {
  if (!std::isfinite(v)) return "";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// The text is converted first, so the search for special characters sees what is really written.
// For example, a,"b" comes out as "a,""b""".
std::string CsvText(const std::string &text) {
  const std::string t = flight::ToUtf8(text);
  if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
  std::string out = "\"";
  for (char ch : t) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

// Combines both components, so 3 down and 4 across give 5 m/s. A run without a touchdown gives NaN
// and so never enters the speed ranking.
double Speed(const RunRow &r) { return r.touched ? std::hypot(r.vertical, r.horizontal) : kNaN; }

// Keeps the `kWorst` rows with the largest `key`, worst first.
void KeepWorst(std::vector<RunRow> &worst, const RunRow &row, double (*key)(const RunRow &)) {
  // A NaN key must not reach the sort: it compares false with everything, which breaks the strict
  // ordering std::stable_sort requires.
  if (!std::isfinite(key(row))) return;
  worst.push_back(row);
  // The new row starts at the back and the sort is stable, so among equal keys the earlier record
  // stays ahead and is the last to be dropped.
  std::stable_sort(worst.begin(), worst.end(), [key](const RunRow &a, const RunRow &b) { return key(a) > key(b); });
  if (worst.size() > kWorst) worst.pop_back();
}

double Miss(const RunRow &r) { return r.has_miss ? r.miss : kNaN; }

// The unit follows the size: 12345 gives "12.3 km", 250 gives "250 m" and 3.456 gives "3.46 m".
std::string Metres(double m) {
  char buf[48];
  if (!std::isfinite(m)) return "—";
  if (m >= 10000)
    std::snprintf(buf, sizeof buf, "%.1f km", m / 1000);
  else if (m >= 10)
    std::snprintf(buf, sizeof buf, "%.0f m", m);
  else
    std::snprintf(buf, sizeof buf, "%.2f m", m);
  return buf;
}

std::string Fixed2(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2f m/s", v);
  return buf;
}

// Looks up c[a], or c[a][b] when `b` is given. Presence is checked before indexing because
// operator[] on a const JSON object must not be given a missing key. A null or non-object c[a]
// also ends as NaN.
double At(const nlohmann::ordered_json &c, const char *a, const char *b = nullptr) {
  if (!c.contains(a)) return kNaN;
  const nlohmann::ordered_json &x = b == nullptr ? c[a] : (c[a].contains(b) ? c[a][b] : nlohmann::ordered_json());
  return x.is_number() ? x.get<double>() : kNaN;
}

std::string Percent(double f) {
  char buf[32];
  if (!std::isfinite(f)) return "—";
  std::snprintf(buf, sizeof buf, "%.1f %%", 100 * f);
  return buf;
}

std::string RerunCommand(const std::string &dir, long run) {
  return "ostrel1-sim campaign --rerun " + std::to_string(run) + " --from " + dir + " --out " + dir + "/run" +
         std::to_string(run);
}

// Fixes the column order for the whole table: the header and each row's `drawn` values both follow
// this list. "name" is left out, as it is not a drawn quantity. The campaign must hold
// inputs.dispersions, since the const lookup does not check.
std::vector<std::string> KeysOf(const nlohmann::ordered_json &campaign) {
  std::vector<std::string> keys;
  const nlohmann::ordered_json &set = campaign["inputs"]["dispersions"];
  for (auto it = set.begin(); it != set.end(); ++it)
    if (it.key() != "name") keys.push_back(it.key());
  return keys;
}

}  // namespace

// `r` must be an object, or value() throws. A missing run number becomes -1 and a missing outcome
// "failed", while a missing or null reason becomes empty text.
RunRow RowOf(const nlohmann::json &r, const std::vector<std::string> &keys) {
  RunRow row;
  row.run = r.value("run", -1L);
  row.outcome = r.value("outcome", "failed");
  row.reason = r.contains("reason") && r["reason"].is_string() ? r["reason"].get<std::string>() : "";
  const nlohmann::json &td = r.contains("touchdown") ? r["touchdown"] : nlohmann::json();
  row.touched = td.is_object();
  row.vertical = NumberAt(td, "vertical_speed_mps");
  row.horizontal = NumberAt(td, "horizontal_speed_mps");
  row.tilt = NumberAt(td, "tilt_deg");
  row.miss = NumberAt(r.contains("target") ? r["target"] : nlohmann::json(), "miss_distance_m");
  row.has_miss = std::isfinite(row.miss);
  row.prop_left = NumberAt(r, "propellant_left_kg");
  row.decel = NumberAt(r, "peak_deceleration_g");
  row.q = NumberAt(r, "peak_dynamic_pressure_pa");
  const nlohmann::json &d = r.contains("dispersions") ? r["dispersions"] : nlohmann::json();
  // Pushes one entry per key even when the run drew no such value, so later columns do not shift.
  for (const std::string &k : keys) row.drawn.push_back(NumberAt(d, k.c_str()));
  return row;
}

std::string RunsCsvHeader(const std::vector<std::string> &keys) {
  std::string h =
      "run,outcome,miss_m,touchdown_vertical_speed_mps,touchdown_horizontal_speed_mps,touchdown_speed_mps,"
      "tilt_deg,propellant_left_kg,peak_deceleration_g,peak_dynamic_pressure_pa";
  for (const std::string &k : keys) h += "," + CsvText(k);
  return h + ",reason\n";
}

std::string RunsCsvLine(const RunRow &r) {
  std::string line = std::to_string(r.run) + "," + CsvText(r.outcome);
  // This order must match the fixed column names in RunsCsvHeader; a column added in one place
  // needs its twin in the other.
  for (double v : {r.miss, r.vertical, r.horizontal, Speed(r), r.tilt, r.prop_left, r.decel, r.q})
    line += "," + Cell(v);
  for (double v : r.drawn) line += "," + Cell(v);
  return line + "," + CsvText(r.reason) + "\n";
}

std::string ClosingLines(const nlohmann::ordered_json &c, const std::string &dir, const std::vector<RunRow> &worst_miss,
                         const std::vector<RunRow> &worst_speed) {
  std::string o;
  o += "Campaign: " + std::to_string(c["runs"].get<long>()) + " runs in " + flight::ForTerminal(dir) + ": ";
  std::string sep;
  for (auto it = c["outcomes"].begin(); it != c["outcomes"].end(); ++it) {
    o += sep + std::to_string(it.value().get<long>()) + " " + it.key();
    sep = ", ";
  }
  o += "\n  landed " + Percent(At(c, "landed_fraction")) + ", within 1 km of the target " +
       Percent(At(c, "within_1km_fraction")) + "\n";
  o += "  miss p50 " + Metres(At(c, "miss_m", "p50")) + ", p99 " + Metres(At(c, "miss_m", "p99")) + ", max " +
       Metres(At(c, "miss_m", "max")) + "\n";
  char line[256];
  // A finite semi-major axis gates both ellipse lines. Lengths are doubled from semi-axes to full
  // axes, so a semi-major axis of 120 m prints as "240 m".
  if (std::isfinite(At(c, "ellipse_99", "semi_major_m"))) {
    std::snprintf(line, sizeof line,
                  "  99 %% ellipse (mean and covariance): %s by %s, azimuth %.0f deg, holds %s of the touchdowns\n",
                  Metres(2 * At(c, "ellipse_99", "semi_major_m")).c_str(),
                  Metres(2 * At(c, "ellipse_99", "semi_minor_m")).c_str(), At(c, "ellipse_99", "azimuth_deg"),
                  Percent(At(c, "ellipse_99", "fraction_inside")).c_str());
    o += line;
    std::snprintf(line, sizeof line, "  around the target: p99 of miss %s; ellipse holding 99 %% %s by %s, azimuth %.0f deg\n",
                  Metres(At(c, "containment_99", "radius_m")).c_str(),
                  Metres(2 * At(c, "containment_99", "semi_major_m")).c_str(),
                  Metres(2 * At(c, "containment_99", "semi_minor_m")).c_str(), At(c, "containment_99", "azimuth_deg"));
    o += line;
  }
  std::snprintf(line, sizeof line, "  propellant left p1 %.1f kg\n", At(c, "propellant_left_kg", "p1"));
  if (std::isfinite(At(c, "propellant_left_kg", "p1"))) o += line;
  // Prints nothing, not even the heading, for an empty list. `key` should be the function that
  // ranked the rows, so that the figure shown is the one that put them in order.
  const auto list = [&](const char *what, const std::vector<RunRow> &rows, double (*key)(const RunRow &),
                        bool metres) {
    if (rows.empty()) return;
    o += std::string("  worst by ") + what + ":\n";
    for (const RunRow &r : rows) {
      std::snprintf(line, sizeof line, "    run %ld: %s (%s)  ", r.run,
                    metres ? Metres(key(r)).c_str() : Fixed2(key(r)).c_str(),
                    r.outcome.c_str());
      o += line + RerunCommand(dir, r.run) + "\n";
    }
  };
  list("miss", worst_miss, Miss, true);
  list("touchdown speed", worst_speed, Speed, false);
  if (c.contains("within_m"))
    o += "  within " + Metres(c["within_m"]["m"].get<double>()) + ": " +
         Percent(c["within_m"]["fraction"].get<double>()) + " of the runs landed\n";
  o += "  every run: " + dir + "/" + kRunsTableFile + "\n";
  return o;
}

int CloseCampaign(const nlohmann::ordered_json &campaign, const std::string &dir, bool quiet, const Requirements &req) {
  // A working copy, since the requirement figure is added below and the caller's campaign is
  // const.
  nlohmann::ordered_json c = campaign;
  const std::vector<std::string> keys = KeysOf(c);
  std::vector<RunRow> worst_miss, worst_speed;
  long runs = 0, within = 0;
  {
    flight::OutputFile csv(dir + "/" + kRunsTableFile);
    csv.Write(RunsCsvHeader(keys));
    ForEachRecordLine(dir + "/" + kRunsFile, [&](const nlohmann::json &r, long, const std::string &, int64_t) {
      const RunRow row = RowOf(r, keys);
      csv.Write(RunsCsvLine(row));
      ++runs;
      // Adds 1 only for a landed run with a known miss at or under the limit. With no miss
      // requirement the count stays 0.
      within += req.miss_m >= 0 && row.outcome == "landed" && row.has_miss && row.miss <= req.miss_m;
      KeepWorst(worst_miss, row, Miss);
      KeepWorst(worst_speed, row, Speed);
    });
    // Reached only once the loop has gone through the records; an exception from it skips the
    // commit.
    csv.Commit();
  }
  int status = 0;
  if (req.miss_m >= 0) {
    // The share is of all recorded runs, not just those that landed: 190 hits in 200 runs give
    // 0.95, which fails the default fraction of 1 but passes 0.9. No runs at all count as 0.
    const double f = runs > 0 ? static_cast<double>(within) / static_cast<double>(runs) : 0;
    c["within_m"] = {{"m", req.miss_m}, {"fraction", f}};
    // Written before the comparison, so campaign.json holds the figure whether or not the
    // requirement is met.
    WriteWhole(dir + "/" + kCampaignFile, c.dump(2) + "\n");
    if (f < req.miss_fraction) {
      std::fprintf(stderr, "ostrel1-sim: off target: %.4g of the runs landed within %g m, below --require-miss %g:%g\n",
                   f, req.miss_m, req.miss_m, req.miss_fraction);
      status = kExitOffTarget;
    }
  }
  if (!quiet) std::cout << ClosingLines(c, dir, worst_miss, worst_speed);
  // Checked after the miss requirement, so when both fail the status is 3 rather than 6, though
  // both messages are printed. A landed fraction that is not a number counts as 0.
  if (req.landed_fraction >= 0) {
    const double f = c["landed_fraction"].is_number() ? c["landed_fraction"].get<double>() : 0;
    if (f < req.landed_fraction) {
      std::cerr << "ostrel1-sim: landed fraction " << f << " is below --require-landed " << req.landed_fraction << "\n";
      status = kExitBelowLanded;
    }
  }
  return status;
}

}  // namespace campaign
