// Scenario files: reading a whole scenario into the world and writing it
// back, the host's standard lines of a vessel block, and the scenario calls
// a module makes (oapiReadScenario_nextline, oapiWriteScenario_string,
// VESSEL2::clbkSaveState / clbkLoadStateEx, VESSEL::ParseScenarioLineEx).
//
// A file is checked whole before the world is touched: sections, the
// environment, every block's header and the host's own lines in it. Lines
// that are not the host's belong to the vessel's module, which handles them
// its own way; the host never complains about them.
#include "sim/files/scenario.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "host/api.h"
#include "sim/text.h"
#include "sim/units.h"

namespace sim {

namespace {

// ---------------------------------------------------------------- text helpers

bool ReadInt(const std::string &word, int *out) {
  if (word.empty()) return false;
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (end != word.c_str() + word.size() || errno == ERANGE || v < -2147483647L || v > 2147483647L)
    return false;
  *out = static_cast<int>(v);
  return true;
}

// Exactly count numbers from words[first] on, and nothing after them.
bool ExactNumbers(const std::vector<std::string> &words, size_t first, size_t count, double *out) {
  return words.size() == first + count && ReadNumbers(words, first, count, out);
}

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    out.clear();
  } else if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[0], out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// A number in fixed-point notation with the given decimals, exactly as
// printf's "%.*f" writes it: to_chars promises the same digits, at a
// fraction of printf's cost, and a save writes a few dozen such numbers
// for every vessel.
std::string Fixed(double v, int decimals) {
  char buf[400];  // the longest finite double in fixed notation, with up to 60 decimals
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return Format("%.*f", decimals, v);
  return std::string(buf, r.ptr);
}

// The three numbers of a vector, each as Fixed writes it, one blank apart.
std::string Fixed(const VECTOR3 &a, int decimals) {
  std::string s = Fixed(a.x, decimals);
  s += ' ';
  s += Fixed(a.y, decimals);
  s += ' ';
  s += Fixed(a.z, decimals);
  return s;
}

[[noreturn]] void Fail(const std::string &file, int line, const std::string &message) {
  throw HostError(file + ":" + std::to_string(line) + ": " + message);
}

// ---------------------------------------------------------------- standard lines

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

// Reads a line whose first word is one of the host's keywords (any case).
// Any other line gives kind kNone and no error: it is the module's. A host
// keyword whose values do not read gives kNone and the reason in *error.
// Whether a line's first word is one of the host's own keywords, in any
// case. Most lines a block hands to a module are the module's own, and they
// need not be split into words to see that.
bool HasStandardKey(const std::string &text) {
  // Views, so that each key's length is known without a strlen per line.
  static constexpr std::string_view kKeys[] = {"STATUS", "RPOS", "RVEL", "AROT", "VROT",
                                               "PRPLEVEL", "ATTACHED", "POS", "HEADING", "ENTRY"};
  size_t b = 0;
  while (b < text.size() && IsSpace(text[b])) ++b;
  size_t e = b;
  while (e < text.size() && !IsSpace(text[e])) ++e;
  for (const std::string_view k : kKeys)
    if (k.size() == e - b && strncasecmp(text.c_str() + b, k.data(), e - b) == 0) return true;
  return false;
}

StandardLine ReadStandardLine(const std::string &text, std::string *error) {
  StandardLine s;
  error->clear();
  if (!HasStandardKey(text)) return s;
  const std::vector<std::string> w = Words(text);
  if (w.empty()) return s;
  const std::string key = Upper(w[0]);
  auto fail = [&](const std::string &why) {
    *error = why;
    return StandardLine{};
  };
  auto vec3 = [&](StandardLine::Kind kind, const char *what) {
    double n[3];
    if (!ExactNumbers(w, 1, 3, n))
      return fail("malformed " + key + " line: expected three numbers (" + what + ")");
    s.kind = kind;
    s.v = {n[0], n[1], n[2]};
    return s;
  };
  if (key == "STATUS") {
    if (w.size() != 3) return fail("malformed STATUS line: expected 'STATUS Flying|Landed <body>'");
    if (SameNoCase(w[1], "Flying")) {
      s.landed = false;
    } else if (SameNoCase(w[1], "Landed")) {
      s.landed = true;
    } else {
      return fail("malformed STATUS line: '" + w[1] + "' is neither Flying nor Landed");
    }
    s.kind = StandardLine::kStatus;
    s.body = w[2];
    return s;
  }
  if (key == "RPOS") return vec3(StandardLine::kRpos, "m");
  if (key == "RVEL") {
    const StandardLine r = vec3(StandardLine::kRvel, "m/s");
    if (r.kind == StandardLine::kRvel && !(length(r.v) <= kMaxSpeed))
      return fail(Format("RVEL is %.6g m/s; at most %.0f m/s is accepted", length(r.v), kMaxSpeed));
    return r;
  }
  if (key == "AROT") return vec3(StandardLine::kArot, "deg");
  if (key == "VROT") {
    const StandardLine r = vec3(StandardLine::kVrot, "deg/s");
    if (r.kind == StandardLine::kVrot && !(length(r.v) <= kMaxTurnRate))
      return fail(Format("VROT turns at %.6g deg/s; at most %.0f deg/s is accepted", length(r.v), kMaxTurnRate));
    return r;
  }
  if (key == "PRPLEVEL") {
    if (w.size() < 2) return fail("malformed PRPLEVEL line: expected 'PRPLEVEL <tank>:<fraction> ...'");
    for (size_t i = 1; i < w.size(); ++i) {
      const size_t colon = w[i].find(':');
      int idx = 0;
      double frac = 0;
      if (colon == std::string::npos || !ReadInt(w[i].substr(0, colon), &idx) ||
          !ParseNumber(w[i].substr(colon + 1), &frac))
        return fail("malformed PRPLEVEL entry '" + w[i] + "': expected <tank>:<fraction>");
      if (idx < 0) return fail("malformed PRPLEVEL entry '" + w[i] + "': negative tank index");
      if (frac < 0 || frac > 1)
        return fail("PRPLEVEL entry '" + w[i] + "': the fraction must be within 0..1");
      s.levels.emplace_back(idx, frac);
    }
    s.kind = StandardLine::kPrplevel;
    return s;
  }
  if (key == "ATTACHED") {
    // "<child point>:<parent point>,<parent name>"; the name is the rest of
    // the line, so it may hold blanks.
    const std::string rest = Trim(Trim(text).substr(w[0].size()));
    const size_t colon = rest.find(':');
    const size_t comma = rest.find(',');
    if (colon == std::string::npos || comma == std::string::npos || comma < colon ||
        !ReadInt(Trim(rest.substr(0, colon)), &s.child_point) ||
        !ReadInt(Trim(rest.substr(colon + 1, comma - colon - 1)), &s.parent_point) ||
        Trim(rest.substr(comma + 1)).empty())
      return fail("malformed ATTACHED line: expected 'ATTACHED <child point>:<parent point>,<parent name>'");
    if (s.child_point < 0 || s.parent_point < 0) return fail("malformed ATTACHED line: negative point index");
    s.parent = Trim(rest.substr(comma + 1));
    s.kind = StandardLine::kAttached;
    return s;
  }
  if (key == "POS") {
    double n[2];
    if (!ExactNumbers(w, 1, 2, n))
      return fail("malformed POS line: expected 'POS <longitude deg> <latitude deg>'");
    if (n[1] < -90 || n[1] > 90) return fail("POS latitude must be within -90..90 deg");
    s.kind = StandardLine::kPos;
    s.lon = n[0];
    s.lat = n[1];
    return s;
  }
  if (key == "HEADING") {
    double n[1];
    if (!ExactNumbers(w, 1, 1, n)) return fail("malformed HEADING line: expected 'HEADING <deg>'");
    s.kind = StandardLine::kHeading;
    s.heading = n[0];
    return s;
  }
  if (key == "ENTRY") {
    double *n = s.entry;
    if (!ExactNumbers(w, 1, 6, n))
      return fail(
          "malformed ENTRY line: expected 'ENTRY <altitude m> <latitude deg> <longitude deg> <speed m/s> "
          "<heading deg> <flight-path angle deg>'");
    if (n[1] < -90 || n[1] > 90) return fail("ENTRY latitude must be within -90..90 deg");
    if (n[3] < 0) return fail("ENTRY speed must not be negative");
    if (n[3] > kMaxSpeed) return fail(Format("ENTRY speed is %.6g m/s; at most %.0f m/s is accepted", n[3], kMaxSpeed));
    if (n[5] < -90 || n[5] > 90) return fail("ENTRY flight-path angle must be within -90..90 deg");
    s.kind = StandardLine::kEntry;
    return s;
  }
  return s;
}

// Position and velocity of the ENTRY line: speed, heading and flight-path
// angle are relative to the ground (the co-rotating atmosphere), as a
// person writing an entry by hand thinks of them.
void EntryToStatus(const World &world, const double entry[6], VESSELSTATUS &vs) {
  const double alt = entry[0], lat = entry[1] * kRadPerDeg, lon = entry[2] * kRadPerDeg;
  const double speed = entry[3], heading = entry[4] * kRadPerDeg, fpa = entry[5] * kRadPerDeg;
  const VECTOR3 gpos = world.SurfacePoint(lat, lon, alt);
  const MATRIX3 h = world.HorizonFrame(gpos);  // rows east, up, north
  const VECTOR3 ground{speed * std::cos(fpa) * std::sin(heading), speed * std::sin(fpa),
                       speed * std::cos(fpa) * std::cos(heading)};
  vs.rpos = gpos - world.planet().pos;
  vs.rvel = world.AtmosphereVelocity(gpos) + tmul(h, ground);
  vs.status = VESSEL_STATUS_FLYING;
}

// The heading LandVessel was given, read back from the vessel's attitude:
// the direction of its +y axis in the local horizon, clockwise from north.
double LandedHeading(const World &world, const Vessel &v) {
  const VECTOR3 y_global = mul(v.rot, VECTOR3{0, 1, 0});
  const VECTOR3 y_hor = mul(world.HorizonFrame(v.pos), y_global);
  double heading = std::atan2(y_hor.x, y_hor.z);
  if (heading < 0) heading += 2 * kPi;
  return heading;
}

// Index-th attachment point of a kind, in creation order (the numbering
// AttachmentCount / GetAttachmentHandle use); null past the end.
Attachment *NthPoint(const Vessel &v, bool toparent, int index) {
  int n = 0;
  for (const auto &a : v.attachments) {
    if (a->toparent != toparent) continue;
    if (n == index) return a.get();
    ++n;
  }
  return nullptr;
}

int PointIndex(const Vessel &v, const Attachment *point) {
  int n = 0;
  for (const auto &a : v.attachments) {
    if (a->toparent != point->toparent) continue;
    if (a.get() == point) return n;
    ++n;
  }
  return -1;
}

int CountPoints(const Vessel &v, bool toparent) {
  int n = 0;
  for (const auto &a : v.attachments)
    if (a->toparent == toparent) ++n;
  return n;
}

// ---------------------------------------------------------------- writing

// The FILEHANDLE a module writes its block through. Only writers of a save
// in progress are accepted, so a stale or foreign handle writes nothing.
struct ScenarioWriter {
  const World *world = nullptr;  // the world being saved, whichever is current
  std::vector<std::string> lines;
  // Why the vessel's state cannot be written; the save fails with it.
  std::string refusal;
};

// The writers of the saves under way: one, or a few when a module's save
// makes another. A short list, searched on every line a module writes.
std::vector<const ScenarioWriter *> &LiveWriters() {
  static std::vector<const ScenarioWriter *> live;
  return live;
}

ScenarioWriter *CheckWriter(FILEHANDLE scn) {
  auto *w = static_cast<ScenarioWriter *>(scn);
  const auto &live = LiveWriters();
  return std::find(live.begin(), live.end(), w) != live.end() ? w : nullptr;
}

// A line break inside an item or value would split the line and could
// forge a structural line (an END, a new vessel); it becomes a blank.
std::string OneLine(const char *text) {
  std::string s = text != nullptr ? text : "";
  for (size_t at = s.find_first_of("\n\r"); at != std::string::npos; at = s.find_first_of("\n\r", at + 1))
    s[at] = ' ';
  return s;
}

bool Finite(const VECTOR3 &a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

bool Finite(const MATRIX3 &m) {
  return Finite(VECTOR3{m.m11, m.m12, m.m13}) && Finite(VECTOR3{m.m21, m.m22, m.m23}) &&
         Finite(VECTOR3{m.m31, m.m32, m.m33});
}

// A vessel this far below the mean surface is inside the planet: no
// terrain goes that deep, and at the centre its latitude, heading and
// everything written from them would not be numbers.
constexpr double kMaxDepthBelowSurface = 10000.0;  // m
// The highest a base may stand above the mean surface (the highest
// mountain is about 22 km).
constexpr double kMaxBaseElevation = 30000.0;  // m

std::string Kilometres(double m) { return Format("%.1f km", m / 1000.0); }

std::string DepthProblem(double depth) {
  return Kilometres(depth) + " below the mean surface (at most " + Kilometres(kMaxDepthBelowSurface) +
         " is accepted)";
}

// What makes an ENTRY line a place no vessel can be, "" when nothing does.
// Its speed is over the ground, and the air turns with the planet: far
// enough out that turning alone is faster than anything flies, and the
// state would be one that no save writes.
std::string EntryProblem(const World &world, const double entry[6]) {
  if (-entry[0] > kMaxDepthBelowSurface) return "ENTRY altitude is " + DepthProblem(-entry[0]);
  VESSELSTATUS vs{};
  EntryToStatus(world, entry, vs);
  if (!(length(vs.rvel) <= kMaxSpeed))
    return Format("ENTRY gives a speed of %.6g m/s in space (the air at %.6g m turns with the planet); at most "
                  "%.0f m/s is accepted",
                  length(vs.rvel), entry[0], kMaxSpeed);
  return "";
}

// What of a vessel's state could not be written, or would be refused when
// read back: "its position is not finite", ...; "" when all is well.
std::string StateProblem(const World &world, const Vessel &v) {
  if (!Finite(v.pos)) return "its position is not finite";
  if (!Finite(v.vel)) return "its velocity is not finite";
  if (!Finite(v.rot)) return "its attitude is not finite";
  if (!Finite(v.omega)) return "its angular velocity is not finite";
  if (!(length(v.vel) <= kMaxSpeed))
    return Format("it moves at %.6g m/s (at most %.0f m/s is accepted)", length(v.vel), kMaxSpeed);
  if (!(length(v.omega) / kRadPerDeg <= kMaxTurnRate))
    return Format("it turns at %.6g deg/s (at most %.0f deg/s is accepted)", length(v.omega) / kRadPerDeg,
                  kMaxTurnRate);
  if (v.landed) {
    double lat, lon, alt;
    world.GlobalToEquatorial(v.pos, lat, lon, alt);
    if (!std::isfinite(v.landed_lat) || !std::isfinite(v.landed_lon) || !std::isfinite(lat) ||
        !std::isfinite(lon))
      return "its landing place is not finite";
    if (!std::isfinite(LandedHeading(world, v))) return "its heading is not finite";
  }
  if (v.parent_point == nullptr) {
    const double depth = world.planet().radius - length(v.pos - world.planet().pos);
    if (depth > kMaxDepthBelowSurface) return "it is " + DepthProblem(depth);
  }
  return "";
}

void WriteStandardLines(const World &world, const Vessel &v, FILEHANDLE scn) {
  const Planet &planet = world.planet();
  // A number that is not finite, or a place inside the planet, would make
  // a file that no longer loads; the save is refused instead, and the
  // earlier file stays.
  const std::string problem = StateProblem(world, v);
  if (!problem.empty()) {
    if (ScenarioWriter *w = CheckWriter(scn)) w->refusal = problem;
    return;
  }
  if (v.landed) {
    oapiWriteScenario_string(scn, "STATUS", ("Landed " + planet.name).c_str());
    oapiWriteScenario_string(
        scn, "POS", (Fixed(v.landed_lon * kDegPerRad, 9) + " " + Fixed(v.landed_lat * kDegPerRad, 9)).c_str());
    oapiWriteScenario_string(scn, "HEADING", Fixed(LandedHeading(world, v) * kDegPerRad, 10).c_str());
    // A vessel that came down under physics rests as it touched down, not
    // necessarily upright: the exact place and attitude follow.
    const VECTOR3 rpos = v.pos - planet.pos;
    const VECTOR3 a = EulerFromRotation(v.rot) * kDegPerRad;
    oapiWriteScenario_string(scn, "RPOS", Fixed(rpos, 6).c_str());
    oapiWriteScenario_string(scn, "AROT", Fixed(a, 10).c_str());
  } else {
    const VECTOR3 rpos = v.pos - planet.pos;
    const VECTOR3 a = EulerFromRotation(v.rot) * kDegPerRad;
    const VECTOR3 w = v.omega * kDegPerRad;
    oapiWriteScenario_string(scn, "STATUS", ("Flying " + planet.name).c_str());
    oapiWriteScenario_string(scn, "RPOS", Fixed(rpos, 6).c_str());
    oapiWriteScenario_string(scn, "RVEL", Fixed(v.vel, 6).c_str());
    oapiWriteScenario_string(scn, "AROT", Fixed(a, 10).c_str());
    oapiWriteScenario_string(scn, "VROT", Fixed(w, 10).c_str());
  }
  if (!v.propellants.empty()) {
    std::string levels;
    for (size_t i = 0; i < v.propellants.size(); ++i) {
      const Propellant &p = *v.propellants[i];
      const double frac = p.max_mass > 0 ? std::fmax(0.0, std::fmin(1.0, p.mass / p.max_mass)) : 0.0;
      if (!levels.empty()) levels += ' ';
      levels += std::to_string(i) + ":" + Fixed(frac, 12);
    }
    oapiWriteScenario_string(scn, "PRPLEVEL", levels.c_str());
  }
  const Attachment *up = v.parent_point;
  if (up != nullptr && up->mate != nullptr && up->mate_vessel != nullptr) {
    oapiWriteScenario_string(scn, "ATTACHED",
                             Format("%d:%d,%s", PointIndex(v, up), PointIndex(*up->mate_vessel, up->mate),
                                    up->mate_vessel->name.c_str())
                                 .c_str());
  }
}

// ---------------------------------------------------------------- reading

struct PropellantLevel {
  int tank;
  double fraction;
  int line;
};

struct VesselBlock {
  std::string name, class_name;
  int header_line = 0;
  std::vector<std::string> lines;  // as handed to the module, trimmed
  bool landed = false;
  bool has_rpos = false, has_rvel = false, has_entry = false, has_pos = false;
  int entry_line = 0, pos_line = 0, rpos_line = 0;
  VECTOR3 rpos{0, 0, 0};                 // m from the planet's centre
  double entry_altitude = 0;             // m
  double entry[6] = {0, 0, 0, 0, 0, 0};  // the ENTRY line's numbers
  double lat = 0, lon = 0, heading = 0;  // landed, rad
  std::vector<PropellantLevel> levels;
  bool attached = false;
  int attached_line = 0;
  int child_point = 0, parent_point = 0;
  std::string parent;
};

struct BaseLine {
  std::string name;
  double lat, lon, elevation;  // rad, rad, m
};

struct ParsedScenario {
  std::string description;
  bool has_date = false, has_rotation = false, has_warp = false;
  double mjd = 0, rotation = 0, warp = 1;
  std::vector<BaseLine> bases;
  std::vector<VesselBlock> vessels;
};

// Checks a finished block: it must say where the vessel is, one way, and
// that place must be above the inside of the planet.
void CheckBlock(const World &world, const VesselBlock &b, const std::string &file, int end_line) {
  const std::string who = "vessel '" + b.name + "'";
  if (b.has_rpos && !b.attached) {
    const double depth = world.planet().radius - length(b.rpos);
    if (depth > kMaxDepthBelowSurface) Fail(file, b.rpos_line, who + ": RPOS is " + DepthProblem(depth));
    if (b.landed && -depth > World::kMaxLandedHeight)
      Fail(file, b.rpos_line,
           who + " is landed but its RPOS is " + Kilometres(-depth) + " above the mean surface (at most " +
               Kilometres(World::kMaxLandedHeight) + " is accepted)");
  }
  if (b.landed) {
    if (b.has_entry) Fail(file, b.entry_line, who + " is landed; ENTRY is for a vessel in flight");
    if (!b.has_pos && !b.has_rpos && !b.attached)
      Fail(file, end_line, who + " is landed but has no POS line");
    return;
  }
  if (b.has_pos) Fail(file, b.pos_line, who + " is flying; POS is for a landed vessel (STATUS Landed)");
  if (b.has_entry && (b.has_rpos || b.has_rvel))
    Fail(file, b.entry_line, who + ": ENTRY and RPOS/RVEL both give the position; use one");
  if (b.has_entry) {
    const std::string problem = EntryProblem(world, b.entry);
    if (!problem.empty()) Fail(file, b.entry_line, who + ": " + problem);
  }
  if (!b.has_entry && !b.attached) {
    if (!b.has_rpos || !b.has_rvel)
      Fail(file, end_line,
           who + " has no position: give RPOS and RVEL, an ENTRY line, or STATUS Landed with POS");
  }
}

// Reads the text of a scenario section by section. Nothing in the world is
// changed: the result is checked whole before the loader creates anything.
class ScenarioParser {
 public:
  ScenarioParser(const World &world, const std::string &file) : world_(world), file_(file) {}

  ParsedScenario Parse(const std::string &text) {
    std::istringstream in(text);
    std::string raw;
    for (LineRead r; (r = ReadLine(in, raw)) != LineRead::kEnd;) {
      ++line_no_;
      if (r == LineRead::kTooLong) Fail(TooLongMessage());
      if (mode_ == kDesc) {
        DescriptionLine(raw);
        continue;
      }
      const std::string line = Trim(raw);
      if (line.empty() || line[0] == ';') continue;
      switch (mode_) {
        case kTop:
          TopLine(line);
          break;
        case kEnv:
          EnvironmentLine(line);
          break;
        case kShips:
          ShipsLine(line);
          break;
        case kBlock:
          BlockLine(line);
          break;
        case kDesc:
          break;
      }
    }
    CheckEnd();
    CheckParents();
    return std::move(out_);
  }

 private:
  enum Mode { kTop, kDesc, kEnv, kShips, kBlock };

  [[noreturn]] void Fail(const std::string &message) const { sim::Fail(file_, line_no_, message); }

  // Outside every section: only the three section openers.
  void TopLine(const std::string &line) {
    Mode next;
    bool *seen;
    if (line == "BEGIN_DESC") {
      next = kDesc, seen = &seen_desc_;
    } else if (line == "BEGIN_ENVIRONMENT") {
      next = kEnv, seen = &seen_env_;
    } else if (line == "BEGIN_SHIPS") {
      next = kShips, seen = &seen_ships_;
    } else {
      Fail("unknown section '" + line + "' (expected BEGIN_DESC, BEGIN_ENVIRONMENT or BEGIN_SHIPS)");
    }
    if (*seen) Fail("second " + line + " section");
    *seen = true;
    section_line_ = line_no_;
    mode_ = next;
  }

  // The description is kept as written; only its terminator is special.
  void DescriptionLine(const std::string &raw) {
    const std::string right = TrimRight(raw);
    if (right != "END_DESC") {
      desc_lines_.push_back(right);
      return;
    }
    mode_ = kTop;
    std::string joined;
    for (size_t i = 0; i < desc_lines_.size(); ++i) joined += (i ? "\n" : "") + desc_lines_[i];
    out_.description = joined;
  }

  void EnvironmentLine(const std::string &line) {
    const std::vector<std::string> w = Words(line);
    const std::string key = Upper(w[0]);
    if (line == "END_ENVIRONMENT") {
      mode_ = kTop;
    } else if (key == "DATE") {
      if (w.size() != 3 || !SameNoCase(w[1], "MJD") || !ParseNumber(w[2], &out_.mjd))
        Fail("malformed DATE line: expected 'DATE MJD <modified Julian date>'");
      out_.has_date = true;
    } else if (key == "PLANET") {
      if (w.size() != 2) Fail("malformed PLANET line: expected 'PLANET <name>'");
      if (!SameNoCase(w[1], world_.planet().name))
        Fail("unknown planet '" + w[1] + "' (this host has " + world_.planet().name + ")");
    } else if (key == "ROTATION") {
      if (w.size() != 2 || !ParseNumber(w[1], &out_.rotation))
        Fail("malformed ROTATION line: expected 'ROTATION <rad>'");
      out_.has_rotation = true;
    } else if (key == "WARP") {
      if (w.size() != 2 || !ParseNumber(w[1], &out_.warp) || out_.warp <= 0)
        Fail("malformed WARP line: expected 'WARP <time acceleration > 0>'");
      out_.has_warp = true;
    } else if (key == "BASE") {
      ReadBase(w);
    } else {
      Fail("unknown environment line '" + line + "'");
    }
  }

  void ReadBase(const std::vector<std::string> &w) {
    double n[3] = {0, 0, 0};
    const bool ok = w.size() == 4 ? ExactNumbers(w, 2, 2, n) : ExactNumbers(w, 2, 3, n);
    if (!ok) Fail("malformed BASE line: expected 'BASE <name> <lat deg> <lon deg> [<elevation m>]'");
    if (n[0] < -90 || n[0] > 90) Fail("BASE latitude must be within -90..90 deg");
    // A base stands on the ground: from the deepest crater to above the
    // highest mountain. An elevation of 1e308 m made every distance to the
    // base infinite.
    if (!(n[2] >= -kMaxDepthBelowSurface && n[2] <= kMaxBaseElevation))
      Fail(Format("BASE elevation %.6g m is not on the ground (%.0f..%.0f m is accepted)", n[2],
                  -kMaxDepthBelowSurface, kMaxBaseElevation));
    if (w[1].find('\0') != std::string::npos) Fail("base name holds a NUL character");
    for (const auto &b : out_.bases)
      if (b.name == w[1]) Fail("second base named '" + w[1] + "'");
    out_.bases.push_back({w[1], n[0] * kRadPerDeg, n[1] * kRadPerDeg, n[2]});
  }

  // Between vessel blocks: a block's header or the end of the section.
  void ShipsLine(const std::string &line) {
    if (line == "END_SHIPS") {
      mode_ = kTop;
      return;
    }
    if (line == "END") Fail("END without a vessel line before it");
    // The class name cannot hold a ':', so the last one ends the vessel name.
    const size_t colon = line.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == line.size())
      Fail("expected a vessel line '<name>:<class>' or END_SHIPS, found '" + line + "'");
    block_ = VesselBlock{};
    block_.name = Trim(line.substr(0, colon));
    block_.class_name = Trim(line.substr(colon + 1));
    block_.header_line = line_no_;
    if (block_.name.empty() || block_.class_name.empty())
      Fail("expected a vessel line '<name>:<class>', found '" + line + "'");
    // A name must come back from the file a save writes, and a module
    // sees it as C text: a line break cannot be written, and a NUL would
    // cut the name short.
    if (block_.name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      Fail("vessel name holds a line break or NUL character");
    if (block_.class_name.find('\0') != std::string::npos) Fail("vessel class name holds a NUL character");
    if (!names_.insert(block_.name).second) Fail("second vessel named '" + block_.name + "'");
    if (world_.FindVessel(block_.name) != nullptr)
      Fail("a vessel named '" + block_.name + "' already exists in this world");
    try {
      world_.ResolveClass(block_.class_name);
    } catch (const HostError &e) {
      Fail(e.what());
    }
    mode_ = kBlock;
  }

  // Inside a vessel block: the host's own lines are read and checked here;
  // every line, the module's too, goes to the module in order.
  void BlockLine(const std::string &line) {
    if (line == "END") {
      CheckBlock(world_, block_, file_, line_no_);
      out_.vessels.push_back(std::move(block_));
      block_ = VesselBlock{};
      mode_ = kShips;
      return;
    }
    if (line == "END_SHIPS")
      Fail("vessel '" + block_.name + "' (line " + std::to_string(block_.header_line) + ") has no END");
    std::string error;
    const StandardLine s = ReadStandardLine(line, &error);
    if (!error.empty()) Fail(error);
    switch (s.kind) {
      case StandardLine::kStatus:
        if (!SameNoCase(s.body, world_.planet().name))
          Fail("unknown reference body '" + s.body + "' (this host has " + world_.planet().name + ")");
        block_.landed = s.landed;
        break;
      case StandardLine::kRpos:
        block_.has_rpos = true;
        block_.rpos_line = line_no_;
        block_.rpos = s.v;
        break;
      case StandardLine::kRvel:
        block_.has_rvel = true;
        break;
      case StandardLine::kPrplevel:
        for (const auto &l : s.levels) block_.levels.push_back({l.first, l.second, line_no_});
        break;
      case StandardLine::kAttached:
        if (s.parent == block_.name) Fail("vessel '" + block_.name + "' cannot be attached to itself");
        block_.attached = true;
        block_.attached_line = line_no_;
        block_.child_point = s.child_point;
        block_.parent_point = s.parent_point;
        block_.parent = s.parent;
        break;
      case StandardLine::kPos:
        block_.has_pos = true;
        block_.pos_line = line_no_;
        block_.lon = s.lon * kRadPerDeg;
        block_.lat = s.lat * kRadPerDeg;
        break;
      case StandardLine::kHeading:
        block_.heading = s.heading * kRadPerDeg;
        break;
      case StandardLine::kEntry:
        block_.has_entry = true;
        block_.entry_line = line_no_;
        block_.entry_altitude = s.entry[0];
        std::copy(s.entry, s.entry + 6, block_.entry);
        break;
      default:
        break;
    }
    block_.lines.push_back(line);
  }

  // A section still open at the end of the text.
  void CheckEnd() const {
    const std::string opened = " (line " + std::to_string(section_line_) + ")";
    switch (mode_) {
      case kDesc:
        Fail("BEGIN_DESC" + opened + " has no END_DESC");
      case kEnv:
        Fail("BEGIN_ENVIRONMENT" + opened + " has no END_ENVIRONMENT");
      case kShips:
        Fail("BEGIN_SHIPS" + opened + " has no END_SHIPS");
      case kBlock:
        Fail("vessel '" + block_.name + "' (line " + std::to_string(block_.header_line) + ") has no END");
      case kTop:
        break;
    }
  }

  // Every parent must be a vessel of this file or of the world already.
  void CheckParents() const {
    for (const VesselBlock &b : out_.vessels) {
      if (!b.attached) continue;
      if (names_.count(b.parent) == 0 && world_.FindVessel(b.parent) == nullptr)
        sim::Fail(file_, b.attached_line,
                  "vessel '" + b.name + "' is attached to unknown vessel '" + b.parent + "'");
    }
  }

  const World &world_;
  const std::string &file_;
  ParsedScenario out_;
  Mode mode_ = kTop;
  int line_no_ = 0;
  bool seen_desc_ = false, seen_env_ = false, seen_ships_ = false;
  int section_line_ = 0;
  VesselBlock block_;
  std::set<std::string> names_;
  std::vector<std::string> desc_lines_;
};

// Reads a whole file, refusing it at its first line longer than the
// readers accept rather than taking such a line into memory.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw HostError(path + ": cannot be read: " + std::strerror(errno));
  std::string text, line;
  int line_no = 0;
  for (LineRead r; (r = ReadLine(f, line)) != LineRead::kEnd;) {
    ++line_no;
    if (r == LineRead::kTooLong) Fail(path, line_no, TooLongMessage());
    if (r == LineRead::kError) throw HostError(path + ": cannot be read: " + line);
    text += line;
    text += '\n';
  }
  if (f.bad()) throw HostError(path + ": read error");
  return text;
}

// What the environment was before a load, to put back if the load fails.
struct EnvironmentSnapshot {
  double mjd0, sim_time, rotation_offset, warp;
  size_t bases;
  std::vector<std::pair<Base *, Base>> changed_bases;
};

}  // namespace

