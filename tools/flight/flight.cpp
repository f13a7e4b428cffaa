#include "tools/flight/flight.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/files/scenario.h"
#include "sim/text.h"
#include "sim/units.h"
#include "tools/flight/output_file.h"
#include "tools/flight/text.h"

namespace flight {
namespace {

using sim::kDegPerRad;
using sim::ParseNumber;
using sim::Trim;
constexpr double kEntryInterface = 125000.0;  // m
constexpr double kStandardGravity = 9.80665;  // m/s^2: decelerations are quoted in Earth g

double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

VECTOR3 Column(const MATRIX3 &m, int i) {
  return i == 0   ? VECTOR3{m.m11, m.m21, m.m31}
         : i == 1 ? VECTOR3{m.m12, m.m22, m.m32}
                  : VECTOR3{m.m13, m.m23, m.m33};
}

// Bank angle flown: the roll, about the airspeed, of the direction the
// capsule's +z axis leans off the airflow (the side its lift goes to),
// measured from the upward normal of the airspeed, positive to the right of
// the flight direction. 0 when the axis lies along the airflow.
double BankFlown(const MATRIX3 &rot, const VECTOR3 &air, const VECTOR3 &up, double airspeed) {
  if (!(airspeed > 1e-3)) return 0;
  const VECTOR3 va = air / airspeed;
  const VECTOR3 z = Column(rot, 2);
  const VECTOR3 lean = z - va * dotp(z, va);
  const VECTOR3 n0 = up - va * dotp(up, va);
  const VECTOR3 right = crossp(up, va);
  if (length(lean) > 1e-6 && length(n0) > 1e-9 && length(right) > 1e-9)
    return std::atan2(dotp(lean, unit(right)), dotp(lean, unit(n0))) * kDegPerRad;
  return 0;
}

// Attitude: the rotation of vessel-frame vectors into the horizon frame (x
// east, y up, z north), as a unit quaternion (w, x, y, z) with w >= 0.
void AttitudeInHorizon(const MATRIX3 &hz, const MATRIX3 &rot, double out[4]) {
  const VECTOR3 c0 = mul(hz, Column(rot, 0)), c1 = mul(hz, Column(rot, 1)), c2 = mul(hz, Column(rot, 2));
  MATRIX3 m;
  m.m11 = c0.x, m.m21 = c0.y, m.m31 = c0.z;
  m.m12 = c1.x, m.m22 = c1.y, m.m32 = c1.z;
  m.m13 = c2.x, m.m23 = c2.y, m.m33 = c2.z;
  double q[4];
  const double tr = m.m11 + m.m22 + m.m33;
  if (tr > 0) {
    const double r = std::sqrt(1 + tr) * 2;
    q[0] = r / 4, q[1] = (m.m32 - m.m23) / r, q[2] = (m.m13 - m.m31) / r, q[3] = (m.m21 - m.m12) / r;
  } else if (m.m11 > m.m22 && m.m11 > m.m33) {
    const double r = std::sqrt(1 + m.m11 - m.m22 - m.m33) * 2;
    q[0] = (m.m32 - m.m23) / r, q[1] = r / 4, q[2] = (m.m12 + m.m21) / r, q[3] = (m.m13 + m.m31) / r;
  } else if (m.m22 > m.m33) {
    const double r = std::sqrt(1 + m.m22 - m.m11 - m.m33) * 2;
    q[0] = (m.m13 - m.m31) / r, q[1] = (m.m12 + m.m21) / r, q[2] = r / 4, q[3] = (m.m23 + m.m32) / r;
  } else {
    const double r = std::sqrt(1 + m.m33 - m.m11 - m.m22) * 2;
    q[0] = (m.m21 - m.m12) / r, q[1] = (m.m13 + m.m31) / r, q[2] = (m.m23 + m.m32) / r, q[3] = r / 4;
  }
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const double sign = q[0] < 0 ? -1 : 1;
  for (int i = 0; i < 4; ++i) out[i] = sign * q[i] / n;
}

// Initial bearing of the great circle from point 1 to point 2 (rad,
// clockwise from north).
double Bearing(double lat1, double lon1, double lat2, double lon2) {
  const double dlon = lon2 - lon1;
  return std::atan2(std::sin(dlon) * std::cos(lat2),
                    std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dlon));
}

// A point's place in the ground-track frame of the great circle leaving
// (lat0, lon0) on `heading`: the distance along it and off it (positive to
// the right), m over the mean surface.
void TrackFrame(double lat0, double lon0, double heading, double lat, double lon, double &along, double &off) {
  const double R = sim::PlanetConstants::kRadius;
  const double d = SurfaceDistance(lat0, lon0, lat, lon) / R;
  const double b = Bearing(lat0, lon0, lat, lon);
  const double xt = std::asin(std::clamp(std::sin(d) * std::sin(b - heading), -1.0, 1.0));
  const double at = std::atan2(std::sin(d) * std::cos(b - heading), std::cos(d));
  along = at * R;
  off = xt * R;
}

// Range to go over the surface and cross range: the target's distance off
// the great circle of the present ground track, positive to the right.
void FillTargetGeometry(Sample &s, const Target &t) {
  if (t.name.empty()) {
    s.range = s.cross_range = 0;
    return;
  }
  const double lat1 = s.latitude / kDegPerRad, lon1 = s.longitude / kDegPerRad;
  const double lat2 = t.latitude_deg / kDegPerRad, lon2 = t.longitude_deg / kDegPerRad;
  s.range = SurfaceDistance(lat1, lon1, lat2, lon2);
  const double dlon = lon2 - lon1;
  const double bearing =
      std::atan2(std::sin(dlon) * std::cos(lat2),
                 std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dlon));
  const double ang = s.range / sim::PlanetConstants::kRadius;
  s.cross_range = sim::PlanetConstants::kRadius *
                  std::asin(std::clamp(std::sin(ang) * std::sin(bearing - s.track_heading), -1.0, 1.0));
}


