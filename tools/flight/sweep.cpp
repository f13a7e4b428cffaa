/*
 * Flies one flight at evenly spaced bank cosines and tabulates how each came down. FlySweep gives
 * the runner two callbacks: the work flies a bank and returns its result as JSON text, and the
 * completion turns that text back into the line at the same index, so results may arrive in any
 * order. A failure becomes a line with flown false and a reason, which PrintSweep shows in place
 * of the figures.
 */
#include "tools/flight/sweep.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/flight/text.h"

namespace flight {

namespace {
const int kSweepBanks = 11;
const double kPi = 3.14159265358979323846;
}  // namespace

std::vector<double> SweepCosines() {
  std::vector<double> c;
  for (int i = 0; i < kSweepBanks; ++i) c.push_back(1.0 - 2.0 * i / (kSweepBanks - 1));
  return c;
}

SweepLine SweepLineOf(double bank_cos, const FlightResult &r) {
  SweepLine l;
  l.bank_cos = bank_cos;
  l.flown = true;
  l.outcome = r.outcome;
  l.down = r.touchdown.vertical_speed;
  l.across = r.touchdown.horizontal_speed;
  l.latitude_deg = r.touchdown.latitude_deg;
  l.longitude_deg = r.touchdown.longitude_deg;
  // Needs both a named target and a touchdown. The distances below are filled in either way, so
  // check this flag before using them as a miss.
  l.has_target = !r.target.name.empty() && r.touchdown.happened;
  l.miss = r.target.miss_distance;
  l.long_by = r.touchdown_downrange - r.target_downrange;
  l.off_track = r.touchdown_offtrack;
  l.propellant_left = r.propellant_left;
  return l;
}

// The keys must match those DecodeSweepLine reads. flown and failure are not carried, since only a
// finished flight is encoded.
std::string EncodeSweepLine(const SweepLine &l) {
  return nlohmann::json{{"bank_cos", l.bank_cos},   {"outcome", l.outcome},
                        {"down", l.down},           {"across", l.across},
                        {"lat", l.latitude_deg},    {"lon", l.longitude_deg},
                        {"has_target", l.has_target}, {"miss", l.miss},
                        {"long_by", l.long_by},     {"off_track", l.off_track},
                        {"propellant", l.propellant_left}}
      .dump();
}

// Throws on malformed text, a missing key or a value of the wrong type. A NaN or infinity is
// dumped as null, which get<double> rejects, so it throws here as well.
SweepLine DecodeSweepLine(const std::string &text) {
  const nlohmann::json j = nlohmann::json::parse(text);
  SweepLine l;
  l.flown = true;
  l.bank_cos = j.at("bank_cos").get<double>();
  l.outcome = j.at("outcome").get<std::string>();
  l.down = j.at("down").get<double>();
  l.across = j.at("across").get<double>();
  l.latitude_deg = j.at("lat").get<double>();
  l.longitude_deg = j.at("lon").get<double>();
  l.has_target = j.at("has_target").get<bool>();
  l.miss = j.at("miss").get<double>();
  l.long_by = j.at("long_by").get<double>();
  l.off_track = j.at("off_track").get<double>();
  l.propellant_left = j.at("propellant").get<double>();
  return l;
}

void PrintSweep(const std::vector<SweepLine> &lines, std::ostream &out) {
  out << "constant-bank sweep (the mode's own landing after the hand-over):\n";
  out << "  cos  bank deg  outcome        down m/s  across m/s  miss m     long km  off km  lat deg    lon deg     "
         "propellant kg\n";
  int soft = 0;
  // Opposite infinities let the first landed line set both ends.
  double shortest = INFINITY, longest = -INFINITY;
  for (const SweepLine &l : lines) {
    char buf[256];
    // The clamp keeps a cosine slightly past 1 or -1 from making acos return NaN.
    const double bank_deg = std::acos(std::fmax(-1.0, std::fmin(1.0, l.bank_cos))) * 180.0 / kPi;
    if (!l.flown) {
      std::snprintf(buf, sizeof buf, "  %4.1f  %7.1f  failed: ", l.bank_cos, bank_deg);
      out << buf << ForTerminal(l.failure) << "\n";
      continue;
    }
    if (l.has_target)
      std::snprintf(buf, sizeof buf, "  %4.1f  %7.1f  %-13s  %8.2f  %10.2f  %9.0f  %7.2f  %6.2f  %9.4f  %10.4f  %7.0f\n",
                    l.bank_cos, bank_deg, l.outcome.c_str(), l.down, l.across, l.miss, l.long_by / 1000.0,
                    l.off_track / 1000.0, l.latitude_deg, l.longitude_deg, l.propellant_left);
    else
      std::snprintf(buf, sizeof buf, "  %4.1f  %7.1f  %-13s  %8.2f  %10.2f  %9s  %7s  %6s  %9.4f  %10.4f  %7.0f\n",
                    l.bank_cos, bank_deg, l.outcome.c_str(), l.down, l.across, "-", "-", "-", l.latitude_deg,
                    l.longitude_deg, l.propellant_left);
    out << buf;
    if (l.outcome == "landed") {
      ++soft;
      shortest = std::fmin(shortest, l.long_by);
      longest = std::fmax(longest, l.long_by);
    }
  }
  out << "  soft: " << soft << " of " << lines.size();
  if (soft > 0 && !lines.empty() && lines.front().has_target) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "; soft touchdowns from %.1f to %.1f km past the target along the track",
                  shortest / 1000.0, longest / 1000.0);
    out << buf;
  }
  out << "\n";
}

std::vector<SweepLine> FlySweep(const std::function<FlightResult(double bank_cos)> &fly, const SweepRunner &run) {
  const std::vector<double> cosines = SweepCosines();
  std::vector<SweepLine> lines(cosines.size());
  std::vector<long> items;
  for (size_t i = 0; i < cosines.size(); ++i) {
    items.push_back(static_cast<long>(i));
    // Set before the run, so a failed flight's line still prints its bank.
    lines[i].bank_cos = cosines[i];
  }
  run(
      items, [&](long i) { return EncodeSweepLine(SweepLineOf(cosines[i], fly(cosines[i]))); },
      [&](long i, bool ok, const std::string &output) {
        if (ok) {
          try {
            // When decoding throws, nothing has been assigned yet: the line keeps its preset
            // bank_cos and control falls through to flown = false.
            lines[i] = DecodeSweepLine(output);
            return;
          } catch (const std::exception &e) {
            lines[i].failure = std::string("unreadable result: ") + e.what();
          }
        } else {
          lines[i].failure = output;
        }
        lines[i].flown = false;
      });
  return lines;
}

}  // namespace flight
