// The analyst's plots of a flight, drawn by gnuplot.
//
// The generated script names only its own files, relative to the plot
// folder (it runs from inside it, and `gnuplot plots.gp` there draws the
// same pictures again), so no path from outside ever enters it; the one
// outside text it holds, the target's name in a legend, goes through
// GnuplotQuote. gnuplot is started without a shell, from an argument
// vector.
#pragma once

#include <string>
#include <vector>

#include "tools/flight/flight.h"

namespace flight {

// `text` as a gnuplot single-quoted string: quotes doubled, control bytes
// (which would end the command or the line) as blanks, bytes that are not
// UTF-8 read as Latin-1, since pngcairo expects UTF-8.
std::string GnuplotQuote(const std::string &text);

// A moment marked on the time plots.
struct PlotMark {
  double time;        // s
  std::string label;  // fixed texts of the tool ("entry interface", ...)
};

// What the script needs to know beyond the data file.
struct PlotSpec {
  Target target;         // name empty: no target
  double end_time = 0;   // s, of the last sample
  double tail = 60;      // s: the landing plot's span
  std::vector<PlotMark> marks;      // entry interface, peak deceleration, hand-over, burn start, touchdown
  std::vector<double> reversals;    // s: bank reversals, marked on the bank plot
  bool touchdown = false;
  double target_downrange = 0;      // m, in the ground-track frame
  double touchdown_downrange = 0, touchdown_offtrack = 0;
  double miss = 0;                  // m
};

// What the plots of a flown flight need: its target, its end, and the marks its
// events and peak deceleration give.
PlotSpec PlotSpecOf(const FlightResult &r, double end_time);

// The text of plots.gp for the pictures listed in PlotNames().
std::string GnuplotScript(const PlotSpec &spec);
const std::vector<std::string> &PlotNames();

// Writes trajectory.csv, plots.gp and every PNG into `dir`, all or nothing.
// Returns false (and says why in *why) when gnuplot is not installed;
// throws FlightError when gnuplot fails or leaves a picture out.
bool WritePlots(const std::vector<Sample> &samples, const PlotSpec &spec, const std::string &dir,
                std::string *why);
bool WritePlots(const Trajectory &samples, const PlotSpec &spec, const std::string &dir, std::string *why);

}  // namespace flight