// The capsule blocks of a scenario: from a "NAME:ostrel1_capsule" line to
// its END. `visit` sees every line with whether it lies inside one, and
// whether it is that block's END.
void ForEachLine(const std::string &text,
                 const std::function<void(const std::string &line, bool in_capsule, bool block_end)> &visit) {
  std::istringstream in(text);
  std::string line;
  bool in_capsule = false;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (!in_capsule) {
      const size_t colon = t.find(':');
      in_capsule = colon != std::string::npos && Trim(t.substr(colon + 1)) == "ostrel1_capsule";
      visit(line, false, false);
      continue;
    }
    const bool end = t == "END";
    visit(line, true, end);
    if (end) in_capsule = false;
  }
}

// Events are kept up to a bound, so a flight of any length keeps a bounded list.
void AddEvent(FlightResult &r, double time, const std::string &text) {
  if (r.events.size() < kMaxKeptEvents)
    r.events.push_back({time, text});
  else
    ++r.events_dropped;
}

// The vessel's navigation error now, split at its true position into
// horizontal and vertical (m); false, leaving both as they are, when its
// queries read the truth.
bool NavigationErrorNow(const sim::World &w, const sim::Vessel &v, double &horizontal, double &vertical) {
  const sim::NavigationError *n = w.Navigation(v);
  if (n == nullptr) return false;
  const VECTOR3 up = unit(v.pos_G - w.planet().pos);
  vertical = dotp(n->pos, up);
  horizontal = length(n->pos - up * vertical);
  return true;
}

std::string FirstWord(const std::string &line) {
  std::istringstream words(line);
  std::string w;
  words >> w;
  return w;
}

}  // namespace

std::string ReadScenarioFile(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw FlightError("scenario '" + path + "': is a directory, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FlightError("scenario '" + path + "': cannot open: " + std::strerror(errno));
  // Read in pieces up to a cap: a device such as /dev/zero never ends, and
  // reading it whole took all the memory there was.
  constexpr size_t kMaxScenarioBytes = 64u << 20;
  std::string text;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxScenarioBytes)
      throw FlightError("scenario '" + path + "': larger than " + std::to_string(kMaxScenarioBytes >> 20) + " MB");
  }
  if (in.bad()) throw FlightError("scenario '" + path + "': cannot read: " + std::strerror(errno));
  return text;
}

std::string SetGuidanceInScenario(const std::string &text, const std::string &mode) {
  if (mode != "precision" && mode != "classic")
    throw FlightError("guidance '" + mode + "': expected precision or classic");
  std::string out;
  ForEachLine(text, [&](const std::string &line, bool in_capsule, bool block_end) {
    if (in_capsule && FirstWord(line) == "GUID") return;  // replaced by the chosen mode
    if (block_end && mode == "precision") out += "  GUID 1\n";
    out += line + "\n";
  });
  return out;
}

std::string HoldBankInScenario(const std::string &text, double bank_cos) {
  if (!(bank_cos >= -1.0 && bank_cos <= 1.0))
    throw FlightError("held bank cosine " + std::to_string(bank_cos) + ": expected -1 to 1");
  char hold[64];
  std::snprintf(hold, sizeof hold, "  HOLD %.6f\n", bank_cos);
  std::string out;
  ForEachLine(text, [&](const std::string &line, bool in_capsule, bool block_end) {
    if (in_capsule && FirstWord(line) == "HOLD") return;  // replaced by the one asked for
    if (block_end) out += hold;
    out += line + "\n";
  });
  return out;
}

std::string GuidanceInScenario(const std::string &text) {
  bool precision = false;
  ForEachLine(text, [&](const std::string &line, bool in_capsule, bool) {
    if (!in_capsule || FirstWord(line) != "GUID") return;
    std::istringstream words(line);
    std::string key;
    int value = 0;
    precision = (words >> key >> value) && value == 1;
  });
  return precision ? "precision" : "classic";
}

int ExitStatusOf(const std::string &outcome) {
  if (outcome == "landed") return kExitLanded;
  if (outcome == "hard_landing") return kExitHardLanding;
  if (outcome == "crashed") return kExitCrashed;
  if (outcome == "timeout") return kExitTimeout;
  return kExitError;
}

namespace {
}  // namespace