// ---------------------------------------------------------------- public API

void LoadScenarioText(World &world, const std::string &text, const std::string &file) {
  // The modules of the new vessels reach the host through the current world.
  if (World::Current() != &world) throw HostError(file + ": the world to load into is not the current one");
  const ParsedScenario scn = ScenarioParser(world, file).Parse(text);

  EnvironmentSnapshot before{world.options().mjd0,           world.sim_time(),
                             world.planet().rotation_offset, world.time_acceleration(),
                             world.planet().bases.size(),    {}};
  // The clock restarts at the scenario's date, and the planet stands where
  // it stood when the scenario was saved.
  if (scn.has_date) world.set_mjd0(scn.mjd);
  world.set_sim_time(0);
  if (scn.has_rotation) world.planet().rotation_offset = scn.rotation;
  if (scn.has_warp) world.set_time_acceleration(scn.warp);
  for (const BaseLine &b : scn.bases) {
    if (Base *old = world.FindBase(b.name)) {
      before.changed_bases.emplace_back(old, *old);
      old->lat = b.lat;
      old->lon = b.lon;
      old->elevation = b.elevation;
    } else {
      world.AddBase(b.name, b.lat, b.lon, b.elevation);
    }
  }

  std::vector<Vessel *> created;
  try {
    for (const VesselBlock &b : scn.vessels) {
      Vessel *v = nullptr;
      try {
        v = world.CreateVesselFromLines(b.name, b.class_name, b.lines);
      } catch (const HostError &e) {
        Fail(file, b.header_line, e.what());
      }
      created.push_back(v);
      if (v->name != b.name) Fail(file, b.header_line, "vessel '" + b.name + "' could not keep its name");
      // RPOS, when a landed block has it, is the exact resting place and
      // already applied; POS alone sets the vessel down upright.
      if (b.landed && b.has_pos && !b.has_rpos) world.LandVessel(v, b.lat, b.lon, b.heading);

      for (const PropellantLevel &l : b.levels) {
        if (l.tank >= static_cast<int>(v->propellants.size()))
          Fail(file, l.line,
               "PRPLEVEL tank " + std::to_string(l.tank) + ": vessel '" + b.name + "' has " +
                   std::to_string(v->propellants.size()) + " tank(s)");
        Propellant &p = *v->propellants[static_cast<size_t>(l.tank)];
        p.mass = l.fraction * p.max_mass;
      }
    }
    // Attachments once every vessel exists, whatever the order of the blocks.
    for (const VesselBlock &b : scn.vessels) {
      if (!b.attached) continue;
      Vessel *child = world.FindVessel(b.name);
      Vessel *parent = world.FindVessel(b.parent);
      Attachment *cp = child != nullptr ? NthPoint(*child, true, b.child_point) : nullptr;
      Attachment *pp = parent != nullptr ? NthPoint(*parent, false, b.parent_point) : nullptr;
      if (cp == nullptr)
        Fail(file, b.attached_line,
             "vessel '" + b.name + "' has no parent-side attachment point " + std::to_string(b.child_point) +
                 " (it has " + std::to_string(child != nullptr ? CountPoints(*child, true) : 0) + ")");
      if (pp == nullptr)
        Fail(file, b.attached_line,
             "vessel '" + b.parent + "' has no child-side attachment point " +
                 std::to_string(b.parent_point) + " (it has " +
                 std::to_string(parent != nullptr ? CountPoints(*parent, false) : 0) + ")");
      if (!world.Attach(parent, pp, child, cp))
        Fail(file, b.attached_line,
             "vessel '" + b.name + "' cannot be attached to '" + b.parent + "' (point in use or a loop)");
    }
    world.UpdateChildren();
    // The modules read their own lines too; whatever they made of them, a
    // vessel whose state is no number, or inside the planet, is refused
    // here rather than flown.
    for (size_t i = 0; i < created.size(); ++i) {
      const std::string problem = StateProblem(world, *created[i]);
      if (!problem.empty())
        Fail(file, scn.vessels[i].header_line,
             "vessel '" + scn.vessels[i].name + "' after loading: " + problem);
    }
  } catch (...) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) world.DeleteVessel(*it);
    world.set_mjd0(before.mjd0);
    world.set_sim_time(before.sim_time);
    world.planet().rotation_offset = before.rotation_offset;
    world.set_time_acceleration(before.warp);
    for (auto &c : before.changed_bases) *c.first = c.second;
    if (world.planet().bases.size() > before.bases) world.planet().bases.resize(before.bases);
    throw;
  }
}

