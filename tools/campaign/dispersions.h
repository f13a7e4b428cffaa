// Dispersion sets: which quantities of a flight vary across a campaign, and
// how. A set is read from a JSON file (or is the built-in `standard` set);
// each run draws its values from (seed, run) alone.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace campaign {

// Bad outside input to a campaign (a dispersion file, an argument, a folder
// to merge). The message is one line naming the file or argument.
class CampaignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The quantities a set may disperse. The order is the order of the keys in
// every file the campaign writes; each key's random stream is its position
// here, so the list may grow only at its end.
enum Param : int {
  kEntryFlightPath,    // deg, added to the entry flight-path angle (relative to the ground)
  kEntrySpeed,         // m/s, added to the entry speed relative to the ground
  kEntryHeading,       // deg, added to the entry heading
  kEntryDownrange,     // km, entry point moved along its ground track
  kEntryCrossrange,    // km, entry point moved to the right of its ground track
  kDensityScale,       // factor on the atmosphere's density
  kLiftScale,          // factor on the capsule's aerodynamic lift
  kDragScale,          // factor on the capsule's aerodynamic drag
  kBallast,            // kg, entered through the crew's ballast box
  kRoll,               // deg, the capsule turned about its own axis at the start
  kWindSpeed,          // m/s, horizontal wind
  kWindFrom,           // deg, bearing the wind blows from, clockwise from north
  kEngineThrustScale,  // factor on the landing engines' thrust
  kDensityWaveSigma,     // standard deviation of the density waves' d(h) (density times exp(d))
  kDensityWaveScale,     // km, their correlation length in altitude
  kWindAloft,            // m/s, the wind aloft
  kWindAloftFrom,        // deg, the bearing it blows from
  kWindAloftHeight,      // km, where it is reached (held above, blended with the surface wind below)
  kWindTurbulence,       // m/s, standard deviation of the turbulence, east and north each
  kNavPositionSigma,     // m, initial navigation position error per axis
  kNavVelocitySigma,     // m/s, initial navigation velocity error per axis
  kNavAccelBias,         // micro-g, accelerometer bias per axis
  kRadarAltitude,        // m, the radar altimeter's height
  kRadarAltitudeSigma,   // its relative error
  kNavFixAltitude,       // m, height of the terrain-relative fix (0: none)
  kNavFixSigma,          // m, its horizontal error per axis
  kVelocimeterAltitude,  // m, the velocimeter's height (0: none)
  kVelocimeterSigma,     // m/s, its velocity error per axis
  kParamCount
};

const char *ParamName(int p);
// The value a quantity has when it is not dispersed (0 for offsets, 1 for factors).
double NeutralValue(int p);

struct Distribution {
  enum Kind { kNone, kNormal, kUniform };
  Kind kind = kNone;
  double mean = 0, sigma = 0;
  double clip_sigma = 0;  // normal: draws beyond mean +- clip_sigma * sigma are drawn again; 0 = no clip
  double low = 0, high = 0;
  // The values a draw can take.
  double SupportLow() const;
  double SupportHigh() const;
};

struct DispersionSet {
  std::string name;
  std::array<Distribution, kParamCount> dist{};
  bool Disperses(int p) const { return dist[p].kind != Distribution::kNone; }
};

// The drawn values of one run (the neutral value where a key is not dispersed).
struct Draw {
  std::array<double, kParamCount> value{};
  std::array<bool, kParamCount> dispersed{};
  // The seed of the world's own random profiles and errors (the density
  // waves, the turbulence, the navigation errors).
  uint64_t world_seed = 1;
};

// The documented built-in sets.
DispersionSet StandardSet();
// The standard set and the air and the navigation an entry really meets:
// density waves, winds aloft and turbulence, navigation errors.
DispersionSet RealisticSet();
// A built-in set by name ("standard", "realistic"), or a file's.
DispersionSet NamedOrFileSet(const std::string &name_or_path);

// Fixes keys for every run: each setting is KEY=VALUE for a key of the
// table, which then takes VALUE in every run (a normal of sigma 0).
// Throws CampaignError naming the setting and the key: unknown keys, a key
// given twice, values that are not finite numbers or lie outside the key's
// range.
void ApplySettings(DispersionSet &set, const std::vector<std::string> &settings);

// Reads a set from JSON; `source` names the file in messages. Checks every
// key, distribution and range that does not depend on the scenario; throws
// CampaignError naming the source and the key.
DispersionSet ParseDispersions(const nlohmann::json &j, const std::string &source);
DispersionSet ReadDispersionsFile(const std::string &path);

// The checks that need the scenario's entry state: a flight-path offset
// that keeps the entry descending, a speed offset that keeps it moving.
void CheckAgainstEntry(const DispersionSet &set, const std::string &source, double entry_flight_path_deg,
                       double entry_speed_mps);

// The set as written into campaign.json (read back by ParseDispersions).
nlohmann::ordered_json DispersionsJson(const DispersionSet &set);

// Run `run`'s values: a function of (seed, run) and the set alone.
Draw DrawRun(const DispersionSet &set, uint64_t seed, uint64_t run);
// The drawn values of the dispersed keys, in key order.
nlohmann::ordered_json DrawJson(const DispersionSet &set, const Draw &d);

}  // namespace campaign