unsigned KeyCodeOf(char letter) {
  // The host's codes of the letter keys.
  static const struct {
    char c;
    KEYCODE code;
  } kKeys[] = {{'Q', KEYCODE_Q}, {'W', KEYCODE_W}, {'E', KEYCODE_E}, {'R', KEYCODE_R}, {'T', KEYCODE_T},
               {'Y', KEYCODE_Y}, {'U', KEYCODE_U}, {'I', KEYCODE_I}, {'O', KEYCODE_O}, {'P', KEYCODE_P},
               {'A', KEYCODE_A}, {'S', KEYCODE_S}, {'D', KEYCODE_D}, {'F', KEYCODE_F}, {'G', KEYCODE_G},
               {'H', KEYCODE_H}, {'J', KEYCODE_J}, {'K', KEYCODE_K}, {'L', KEYCODE_L}, {'Z', KEYCODE_Z},
               {'X', KEYCODE_X}, {'C', KEYCODE_C}, {'V', KEYCODE_V}, {'B', KEYCODE_B}, {'N', KEYCODE_N},
               {'M', KEYCODE_M}};
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const auto &k : kKeys)
    if (k.c == up) return k.code;
  return 0;
}

Action ParseAction(const std::string &text, const std::string &source) {
  auto fail = [&](const std::string &why) -> FlightError {
    return FlightError(source + ": bad action '" + text + "': " + why);
  };
  Action a;
  a.source = source;
  const size_t c1 = text.find(':');
  if (c1 == std::string::npos) throw fail("expected TIME:WHAT[:VALUE]");
  if (!ParseNumber(Trim(text.substr(0, c1)), &a.time) || a.time < 0)
    throw fail("time '" + text.substr(0, c1) + "' is not a number of seconds >= 0");
  const size_t c2 = text.find(':', c1 + 1);
  const std::string what =
      Trim(text.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1));
  const bool has_value = c2 != std::string::npos;
  // The typed text keeps its spaces; every other value is trimmed.
  const std::string raw = has_value ? text.substr(c2 + 1) : "";
  const std::string value = Trim(raw);
  if (what == "key") {
    a.kind = Action::kKey;
    if (value.size() != 1 || KeyCodeOf(value[0]) == 0) throw fail("key wants one letter A-Z");
    a.letter = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))));
    a.key = KeyCodeOf(value[0]);
  } else if (what == "type") {
    a.kind = Action::kType;
    if (!has_value) throw fail("type wants the text to enter");
    a.text = raw;
  } else if (what == "warp") {
    a.kind = Action::kWarp;
    if (!ParseNumber(value, &a.warp) || a.warp <= 0) throw fail("warp wants a factor > 0");
  } else if (what == "save") {
    a.kind = Action::kSave;
    if (value.empty()) throw fail("save wants a file name");
    a.text = value;
  } else if (what == "hud") {
    a.kind = Action::kHud;
    if (has_value && !value.empty()) throw fail("hud takes no value");
  } else {
    throw fail("unknown action '" + what + "' (key, type, warp, save, hud)");
  }
  return a;
}

std::string Describe(const Action &a) {
  switch (a.kind) {
    case Action::kKey:
      return "key " + a.letter;
    case Action::kType:
      return "type " + a.text;
    case Action::kWarp: {
      char text[48];
      std::snprintf(text, sizeof text, "warp %g", a.warp);
      return text;
    }
    case Action::kSave:
      return "save " + a.text;
    case Action::kHud:
      return "hud";
  }
  return "";
}

std::vector<Action> ReadScript(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw FlightError("script '" + path + "': is a directory, not a file");
  std::ifstream in(path);
  if (!in) throw FlightError("script '" + path + "': cannot open");
  std::vector<Action> out;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    // Leading blanks are layout, but the rest of a typed text is kept as written.
    out.push_back(ParseAction(line.substr(line.find_first_not_of(" \t")), path + ":" + std::to_string(n)));
  }
  return out;
}

std::string OutcomeOf(const Touchdown &td) {
  if (!td.happened) return "timeout";
  const double speed = std::hypot(td.vertical_speed, td.horizontal_speed);
  if (speed <= kLandedSpeed && td.tilt_deg <= kLandedTilt) return "landed";
  if (speed <= kHardLandingSpeed) return "hard_landing";
  return "crashed";
}