void LoadScenario(World &world, const std::string &path) { LoadScenarioText(world, ReadFile(path), path); }

std::string SaveScenarioText(const World &world, const std::string &description) {
  std::string out = "BEGIN_DESC\n";
  if (!description.empty()) {
    std::istringstream d(description);
    std::string line;
    while (std::getline(d, line)) {
      line = TrimRight(line);
      // A description line that reads as the terminator would end the
      // description early; a leading blank keeps it text.
      if (line == "END_DESC") line = " " + line;
      out += line + "\n";
    }
  }
  out += "END_DESC\n\n";

  const Planet &planet = world.planet();
  out += "BEGIN_ENVIRONMENT\n";
  out += Format("  DATE MJD %.10f\n", world.mjd());
  out += "  PLANET " + planet.name + "\n";
  out += Format("  ROTATION %.15f\n", std::fmod(world.PlanetRotationAngle(), 2 * kPi));
  out += Format("  WARP %.17g\n", world.time_acceleration());
  for (const auto &b : planet.bases) {
    if (Words(b->name).size() != 1)
      throw HostError("base name '" + b->name + "' cannot be written: it must be one word");
    out += Format("  BASE %s %.9f %.9f %.3f\n", b->name.c_str(), b->lat * kDegPerRad, b->lon * kDegPerRad,
                  b->elevation);
  }
  out += "END_ENVIRONMENT\n\n";

  out += "BEGIN_SHIPS\n";
  // A snapshot of the vessels: a module's save must not be able to shift
  // the list under the loop.
  std::vector<Vessel *> vessels;
  for (const auto &v : world.vessels()) vessels.push_back(v.get());
  for (Vessel *v : vessels) {
    if (world.FindVessel(static_cast<OBJHANDLE>(v)) == nullptr || v->iface == nullptr) continue;
    if (v->name.empty() || v->name != Trim(v->name) || v->name.find_first_of("\n\r") != std::string::npos)
      throw HostError("vessel name '" + v->name + "' cannot be written to a scenario");
    ScenarioWriter writer;
    writer.world = &world;
    LiveWriters().push_back(&writer);
    World &w = const_cast<World &>(world);
    ++w.callback_depth;
    if (v->iface->Version() >= 1) {
      static_cast<VESSEL2 *>(v->iface)->clbkSaveState(static_cast<FILEHANDLE>(&writer));
    } else {
      WriteStandardLines(world, *v, static_cast<FILEHANDLE>(&writer));
    }
    --w.callback_depth;
    LiveWriters().erase(std::find(LiveWriters().begin(), LiveWriters().end(), &writer));
    if (!writer.refusal.empty())
      throw HostError("vessel '" + v->name + "' cannot be saved: " + writer.refusal);
    out += v->name + ":" + v->class_name + "\n";
    for (const std::string &l : writer.lines) {
      // A module line that reads as the block's end would cut the block
      // short on loading; it cannot be kept.
      const std::string t = Trim(l);
      if (t == "END" || t == "END_SHIPS") {
        w.Warn("vessel '" + v->name + "': scenario line '" + t + "' not written (it would end the block)");
        continue;
      }
      out += "  " + l + "\n";
    }
    out += "END\n";
  }
  out += "END_SHIPS\n";
  return out;
}

