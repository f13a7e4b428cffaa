// The host's own lines of a vessel block: the codec and its checks.
#include "sim/files/scenario_lines.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/text.h"
#include "sim/units.h"

namespace sim {
namespace scenario {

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

// PRPLEVEL <tank>:<fraction> ...: the levels into s; "" or why not.
std::string ReadLevels(const std::vector<std::string> &w, StandardLine &s) {
  if (w.size() < 2) return "malformed PRPLEVEL line: expected 'PRPLEVEL <tank>:<fraction> ...'";
  for (size_t i = 1; i < w.size(); ++i) {
    const size_t colon = w[i].find(':');
    int idx = 0;
    double frac = 0;
    if (colon == std::string::npos || !ReadInt(w[i].substr(0, colon), &idx) ||
        !ParseNumber(w[i].substr(colon + 1), &frac))
      return "malformed PRPLEVEL entry '" + w[i] + "': expected <tank>:<fraction>";
    if (idx < 0) return "malformed PRPLEVEL entry '" + w[i] + "': negative tank index";
    if (frac < 0 || frac > 1) return "PRPLEVEL entry '" + w[i] + "': the fraction must be within 0..1";
    s.levels.emplace_back(idx, frac);
  }
  return "";
}

// ATTACHED <child point>:<parent point>,<parent name>: the name is the rest
// of the line, so it may hold blanks. "" or why not.
std::string ReadAttached(const std::string &text, const std::string &key_word, StandardLine &s) {
  const std::string rest = Trim(Trim(text).substr(key_word.size()));
  const size_t colon = rest.find(':');
  const size_t comma = rest.find(',');
  if (colon == std::string::npos || comma == std::string::npos || comma < colon ||
      !ReadInt(Trim(rest.substr(0, colon)), &s.child_point) ||
      !ReadInt(Trim(rest.substr(colon + 1, comma - colon - 1)), &s.parent_point) ||
      Trim(rest.substr(comma + 1)).empty())
    return "malformed ATTACHED line: expected 'ATTACHED <child point>:<parent point>,<parent name>'";
  if (s.child_point < 0 || s.parent_point < 0) return "malformed ATTACHED line: negative point index";
  s.parent = Trim(rest.substr(comma + 1));
  return "";
}

// ENTRY <altitude m> <latitude deg> <longitude deg> <speed m/s> <heading
// deg> <flight-path angle deg>: "" or why not.
std::string ReadEntry(const std::vector<std::string> &w, StandardLine &s) {
  double *n = s.entry;
  if (!ExactNumbers(w, 1, 6, n))
    return "malformed ENTRY line: expected 'ENTRY <altitude m> <latitude deg> <longitude deg> <speed m/s> "
           "<heading deg> <flight-path angle deg>'";
  if (n[1] < -90 || n[1] > 90) return "ENTRY latitude must be within -90..90 deg";
  if (n[3] < 0) return "ENTRY speed must not be negative";
  if (n[3] > kMaxSpeed) return Format("ENTRY speed is %.6g m/s; at most %.0f m/s is accepted", n[3], kMaxSpeed);
  if (n[5] < -90 || n[5] > 90) return "ENTRY flight-path angle must be within -90..90 deg";
  return "";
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
  // A line read by a helper: its reason, or the line of that kind.
  auto finish = [&](const std::string &why, StandardLine::Kind kind) {
    if (!why.empty()) return fail(why);
    s.kind = kind;
    return s;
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
  if (key == "PRPLEVEL") return finish(ReadLevels(w, s), StandardLine::kPrplevel);
  if (key == "ATTACHED") return finish(ReadAttached(text, w[0], s), StandardLine::kAttached);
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
  if (key == "ENTRY") return finish(ReadEntry(w, s), StandardLine::kEntry);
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
  const VECTOR3 y_global = mul(v.rot_VG, VECTOR3{0, 1, 0});
  const VECTOR3 y_hor = mul(world.HorizonFrame(v.pos_G), y_global);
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
  if (!Finite(v.pos_G)) return "its position is not finite";
  if (!Finite(v.vel_G)) return "its velocity is not finite";
  if (!Finite(v.rot_VG)) return "its attitude is not finite";
  if (!Finite(v.omega_V)) return "its angular velocity is not finite";
  if (!(length(v.vel_G) <= kMaxSpeed))
    return Format("it moves at %.6g m/s (at most %.0f m/s is accepted)", length(v.vel_G), kMaxSpeed);
  if (!(length(v.omega_V) / kRadPerDeg <= kMaxTurnRate))
    return Format("it turns at %.6g deg/s (at most %.0f deg/s is accepted)", length(v.omega_V) / kRadPerDeg,
                  kMaxTurnRate);
  if (v.landed) {
    double lat, lon, alt;
    world.GlobalToEquatorial(v.pos_G, lat, lon, alt);
    if (!std::isfinite(v.landed_lat) || !std::isfinite(v.landed_lon) || !std::isfinite(lat) ||
        !std::isfinite(lon))
      return "its landing place is not finite";
    if (!std::isfinite(LandedHeading(world, v))) return "its heading is not finite";
  }
  if (v.parent_point == nullptr) {
    const double depth = world.planet().radius - length(v.pos_G - world.planet().pos);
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
    const VECTOR3 rpos = v.pos_G - planet.pos;
    const VECTOR3 a = EulerFromRotation(v.rot_VG) * kDegPerRad;
    oapiWriteScenario_string(scn, "RPOS", Fixed(rpos, 6).c_str());
    oapiWriteScenario_string(scn, "AROT", Fixed(a, 10).c_str());
  } else {
    const VECTOR3 rpos = v.pos_G - planet.pos;
    const VECTOR3 a = EulerFromRotation(v.rot_VG) * kDegPerRad;
    const VECTOR3 w = v.omega_V * kDegPerRad;
    oapiWriteScenario_string(scn, "STATUS", ("Flying " + planet.name).c_str());
    oapiWriteScenario_string(scn, "RPOS", Fixed(rpos, 6).c_str());
    oapiWriteScenario_string(scn, "RVEL", Fixed(v.vel_G, 6).c_str());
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

}  // namespace scenario
}  // namespace sim