double SurfaceDistance(double lat1, double lon1, double lat2, double lon2) {
  const double s1 = std::sin((lat2 - lat1) / 2), s2 = std::sin((lon2 - lon1) / 2);
  const double a = s1 * s1 + std::cos(lat1) * std::cos(lat2) * s2 * s2;
  return 2 * sim::PlanetConstants::kRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

Flight::Flight(const FlightOptions &options) : options_(options), trajectory_(options.sample_interval) {
  sim::WorldOptions wo;
  wo.data_dir = options_.data_dir.empty() ? sim::DefaultDataDir() : options_.data_dir;
  wo.physics = true;
  wo.parsed_meshes = options_.parsed_meshes;
  world_ = std::make_unique<sim::World>(wo);
  result_.scenario = options_.scenario;
  const std::string text = ReadScenarioFile(options_.scenario);
  result_.guidance = options_.guidance.empty() ? GuidanceInScenario(text) : options_.guidance;
  std::string flown = options_.guidance.empty() ? text : SetGuidanceInScenario(text, options_.guidance);
  if (!std::isnan(options_.hold_bank_cos)) flown = HoldBankInScenario(flown, options_.hold_bank_cos);
  sim::LoadScenarioText(*world_, flown, options_.scenario);
  DeliverMessages();
  if (!options_.vessel.empty()) {
    rec_ = world_->FindVessel(options_.vessel);
    if (rec_ == nullptr) throw FlightError("vessel '" + options_.vessel + "' is not in " + options_.scenario);
    // Any vessel may be flown; only a capsule tells its own state.
    ConnectTelemetry(rec_);
  } else {
    // The capsule is the vessel whose module answers the capsule's
    // telemetry, whatever its class is called: a class file can name any
    // module, or none.
    for (const auto &v : world_->vessels()) {
      if (ConnectTelemetry(v.get())) {
        rec_ = v.get();
        break;
      }
    }
    if (rec_ == nullptr) throw FlightError(NoCapsuleMessage());
  }
  if (!options_.target.empty() && world_->FindBase(options_.target) == nullptr)
    throw FlightError("--target: no base '" + options_.target + "' in " +
                      options_.scenario + BaseHint(options_.target));

  pending_ = options_.actions;
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Action &a, const Action &b) { return a.time < b.time; });
  for (const auto &v : world_->vessels()) known_vessels_.push_back(v->name);
  snap_ = SnapshotOf(*rec_);
  // Only a contact made in this flight is its touchdown.
  contact_at_start_ = snap_.contact.happened;
  start_contact_time_ = snap_.contact.time;
  if (const Ostrel1Telemetry *t = ReadTelemetry()) seen_ = *t;
  initial_propellant_ = snap_.propellant;
  full_samples_ = options_.keep_every_sample || options_.keep_trajectory || options_.observer != nullptr;
  FindTarget();
}

Flight::~Flight() = default;

// Looks the telemetry entry up in the library the host loaded for the
// vessel and asks it once; true when the vessel is a capsule of that module.
// Keeps the entry for the rest of the flight.
bool Flight::ConnectTelemetry(sim::Vessel *v) {
  telemetry_ = nullptr;
  if (v->module == nullptr || v->module->dl == nullptr) return false;
  auto entry = reinterpret_cast<Ostrel1TelemetryFunc>(dlsym(v->module->dl, OSTREL1_TELEMETRY_SYMBOL));
  if (entry == nullptr) return false;
  Ostrel1Telemetry t{};
  t.version = OSTREL1_TELEMETRY_VERSION;
  t.size = sizeof t;
  if (entry(static_cast<OBJHANDLE>(v), &t) != OSTREL1_TELEMETRY_OK) return false;
  telemetry_ = entry;
  return true;
}

// The capsule's state now, or null when the flown vessel gives none.
const Ostrel1Telemetry *Flight::ReadTelemetry() {
  have_telemetry_ = false;
  if (telemetry_ == nullptr) return nullptr;
  telemetry_now_ = Ostrel1Telemetry{};
  telemetry_now_.version = OSTREL1_TELEMETRY_VERSION;
  telemetry_now_.size = sizeof telemetry_now_;
  if (telemetry_(static_cast<OBJHANDLE>(rec_), &telemetry_now_) != OSTREL1_TELEMETRY_OK) return nullptr;
  have_telemetry_ = true;
  ReportRefusals(telemetry_now_);
  return &telemetry_now_;
}

// Warns of what the capsule refused since the last reading: a target entry
// the crew typed, or a value of its scenario lines.
void Flight::ReportRefusals(const Ostrel1Telemetry &t) {
  if (t.size < OSTREL1_TELEMETRY_V2_SIZE || t.refusal_count == refusals_reported_) return;
  const uint32_t fresh = t.refusal_count - refusals_reported_;
  if (fresh > OSTREL1_TELEMETRY_REFUSALS)
    Warn("the capsule refused " + std::to_string(fresh - OSTREL1_TELEMETRY_REFUSALS) +
         " more things than its telemetry keeps");
  for (uint32_t n = t.refusal_count - std::min<uint32_t>(fresh, OSTREL1_TELEMETRY_REFUSALS); n != t.refusal_count;
       ++n) {
    const Ostrel1Refusal &r = t.refusals[n % OSTREL1_TELEMETRY_REFUSALS];
    const std::string text(r.text, strnlen(r.text, sizeof r.text));
    if (r.kind == OSTREL1_REFUSAL_TARGET_ENTRY) {
      result_.refused_targets.push_back({world_->sim_time(), text});
      Warn("the capsule refused the landing target '" + text + "'" +
           (typed_source_.empty() ? std::string() : " (" + typed_source_ + ")") + BaseHint(text));
    } else {
      Warn("vessel '" + rec_->name + "': the capsule refused value " + std::to_string(r.field) +
           " of its scenario line: " + text);
    }
  }
  refusals_reported_ = t.refusal_count;
}

// " (did you mean Meridian?)" for a name close to a base of the world,
// else the bases there are (a few of them).
std::string Flight::BaseHint(const std::string &name) const {
  std::vector<std::string> names;
  for (const auto &b : world_->planet().bases) names.push_back(b->name);
  const std::string near = NearestName(name, names);
  if (!near.empty()) return " (did you mean " + near + "?)";
  if (names.empty()) return " (the scenario's world holds no base)";
  std::string list;
  for (size_t i = 0; i < names.size() && i < 5; ++i) list += (i ? ", " : "") + names[i];
  return " (its bases: " + list + (names.size() > 5 ? ", ..." : "") + ")";
}