void SaveScenario(const World &world, const std::string &path, const std::string &description) {
  const std::string text = SaveScenarioText(world, description);
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) throw HostError(path + ": cannot be written: " + std::strerror(errno));
    f << text;
    f.flush();
    if (!f) {
      std::remove(tmp.c_str());
      throw HostError(path + ": write error");
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::remove(tmp.c_str());
    throw HostError(path + ": cannot be written: " + std::strerror(err));
  }
}

std::string ScenarioDescriptionFromText(const std::string &text, const std::string &file) {
  std::istringstream in(text);
  std::string raw;
  int line_no = 0, begin = 0;
  bool inside = false;
  std::string joined;
  bool first = true;
  for (LineRead r; (r = ReadLine(in, raw)) != LineRead::kEnd;) {
    ++line_no;
    if (r == LineRead::kTooLong) Fail(file, line_no, TooLongMessage());
    const std::string right = TrimRight(raw);
    if (inside) {
      if (right == "END_DESC") return joined;
      joined += (first ? "" : "\n") + right;
      first = false;
    } else if (Trim(raw) == "BEGIN_DESC") {
      inside = true;
      begin = line_no;
    }
  }
  if (inside) Fail(file, line_no, "BEGIN_DESC (line " + std::to_string(begin) + ") has no END_DESC");
  return "";
}

