// The soft-footprint sweep: a flight's conditions flown again with one
// constant bank after another (cosines 1 to -1 in eleven steps), the
// guidance mode's own landing after the hand-over, and which of them land
// soft and where. It says where a soft landing existed that the guidance
// did or did not find.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/flight/flight.h"

namespace flight {

// The bank cosines the sweep flies: 1, 0.8, ..., -1.
std::vector<double> SweepCosines();

// One constant-bank flight as the sweep reports it.
struct SweepLine {
  double bank_cos = 0;
  bool flown = false;    // false: the flight failed (failure says why)
  std::string failure;
  std::string outcome;   // landed, hard_landing, crashed, timeout
  double down = 0, across = 0;  // m/s at touchdown
  double latitude_deg = 0, longitude_deg = 0;
  bool has_target = false;
  double miss = 0;       // m from the target
  double long_by = 0;    // m past the target along the ground track (negative: short)
  double off_track = 0;  // m off the ground track at touchdown
  double propellant_left = 0;  // kg
};

SweepLine SweepLineOf(double bank_cos, const FlightResult &r);
// A line through a child process's output and back.
std::string EncodeSweepLine(const SweepLine &line);
SweepLine DecodeSweepLine(const std::string &text);

// The table, one line a bank, and what it comes to: how many land soft and
// the soft footprint's reach along the track.
void PrintSweep(const std::vector<SweepLine> &lines, std::ostream &out);

// Runs the work for each item somewhere of its own (a child process) and
// reports each one's output, or its failure.
using SweepRunner = std::function<void(const std::vector<long> &items, const std::function<std::string(long)> &work,
                                       const std::function<void(long, bool ok, const std::string &)> &done)>;

// Flies fly(bank_cos) for every cosine of the sweep through run, and the
// lines in the sweep's order.
std::vector<SweepLine> FlySweep(const std::function<FlightResult(double bank_cos)> &fly, const SweepRunner &run);

}  // namespace flight