// Why no vessel of the scenario can be flown as the capsule, naming the
// vessels that call themselves capsules and the module each one has.
std::string Flight::NoCapsuleMessage() const {
  std::string why = options_.scenario + ": no capsule to fly: no vessel's module gives the capsule's telemetry";
  for (const auto &v : world_->vessels()) {
    if (v->class_name != "ostrel1_capsule") continue;
    why += "; vessel '" + v->name + "' of class " + v->class_name + " has " +
           (v->module == nullptr ? std::string("no module (check its class file)")
                                 : "module '" + v->module->name + "', which is not the capsule's");
  }
  return why + " (use --vessel to fly another vessel)";
}

// The landing target is the capsule's own; failing that, the last name the
// crew typed into the target box.
void Flight::FindTarget() {
  std::string name;
  if (const Ostrel1Telemetry *t = ReadTelemetry()) name = t->target_name;
  if (name.empty() || name == "NULL") name = answered_target_;
  if (name.empty() || name == "NULL") {
    result_.target = Target{};
    return;
  }
  result_.target.name = name;
  if (const sim::Base *b = world_->FindBase(name)) {
    result_.target.latitude_deg = b->lat * kDegPerRad;
    result_.target.longitude_deg = b->lon * kDegPerRad;
  } else if (const sim::Vessel *v = world_->FindVessel(name)) {
    double lat, lon, alt;
    world_->GlobalToEquatorial(SnapshotOf(*v).pos_G, lat, lon, alt);
    result_.target.latitude_deg = lat * kDegPerRad;
    result_.target.longitude_deg = lon * kDegPerRad;
  } else {
    result_.target = Target{};
  }
}

void Flight::Perform(const Action &a) {
  auto note = [&](const std::string &text) { AddEvent(result_, world_->sim_time(), text); };
  switch (a.kind) {
    case Action::kKey: {
      const int used = world_->DeliverBufferedKey(rec_, a.key);
      if (used < 0) {
        note("key " + a.letter + ": the vessel takes no keys");
        return;
      }
      note("crew: key " + a.letter + (used ? "" : " (not consumed)"));
      return;
    }
    case Action::kType: {
      const sim::InputBox *box = world_->PendingInputBox();
      if (box == nullptr) {
        note("crew: typed '" + a.text + "' but no input box is open");
        return;
      }
      const std::string title = box->title;
      const bool target_box = title.find("Target") != std::string::npos;
      // --target types its base into the target box in place of the script's.
      const bool replaced = target_box && !options_.target.empty();
      const std::string typed = replaced ? options_.target : a.text;
      typed_source_ = replaced ? a.source + ", replaced by --target" : a.source;
      if (replaced) typed_target_ = true;
      const bool ok = world_->AnswerInputBox(typed);
      note("crew: '" + typed + "' into \"" + title + "\"" + (replaced ? " (--target)" : "") +
           (ok ? " accepted" : " rejected"));
      if (ok && target_box) {
        std::istringstream words(typed);
        words >> answered_target_;
      }
      FindTarget();
      return;
    }
    case Action::kWarp: {
      world_->set_time_acceleration(a.warp);
      char text[64];
      std::snprintf(text, sizeof text, "crew: time acceleration %gx", a.warp);
      note(text);
      return;
    }
    case Action::kSave:
      WriteFileAtomically(a.text, sim::SaveScenarioText(*world_, "Saved in flight by ostrel1-sim"));
      note("saved " + a.text);
      return;
    case Action::kHud: {
      if (!options_.hud_out) return;
      char head[64];
      std::snprintf(head, sizeof head, "HUD at t=%.2f s (%dx%d)", world_->sim_time(), options_.hud_width,
                    options_.hud_height);
      options_.hud_out(head);
      for (const sim::HudText &t : world_->DrawHud(rec_, options_.hud_width, options_.hud_height)) {
        char line[64];
        std::snprintf(line, sizeof line, "  %5d %5d 0x%06X ", t.x, t.y, static_cast<unsigned>(t.colour));
        options_.hud_out(line + t.text);
      }
      return;
    }
  }
}

void Flight::RunDueActions() {
  while (next_action_ < pending_.size() && pending_[next_action_].time <= world_->sim_time() + 1e-9) {
    const Action &a = pending_[next_action_++];
    result_.crew_actions.push_back({world_->sim_time(), Describe(a), a.source});
    Perform(a);
    DeliverMessages();
  }
}

// The host's messages go out as they come (and the world's list is emptied,
// so a long flight that warns every step keeps no growing list); the summary
// keeps the first warnings and counts them all.
void Flight::DeliverMessages() {
  std::vector<sim::HostMessage> &messages = world_->messages();
  for (const sim::HostMessage &m : messages) {
    if (m.level == sim::HostMessage::kWarning) {
      ++result_.warning_count;
      if (result_.warnings.size() < kMaxKeptMessages) result_.warnings.push_back({m.sim_time, m.text});
    }
    if (options_.on_message) options_.on_message(m);
  }
  messages.clear();
}