std::string ReadScenarioDescription(const std::string &path) {
  return ScenarioDescriptionFromText(ReadFile(path), path);
}

}  // namespace sim

// ---------------------------------------------------------------- host interface

using sim::World;

bool oapiReadScenario_nextline(FILEHANDLE scn, char *&line) {
  World *w = World::Current();
  sim::Vessel *v = w != nullptr ? w->FindVessel(static_cast<OBJHANDLE>(scn)) : nullptr;
  if (v == nullptr || v->scenario_cursor >= v->scenario_lines.size()) {
    line = nullptr;
    return false;
  }
  // The module gets the stored line itself: writable, and valid until the
  // block is read again.
  line = &v->scenario_lines[v->scenario_cursor++][0];
  return true;
}

void oapiWriteScenario_string(FILEHANDLE scn, const char *item, const char *string) {
  sim::ScenarioWriter *w = sim::CheckWriter(scn);
  if (w == nullptr) return;
  std::string line = sim::OneLine(item);
  const std::string value = sim::OneLine(string);
  if (!value.empty()) {
    line += ' ';
    line += value;
  }
  w->lines.push_back(std::move(line));
}

void VESSEL2::clbkSaveState(FILEHANDLE scn) {
  const sim::ScenarioWriter *writer = sim::CheckWriter(scn);
  if (writer == nullptr) return;
  const sim::Vessel *v = writer->world->FindVessel(vessel_handle_);
  if (v == nullptr) return;
  sim::WriteStandardLines(*writer->world, *v, scn);
}

