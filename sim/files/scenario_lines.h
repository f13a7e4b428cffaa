// The host's own lines of a vessel block in a scenario (STATUS, RPOS, RVEL,
// AROT, VROT, PRPLEVEL, ATTACHED, POS, HEADING, ENTRY): reading one, writing
// a vessel's, and the limits both keep to, for the scenario reader, the
// writer and the scenario calls a module makes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/api.h"
#include "sim/world/world.h"

namespace sim {
namespace scenario {

// The fastest turn a vessel may be given, deg/s (100 revolutions a second).
// Nothing this host flies turns faster than a few hundred degrees a second;
// a larger figure is a slip of the pen, and the integrator's work grows with
// the rate (a capsule spun at 2e9 deg/s takes seconds of computing per
// simulated second).
constexpr double kMaxTurnRate = 36000.0;
// The fastest a vessel may move relative to the planet, m/s. Escape speed
// is 5 km/s and an arrival from another planet under 20 km/s; far beyond
// this the forces of a single step are no longer numbers one can fly (a
// block moving at 2e10 m/s came out of its first step turning at 1.5e17
// deg/s).
constexpr double kMaxSpeed = 100000.0;

// A vessel this far below the mean surface is inside the planet: no
// terrain goes that deep, and at the centre its latitude, heading and
// everything written from them would not be numbers.
constexpr double kMaxDepthBelowSurface = 10000.0;  // m
// The highest a base may stand above the mean surface (the highest
// mountain is about 22 km).
constexpr double kMaxBaseElevation = 30000.0;  // m

// One of the host's own lines of a vessel block, read.
struct StandardLine {
  enum Kind { kNone, kStatus, kRpos, kRvel, kArot, kVrot, kPrplevel, kAttached, kPos, kHeading, kEntry };
  Kind kind = kNone;
  bool landed = false;                         // STATUS
  std::string body;                            // STATUS
  VECTOR3 v{0, 0, 0};                          // RPOS m, RVEL m/s, AROT deg, VROT deg/s
  std::vector<std::pair<int, double>> levels;  // PRPLEVEL: tank index, fraction of its capacity
  int child_point = 0, parent_point = 0;       // ATTACHED
  std::string parent;                          // ATTACHED
  double lon = 0, lat = 0;                     // POS, deg
  double heading = 0;                          // HEADING, deg
  // ENTRY: altitude m, latitude deg, longitude deg, ground speed m/s,
  // heading deg, flight-path angle deg.
  double entry[6] = {0, 0, 0, 0, 0, 0};
};

// Whether a line's first word is one of the host's own keywords, in any
// case. Most lines a block hands to a module are the module's own, and they
// need not be split into words to see that.
bool HasStandardKey(const std::string &text);
// Reads a line whose first word is one of the host's keywords (any case).
// Any other line gives kind kNone and no error: it is the module's. A host
// keyword whose values do not read gives kNone and the reason in *error.
StandardLine ReadStandardLine(const std::string &text, std::string *error);
// Position and velocity of the ENTRY line (ground-relative speed, heading
// and flight-path angle).
void EntryToStatus(const World &world, const double entry[6], VESSELSTATUS &vs);
// The index-th attachment point of a kind, in creation order; null past the end.
Attachment *NthPoint(const Vessel &v, bool toparent, int index);
int CountPoints(const Vessel &v, bool toparent);

// The FILEHANDLE a module writes its block through. Only writers of a save
// in progress are accepted, so a stale or foreign handle writes nothing.
struct ScenarioWriter {
  const World *world = nullptr;  // the world being saved, whichever is current
  std::vector<std::string> lines;
  // Why the vessel's state cannot be written; the save fails with it.
  std::string refusal;
};

// The writer behind a handle, or null unless it is one of a save under way.
ScenarioWriter *CheckWriter(FILEHANDLE scn);
// The writers of the saves under way.
std::vector<const ScenarioWriter *> &LiveWriters();
// A text with every line break made a blank.
std::string OneLine(const char *text);

// What makes an ENTRY line a place no vessel can be, "" when nothing does.
std::string EntryProblem(const World &world, const double entry[6]);
// What of a vessel's state could not be written, or would be refused when
// read back, "" when all is well.
std::string StateProblem(const World &world, const Vessel &v);
std::string DepthProblem(double depth);
std::string Kilometres(double m);
// Writes the host's lines of a vessel's block through a writer handle.
void WriteStandardLines(const World &world, const Vessel &v, FILEHANDLE scn);

// Text helpers of the scenario files.
bool ReadInt(const std::string &word, int *out);
// Exactly count numbers from words[first] on, and nothing after them.
bool ExactNumbers(const std::vector<std::string> &words, size_t first, size_t count, double *out);
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Fail(const std::string &file, int line, const std::string &message);

}  // namespace scenario
}  // namespace sim