void Flight::Warn(const std::string &text) { world_->Warn(text); }

// The air the vessel flies through: what every sample holds, since the
// summary's peaks and the entry-interface event come from it.
Flight::AirState Flight::MeasureAir(Sample &s) const {
  const sim::World &w = *world_;
  const VesselSnapshot &v = snap_;
  AirState a;
  a.up = unit(v.pos_G - w.planet().pos);
  s.altitude = length(v.pos_G - w.planet().pos) - w.planet().radius;
  a.air = v.vel_G - w.AirVelocity(v.pos_G);
  s.airspeed = length(a.air);
  s.vertical_speed = dotp(a.air, a.up);
  a.atm = w.AtmosphereAt(s.altitude);
  s.mach = a.atm.speed_of_sound > 0 ? s.airspeed / a.atm.speed_of_sound : 0;
  s.dyn_pressure = 0.5 * a.atm.density * s.airspeed * s.airspeed;
  // What the physics felt at the end of the step (thrust and air loads).
  if (!v.landed) s.decel_g = length(v.sensed_accel_G) / kStandardGravity;
  return a;
}

// Where the vessel is and how it flies over the ground: position, track,
// flight-path angle, the bank flown and the attitude.
void Flight::MeasureTrack(Sample &s, const AirState &a) const {
  const sim::World &w = *world_;
  const VesselSnapshot &v = snap_;
  double lat, lon, alt;
  w.GlobalToEquatorial(v.pos_G, lat, lon, alt);
  s.latitude = lat * kDegPerRad;
  s.longitude = lon * kDegPerRad;
  s.bank_deg = BankFlown(v.rot_VG, a.air, a.up, s.airspeed);
  const MATRIX3 hz = w.HorizonFrame(v.pos_G);  // rows east, up, north
  // The track's heading is that of the velocity over the ground; nearly at
  // rest (touchdown) that direction is noise, so the last one held stays,
  // and the cross range does not jump on the last row.
  const VECTOR3 gh = mul(hz, a.air);
  const double horizontal = std::hypot(gh.x, gh.z);
  s.track_heading = horizontal > 1.0 || !have_last_ ? std::atan2(gh.x, gh.z) : last_.track_heading;
  s.flight_path_deg = s.airspeed > 0.1 ? std::atan2(gh.y, horizontal) * kDegPerRad : std::nan("");  // none at rest
  AttitudeInHorizon(hz, v.rot_VG, s.q);
}

// Mass, propellant, engines, heating and the guidance's bank command.
void Flight::MeasureVehicle(Sample &s, const AirState &a) const {
  s.mass = snap_.mass;
  s.propellant = snap_.propellant;
  s.heat_rate = HeatRate(a.atm.density, s.airspeed);
  s.heat_load = have_last_ ? last_.heat_load + 0.5 * (last_.heat_rate + s.heat_rate) * (s.time - last_.time) : 0;
  // The bank the guidance commands exists only while it steers the entry;
  // the powered landing flies along the airflow, where the bank flown is
  // no roll at all, so neither is drawn there.
  s.bank_command_deg = s.phase == FlightPhase::kGuidedEntry ? telemetry_now_.bank_command_deg : std::nan("");
  if (s.phase == FlightPhase::kTerminalDescent || s.phase == FlightPhase::kLandingBurn ||
      s.phase == FlightPhase::kLanded)
    s.bank_deg = std::nan("");
  s.navigated = NavigationErrorNow(*world_, *rec_, s.nav_error_horizontal, s.nav_error_vertical);
  if (have_telemetry_)
    for (int i = 0; i < 4; ++i) s.engine[i] = telemetry_now_.landing_engine_level[i];
}

// The step's sample: the air figures always; the rest only when an output
// keeps samples (the trajectory's files, every sample, a recorder), and on
// the first sample, whose place starts the ground-track frame.
void Flight::Record() {
  Sample s{};
  s.time = world_->sim_time();
  const AirState air = MeasureAir(s);
  s.phase = PhaseNow();
  if (full_samples_ || !have_last_) {
    MeasureTrack(s, air);
    MeasureVehicle(s, air);
    FillTargetGeometry(s, result_.target);
  }
  if (!result_.navigated) result_.navigated = world_->Navigation(*rec_) != nullptr;
  if (!have_last_) {
    double alt;
    world_->GlobalToEquatorial(snap_.pos_G, start_lat_, start_lon_, alt);
    start_heading_ = s.track_heading;
  }
  Keep(s);
}

void Flight::Keep(const Sample &s) {
  last_ = s;
  have_last_ = true;
  if (options_.keep_every_sample) result_.samples.push_back(s);
  if (options_.keep_trajectory) trajectory_.Add(s);
  if (s.decel_g > result_.peak_decel_g) {
    result_.peak_decel_g = s.decel_g;
    result_.peak_decel_time = s.time;
  }
  result_.peak_dyn_pressure = std::max(result_.peak_dyn_pressure, s.dyn_pressure);
  if (options_.observer) options_.observer(*this);
}