void VESSEL2::clbkLoadStateEx(FILEHANDLE scn, void *status) {
  char *line = nullptr;
  while (oapiReadScenario_nextline(scn, line)) ParseScenarioLineEx(line, status);
}

void VESSEL::ParseScenarioLineEx(char *line, void *status) const {
  World *w = World::Current();
  if (w == nullptr || line == nullptr) return;
  std::string error;
  const sim::StandardLine s = sim::ReadStandardLine(line, &error);
  sim::Vessel *v = w->FindVessel(vessel_handle_);
  // A file's host lines were checked when it was read; a line that still
  // does not read came from elsewhere (a module's own text) and is left
  // out, which the user must hear of.
  if (!error.empty())
    w->Warn("vessel '" + (v != nullptr ? v->name : std::string("?")) + "': " + error + "; the line is ignored");
  if (s.kind == sim::StandardLine::kNone) return;  // not the host's line, or unreadable
  auto *vs = static_cast<VESSELSTATUS *>(status);
  const double d = sim::kRadPerDeg;
  switch (s.kind) {
    case sim::StandardLine::kStatus:
      if (vs != nullptr) {
        vs->status = s.landed ? VESSEL_STATUS_LANDED : VESSEL_STATUS_FLYING;
        vs->rbody = &w->planet();
      }
      break;
    case sim::StandardLine::kRpos:
      if (vs != nullptr) {
        vs->rpos = s.v;
        vs->flag[0] |= 2;
      }
      break;
    case sim::StandardLine::kRvel:
      if (vs != nullptr) vs->rvel = s.v;
      break;
    case sim::StandardLine::kArot:
      if (vs != nullptr) {
        vs->arot = s.v * d;
        vs->flag[0] |= 4;
      }
      break;
    case sim::StandardLine::kVrot:
      if (vs != nullptr) vs->vrot = s.v * d;
      break;
    case sim::StandardLine::kPrplevel:
      // The tanks exist once class set-up has run, so the levels go straight in.
      if (v != nullptr) {
        for (const auto &l : s.levels) {
          if (l.first >= static_cast<int>(v->propellants.size())) continue;
          sim::Propellant &p = *v->propellants[static_cast<size_t>(l.first)];
          p.mass = l.second * p.max_mass;
          if (l.first == 0 && vs != nullptr) vs->fuel = l.second;
        }
      }
      break;
    case sim::StandardLine::kPos:
    case sim::StandardLine::kHeading:
      // POS and HEADING arrive on separate lines; the place is kept in the
      // status's spare vectors (vdata[0] = lon, lat, heading in rad;
      // flag[0] bit 0 once POS was read) and the vessel is set down at it.
      // An RPOS or AROT of the block (flag[0] bits 1 and 2) is the exact
      // resting state and is kept, whichever line comes first.
      if (vs != nullptr) {
        if (s.kind == sim::StandardLine::kPos) {
          vs->vdata[0].x = s.lon * d;
          vs->vdata[0].y = s.lat * d;
          vs->flag[0] |= 1;
        } else {
          vs->vdata[0].z = s.heading * d;
        }
        if (v != nullptr && (vs->flag[0] & 1) != 0) {
          w->LandVessel(v, vs->vdata[0].y, vs->vdata[0].x, vs->vdata[0].z);
          if ((vs->flag[0] & 2) == 0) vs->rpos = v->pos - w->planet().pos;
          vs->rvel = v->vel;
          if ((vs->flag[0] & 4) == 0) vs->arot = sim::EulerFromRotation(v->rot);
          vs->vrot = {0, 0, 0};
          vs->status = VESSEL_STATUS_LANDED;
        }
      }
      break;
    case sim::StandardLine::kEntry: {
      // The file reader refuses such a line; from a module's own text it
      // is left out, and the user hears of it.
      const std::string problem = sim::EntryProblem(*w, s.entry);
      if (!problem.empty()) {
        w->Warn("vessel '" + (v != nullptr ? v->name : std::string("?")) + "': " + problem + "; the line is ignored");
      } else if (vs != nullptr) {
        sim::EntryToStatus(*w, s.entry, *vs);
      }
      break;
    }
    default:
      break;  // ATTACHED: made by the scenario reader once every vessel exists
  }
}