void Flight::DetectEvents() {
  const double t = world_->sim_time();
  auto note = [&](const std::string &text) { AddEvent(result_, t, text); };
  if (have_telemetry_) {
    const Ostrel1Telemetry &now = telemetry_now_;
    if (seen_.nosecone_jettisoned == 0 && now.nosecone_jettisoned == 1) note("nose cone jettisoned");
    if (seen_.trunk_jettisoned == 0 && now.trunk_jettisoned == 1) note("trunk jettisoned");
    if (seen_.heatshield_charred == 0 && now.heatshield_charred == 1) note("heat shield charred");
    if (seen_.landing_burn_active == 0 && now.landing_burn_active == 1) note("landing burn start");
    if (seen_.edl_state != now.edl_state) {
      // The guided law and its schedule fallback trade places every step
      // while no target is found; only the changes of mode are news.
      const bool was_on = seen_.edl_state > OSTREL1_EDL_OFF, on = now.edl_state > OSTREL1_EDL_OFF;
      if (!was_on && on) note("automatic EDL on");
      if (was_on && !on) note("automatic EDL off");
      if (seen_.edl_state != OSTREL1_EDL_POWERED_LANDING && now.edl_state == OSTREL1_EDL_POWERED_LANDING) {
        note("powered landing phase (below 2,500 m)");
        double vertical;
        NavigationErrorNow(*world_, *rec_, result_.navigation_error_at_handover, vertical);
      }
    }
    if (now.bank_reversal_count > seen_.bank_reversal_count)
      note("bank reversal " + std::to_string(now.bank_reversal_count));
    seen_ = now;
  }
  // Entry interface: the conventional top of the sensible atmosphere.
  if (have_last_) {
    const double alt = length(snap_.pos_G - world_->planet().pos) - world_->planet().radius;
    if (last_.altitude > kEntryInterface && alt <= kEntryInterface) note("entry interface (125 km)");
  }
  for (const auto &v : world_->vessels()) {
    if (std::find(known_vessels_.begin(), known_vessels_.end(), v->name) == known_vessels_.end()) {
      known_vessels_.push_back(v->name);
      note("vessel appeared: " + v->name + " (" + v->class_name + ")");
    }
  }
  const VesselSnapshot::Contact &c = snap_.contact;
  if (c.happened && !result_.touchdown.happened && !(contact_at_start_ && c.time == start_contact_time_)) {
    Touchdown &td = result_.touchdown;
    td.happened = true;
    td.time = c.time;
    td.latitude_deg = c.lat * kDegPerRad;
    td.longitude_deg = c.lon * kDegPerRad;
    td.vertical_speed = c.vertical_speed;
    td.horizontal_speed = c.horizontal_speed;
    td.tilt_deg = c.tilt * kDegPerRad;
    double vertical;
    NavigationErrorNow(*world_, *rec_, result_.navigation_error_at_touchdown, vertical);
    char text[128];
    std::snprintf(text, sizeof text, "touchdown at %.2f m/s down, %.2f m/s across, tilt %.1f deg",
                  td.vertical_speed, td.horizontal_speed, td.tilt_deg);
    AddEvent(result_, td.time, text);
  }
}

// A scenario saved on the ground: the vessel has landed already, so the
// flight ends at once with its touchdown where it stands, at rest.
void Flight::LandedAtStart() {
  Touchdown &td = result_.touchdown;
  td.happened = true;
  td.time = world_->sim_time();
  double lat = 0, lon = 0, alt = 0;
  world_->GlobalToEquatorial(snap_.pos_G, lat, lon, alt);
  td.latitude_deg = lat * kDegPerRad;
  td.longitude_deg = lon * kDegPerRad;
  const VECTOR3 up = unit(snap_.pos_G - world_->planet().pos);
  const VECTOR3 z = mul(snap_.rot_VG, VECTOR3{0, 0, 1});
  td.tilt_deg = std::acos(std::clamp(dotp(unit(z), up), -1.0, 1.0)) * kDegPerRad;
  AddEvent(result_, td.time, "landed at the start: the scenario was saved on the ground");
}

FlightPhase Flight::PhaseNow() const {
  if (snap_.landed) return FlightPhase::kLanded;
  if (!have_telemetry_) return FlightPhase::kFlight;
  const Ostrel1Telemetry &t = telemetry_now_;
  if (t.edl_state == OSTREL1_EDL_POWERED_LANDING)
    return t.landing_burn_active == 1 ? FlightPhase::kLandingBurn : FlightPhase::kTerminalDescent;
  if (t.edl_state > OSTREL1_EDL_OFF) return FlightPhase::kGuidedEntry;
  return snap_.attached ? FlightPhase::kAttached : FlightPhase::kFreeFlight;
}

std::string Flight::Phase() const { return PhaseName(PhaseNow()); }

double Flight::RangeNow() const {
  if (full_samples_ || result_.target.name.empty()) return last_.range;
  double lat, lon, alt;
  world_->GlobalToEquatorial(snap_.pos_G, lat, lon, alt);
  return SurfaceDistance(lat, lon, result_.target.latitude_deg / kDegPerRad, result_.target.longitude_deg / kDegPerRad);
}

std::vector<sim::HudText> Flight::DrawHud(int width, int height) { return world_->DrawHud(rec_, width, height); }

const char *PhaseName(FlightPhase p) {
  switch (p) {
    case FlightPhase::kFreeFlight: return "free flight";
    case FlightPhase::kAttached: return "attached";
    case FlightPhase::kGuidedEntry: return "guided entry";
    case FlightPhase::kTerminalDescent: return "terminal descent";
    case FlightPhase::kLandingBurn: return "landing burn";
    case FlightPhase::kLanded: return "landed";
    case FlightPhase::kFlight: return "flight";
  }
  return "flight";
}

double HeatRate(double density, double airspeed) {
  if (!(density > 0) || !(airspeed > 0)) return 0;
  return kSuttonGravesK * std::sqrt(density / kNoseRadius) * airspeed * airspeed * airspeed;
}

void Flight::StepOnce() {
  // The last step is cut to end on the time limit, whatever the time
  // acceleration, so no flight runs past it.
  const double step = world_->frame_dt() * world_->time_acceleration();
  const double left = options_.until - world_->sim_time();
  if (std::isfinite(step) && step < left)
    world_->Step();
  else
    world_->StepBy(std::max(0.0, left));
  DeliverMessages();
  snap_ = SnapshotOf(*rec_);
  ReadTelemetry();
  DetectEvents();
  Record();
  if (options_.progress) {
    const double t = world_->sim_time();
    const double every = options_.progress_in_place ? 2.0 : 60.0;
    if (t - last_progress_ >= every || Finished()) {
      last_progress_ = t;
      const Sample &s = last_;
      char line[200];
      char range[48] = "";
      if (!result_.target.name.empty()) std::snprintf(range, sizeof range, "  range=%8.1f km", RangeNow() / 1000);
      std::snprintf(line, sizeof line, "t=%7.1f s  alt=%8.2f km  v=%7.1f m/s%s  %s", t, s.altitude / 1000,
                    s.airspeed, range, Phase().c_str());
      options_.progress(line);
    }
  }
}

bool Flight::Finished() const {
  return result_.touchdown.happened || world_->sim_time() >= options_.until - 1e-9;
}

void Flight::Finish() {
  if (!options_.target.empty() && !typed_target_) {
    Warn("--target " + options_.target + ": no crew action typed into the landing-target box, so it was never named");
    DeliverMessages();
  }
  FindTarget();
  // The target may have been named during the flight: the whole record
  // measures against the one that was flown to.
  for (Sample &smp : result_.samples) FillTargetGeometry(smp, result_.target);
  // The trajectory's files measure against it as well, and against the
  // ground-track frame it fixes: the great circle from the start towards
  // the target (without one, along the starting heading).
  const Target target = result_.target;
  double heading = start_heading_;
  if (!target.name.empty()) heading = Bearing(start_lat_, start_lon_, target.latitude_deg / kDegPerRad, target.longitude_deg / kDegPerRad);
  const double lat0 = start_lat_, lon0 = start_lon_;
  trajectory_.SetFinisher([target, lat0, lon0, heading](Sample &smp) {
    FillTargetGeometry(smp, target);
    TrackFrame(lat0, lon0, heading, smp.latitude / kDegPerRad, smp.longitude / kDegPerRad, smp.downrange, smp.offtrack);
  });
  double off = 0;
  if (!target.name.empty())
    TrackFrame(lat0, lon0, heading, target.latitude_deg / kDegPerRad, target.longitude_deg / kDegPerRad, result_.target_downrange,
               off);
  if (result_.touchdown.happened)
    TrackFrame(lat0, lon0, heading, result_.touchdown.latitude_deg / kDegPerRad, result_.touchdown.longitude_deg / kDegPerRad,
               result_.touchdown_downrange, result_.touchdown_offtrack);
  for (Sample &smp : result_.samples)
    TrackFrame(lat0, lon0, heading, smp.latitude / kDegPerRad, smp.longitude / kDegPerRad, smp.downrange, smp.offtrack);
  // Found at different points of a step (a touchdown inside it, a mode
  // change at its end): listed in time order, each kind as it came.
  std::stable_sort(result_.events.begin(), result_.events.end(),
                   [](const Event &a, const Event &b) { return a.time < b.time; });
  result_.sim_time = world_->sim_time();
  result_.steps = world_->steps();
  result_.wall_time = WallSeconds() - wall_start_;
  result_.outcome = OutcomeOf(result_.touchdown);
  const double left = snap_.propellant;
  result_.propellant_left = left;
  result_.propellant_used = initial_propellant_ - left;
  if (result_.touchdown.happened && !result_.target.name.empty()) {
    result_.target.miss_distance = SurfaceDistance(
        result_.touchdown.latitude_deg / kDegPerRad, result_.touchdown.longitude_deg / kDegPerRad,
        result_.target.latitude_deg / kDegPerRad, result_.target.longitude_deg / kDegPerRad);
  }
}

const FlightResult &Flight::Run() {
  wall_start_ = WallSeconds();
  // What was set up between the loading and now (a campaign's dispersed
  // entry state) is what the first sample shows.
  snap_ = SnapshotOf(*rec_);
  if (!have_last_) Record();
  if (snap_.landed && !result_.touchdown.happened) LandedAtStart();
  while (!Finished()) {
    RunDueActions();
    StepOnce();
  }
  RunDueActions();
  Finish();
  return result_;
}

}  // namespace flight
