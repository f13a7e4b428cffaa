/*
 * Reads, checks, writes and samples sets of distributions over a flight's dispersed quantities.
 * JSON is parsed key by key, and each distribution is compared with its row in one table of names,
 * neutral values and limits, so a bad set is refused before a value is drawn from it. Limits that
 * depend on the scenario's entry state are a separate check, made once that state is known.
 * Drawing keeps no state: the parameter's index picks the random stream, and the same index ties
 * together the table row, the distribution and the drawn value. Failures are thrown as
 * CampaignError, at the first problem found.
 */
#include "tools/campaign/dispersions.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "tools/campaign/checked_read.h"
#include "tools/campaign/counter_rng.h"

namespace campaign {
namespace {

using nlohmann::json;

// What a key's values must stay within. Where the flight needs a limit it
// is the valid range (`range` says it in words); every key also has a
// bound past which a value means nothing physically (a wind of 1e200 m/s,
// an offset of a thousand turns): the flight would only overflow, after
// every run had flown.
struct KeyInfo {
  const char *name;
  // Taken by DrawRun when the set leaves this quantity out, so an absent key leaves the flight as
  // the scenario has it.
  double neutral;
  double low;         // the lowest valid value (-inf: none)
  bool low_open;      // the low limit itself is invalid
  double high;        // the highest valid value (+inf: none)
  // Empty for keys without a valid-range limit; their infinite limits cannot fail, so CheckRange
  // does not get to print it.
  const char *range;  // the range in words, for messages
  double bound;       // |value| at most this, for every key
  const char *bound_text;
};

// Serves both as "no limit" in the table and as the reach of an unclipped normal; comparing -inf
// >= -inf holds, so an unlimited key accepts an unlimited draw at the range test.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kBallastMax = 6000;  // kg, the most the crew's ballast box takes

// Rows follow the order of the Param enum, because a row's index is also the index into the set's
// distributions and the random stream. Row 10, wind_speed_mps, is kWindSpeed; swapping two rows
// would put one key's distribution on another quantity.
const KeyInfo kKeys[kParamCount] = {
    {"entry_flight_path_deg", 0, -kInf, false, kInf, "", 90, "90 deg"},
    {"entry_speed_mps", 0, -kInf, false, kInf, "", 20000, "20000 m/s"},
    {"entry_heading_deg", 0, -kInf, false, kInf, "", 360, "360 deg"},
    {"entry_downrange_km", 0, -kInf, false, kInf, "", 20000, "20000 km"},
    {"entry_crossrange_km", 0, -kInf, false, kInf, "", 20000, "20000 km"},
    {"density_scale", 1, 0, true, kInf, "> 0", 100, "100"},
    {"lift_scale", 1, 0, true, kInf, "> 0", 100, "100"},
    {"drag_scale", 1, 0, true, kInf, "> 0", 100, "100"},
    {"ballast_kg", 0, 0, false, kBallastMax, "0 to 6000 kg", kBallastMax, "6000 kg"},
    {"roll_deg", 0, -kInf, false, kInf, "", 360, "360 deg"},
    {"wind_speed_mps", 0, 0, false, kInf, ">= 0 m/s", 1000, "1000 m/s"},
    {"wind_from_deg", 0, -kInf, false, kInf, "", 360, "360 deg"},
    {"engine_thrust_scale", 1, 0, true, kInf, "> 0", 100, "100"},
};
// The farthest a standard normal value from two 53-bit words reaches:
// sqrt(-2 ln 2^-53) = 8.57.
constexpr double kNormalReach = 8.6;

// Below this a clipped normal would be drawn again too often to be worth it.
constexpr double kMinClipSigma = 1.0;
// Attempts at a clipped normal draw; with clip_sigma >= 1 each lands inside
// with probability >= 0.68, so running out is beyond any campaign's size.
constexpr int kMaxDraws = 200;

// An empty key leaves out the key part, for errors about the whole source. Otherwise a message
// reads like "set.json: key 'roll_deg': sigma must not be negative". Being noreturn, it lets
// callers carry on below a failed check without a return of their own.
[[noreturn]] void Fail(const std::string &source, const std::string &key, const std::string &why) {
  throw CampaignError(source + ": " + (key.empty() ? "" : "key '" + key + "': ") + why);
}

double Number(const json &obj, const char *field, const std::string &source, const std::string &key,
              const std::string &where) {
  const auto it = obj.find(field);
  if (it == obj.end()) Fail(source, key, where + " needs \"" + field + "\"");
  if (!it->is_number()) Fail(source, key, where + " \"" + field + "\" must be a number");
  const double v = it->get<double>();
  if (!std::isfinite(v)) Fail(source, key, where + " \"" + field + "\" must be finite");
  return v;
}

// Rejects unknown fields instead of skipping them: a misspelt "clipsigma" would otherwise leave a
// normal silently unclipped.
void OnlyFields(const json &obj, std::initializer_list<const char *> allowed, const std::string &source,
                const std::string &key, const std::string &where) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool ok = false;
    for (const char *a : allowed) ok = ok || it.key() == a;
    if (!ok) {
      std::string hint;
      if (it.key() == "clip_sigma") hint = " (clip_sigma goes inside the \"normal\" object)";
      Fail(source, key, where + " has an unknown field \"" + it.key() + "\"" + hint);
    }
  }
}

Distribution ParseDistribution(const json &j, const std::string &source, const std::string &key) {
  if (!j.is_object() || j.size() != 1 || (!j.contains("normal") && !j.contains("uniform"))) {
    // Run first for its more exact message: a clip_sigma placed beside "normal" gets the hint
    // about where it belongs. An empty object, or one with both kinds, passes this and gets the
    // general message below.
    if (j.is_object()) OnlyFields(j, {"normal", "uniform"}, source, key, "the distribution");
    Fail(source, key,
         "expected one distribution, {\"normal\": {\"mean\": M, \"sigma\": S}} or "
         "{\"uniform\": {\"low\": L, \"high\": H}}");
  }
  Distribution d;
  if (j.contains("normal")) {
    const json &n = j["normal"];
    if (!n.is_object()) Fail(source, key, "\"normal\" must be an object with mean and sigma");
    OnlyFields(n, {"mean", "sigma", "clip_sigma"}, source, key, "\"normal\"");
    d.kind = Distribution::kNormal;
    d.mean = Number(n, "mean", source, key, "\"normal\"");
    d.sigma = Number(n, "sigma", source, key, "\"normal\"");
    if (d.sigma < 0) Fail(source, key, "sigma must not be negative");
    // Leaving the field out keeps 0, which means no clip. Writing 0 is refused, since it lies
    // below the minimum of 1.
    if (n.contains("clip_sigma")) {
      d.clip_sigma = Number(n, "clip_sigma", source, key, "\"normal\"");
      if (d.clip_sigma < kMinClipSigma) Fail(source, key, "clip_sigma must be at least 1");
    }
  } else {
    const json &u = j["uniform"];
    if (!u.is_object()) Fail(source, key, "\"uniform\" must be an object with low and high");
    OnlyFields(u, {"low", "high"}, source, key, "\"uniform\"");
    d.kind = Distribution::kUniform;
    d.low = Number(u, "low", source, key, "\"uniform\"");
    d.high = Number(u, "high", source, key, "\"uniform\"");
    if (d.high < d.low) Fail(source, key, "uniform high must not be below low");
  }
  return d;
}

// For messages only: the stream's default of six significant digits turns 12345.678 into 12345.7.
std::string Fmt(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

// Tests the valid range first, then the wider physical bound. The support has to be the whole set
// of possible draws, as drawn values are not tested again later.
void CheckRange(const Distribution &d, const KeyInfo &k, const std::string &source) {
  const double lo = d.SupportLow(), hi = d.SupportHigh();
  // An open limit refuses the limit itself: a density_scale uniform from 0 fails, while a
  // wind_speed_mps uniform from 0 passes. The negated comparisons also count a NaN as bad.
  const bool low_bad = k.low_open ? !(lo > k.low) : !(lo >= k.low);
  const bool high_bad = !(hi <= k.high);
  if (!low_bad && !high_bad) {
    // An unclipped normal's draws are bounded by the generator's reach.
    const bool unclipped = d.kind == Distribution::kNormal && d.clip_sigma == 0;
    // The theoretical support of an unclipped normal is infinite and would fail every bound, so
    // the generator's real reach stands in. An entry speed sigma of 15 about 0 gives +-129 m/s,
    // well within 20000.
    const double reach_lo = unclipped ? d.mean - kNormalReach * d.sigma : lo;
    const double reach_hi = unclipped ? d.mean + kNormalReach * d.sigma : hi;
    if (!(reach_lo >= -k.bound && reach_hi <= k.bound))
      Fail(source, k.name,
           "draws reach " + Fmt(reach_lo >= -k.bound ? reach_hi : reach_lo) + ", beyond the limit of " +
               (k.low == 0 ? "" : "+-") + k.bound_text + " for this key");
    return;
  }
  // A sigma of 0 is left out here, because such a normal only gives its mean and a clip would not
  // help; it gets the message below.
  if (d.kind == Distribution::kNormal && d.clip_sigma == 0 && d.sigma > 0)
    Fail(source, k.name,
         std::string("valid values are ") + k.range +
             ", and a normal without clip_sigma reaches any value: give a clip_sigma that keeps it inside");
  // When both ends are outside, only the low one is reported: ballast uniform from -5 to 7000 says
  // -5.
  Fail(source, k.name,
       std::string("draws reach ") + Fmt(low_bad ? lo : hi) + ", outside the valid range " + k.range);
}

double DrawOne(const Distribution &d, uint64_t seed, uint64_t run, uint32_t stream) {
  switch (d.kind) {
    case Distribution::kNone:
      return 0;
    case Distribution::kUniform:
      // Uses counter 0 alone. Equal low and high give that value in every run.
      return d.low + (d.high - d.low) * UnitInterval(CounterWord(seed, run, stream, 0));
    case Distribution::kNormal:
      break;
  }
  // Each attempt takes its own pair of counters: 0 and 1, then 2 and 3, and so on. Redraws stay
  // within this parameter's stream, so clipping one key does not shift another key's values.
  for (uint32_t k = 0; k < kMaxDraws; ++k) {
    const double z =
        StandardNormal(CounterWord(seed, run, stream, 2 * k), CounterWord(seed, run, stream, 2 * k + 1));
    if (d.clip_sigma == 0 || std::fabs(z) <= d.clip_sigma) return d.mean + d.sigma * z;
  }
  // Reached only when every attempt fell outside the clip; the mean lies inside it, so the result
  // still keeps to the checked support.
  return d.mean;
}

}  // namespace

// The index is not checked here, nor in NeutralValue; callers pass a Param value below
// kParamCount.
const char *ParamName(int p) { return kKeys[p].name; }
double NeutralValue(int p) { return kKeys[p].neutral; }

double Distribution::SupportLow() const {
  if (kind == kUniform) return low;
  // Sigma 0 is tested first, so a fixed value without a clip has its mean as support and not
  // infinity. That lets a constant be used on keys with a limited range.
  if (kind == kNormal) return sigma == 0 ? mean : clip_sigma > 0 ? mean - clip_sigma * sigma : -kInf;
  return 0;
}
double Distribution::SupportHigh() const {
  if (kind == kUniform) return high;
  if (kind == kNormal) return sigma == 0 ? mean : clip_sigma > 0 ? mean + clip_sigma * sigma : kInf;
  return 0;
}

// Built directly, without CheckRange, so edited widths must be held against kKeys by hand. The
// clip of 3 keeps density_scale, for one, within 0.85 to 1.15.
DispersionSet StandardSet() {
  // Why each width: docs/campaigns.md, "The standard set".
  auto normal = [](double mean, double sigma) {
    Distribution d;
    d.kind = Distribution::kNormal;
    d.mean = mean;
    d.sigma = sigma;
    d.clip_sigma = 3;
    return d;
  };
  auto uniform = [](double low, double high) {
    Distribution d;
    d.kind = Distribution::kUniform;
    d.low = low;
    d.high = high;
    return d;
  };
  DispersionSet s;
  s.name = "standard";
  s.dist[kEntryFlightPath] = normal(0, 0.2);
  s.dist[kEntrySpeed] = normal(0, 15);
  s.dist[kEntryHeading] = normal(0, 0.1);
  s.dist[kEntryDownrange] = normal(0, 2);
  s.dist[kEntryCrossrange] = normal(0, 1);
  s.dist[kDensityScale] = normal(1, 0.05);
  s.dist[kLiftScale] = normal(1, 0.03);
  s.dist[kDragScale] = normal(1, 0.03);
  s.dist[kBallast] = uniform(0, 200);
  s.dist[kRoll] = uniform(-180, 180);
  s.dist[kWindSpeed] = uniform(0, 20);
  s.dist[kWindFrom] = uniform(0, 360);
  s.dist[kEngineThrustScale] = normal(1, 0.01);
  return s;
}

DispersionSet ParseDispersions(const json &j, const std::string &source) {
  if (!j.is_object()) Fail(source, "", "expected a JSON object of keys and distributions");
  DispersionSet set;
  bool named = false;
  // The name may stand anywhere among the keys, so its absence is known only after the loop.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string &key = it.key();
    if (key == "name") {
      if (!it->is_string() || it->get<std::string>().empty() || it->get<std::string>().size() > 256)
        Fail(source, key, "must be a non-empty string of at most 256 bytes");
      set.name = it->get<std::string>();
      named = true;
      continue;
    }
    int p = 0;
    while (p < kParamCount && key != kKeys[p].name) ++p;
    if (p == kParamCount) Fail(source, key, "unknown key (see docs/campaigns.md for the keys)");
    set.dist[p] = ParseDistribution(*it, source, key);
    CheckRange(set.dist[p], kKeys[p], source);
  }
  if (!named) Fail(source, "name", "missing: every set names itself");
  return set;
}

// The path doubles as the source, so messages name the file.
DispersionSet ReadDispersionsFile(const std::string &path) {
  return ParseDispersions(ReadJson(path, kMaxSmallFile, "the dispersion file"), path);
}

void CheckAgainstEntry(const DispersionSet &set, const std::string &source, double fpa_deg, double speed) {
  if (set.Disperses(kEntryFlightPath)) {
    // Descending means a negative angle, so only the upper end matters. With an entry at -6.5 deg
    // and the standard set's offsets of up to 0.6, the top is -5.9 and passes; exactly 0 is
    // refused.
    const double top = fpa_deg + set.dist[kEntryFlightPath].SupportHigh();
    if (std::isinf(top))
      Fail(
          source, ParamName(kEntryFlightPath),
          "offsets must keep the entry descending, and a normal without clip_sigma reaches any value: give a "
          "clip_sigma that keeps it inside");
    if (!(top < 0))
      Fail(source, ParamName(kEntryFlightPath),
           "with the scenario's entry at " + Fmt(fpa_deg) + " deg, offsets up to " +
               Fmt(set.dist[kEntryFlightPath].SupportHigh()) +
               " deg would not keep the entry descending (give a clip_sigma or uniform bounds that do)");
  }
  if (set.Disperses(kEntrySpeed)) {
    // Only the lower end can stop the entry: 7500 m/s with offsets down to -45 leaves 7455.
    const double bottom = speed + set.dist[kEntrySpeed].SupportLow();
    if (std::isinf(bottom))
      Fail(source, ParamName(kEntrySpeed),
           "offsets must leave the entry a speed, and a normal without clip_sigma reaches any value: give a "
           "clip_sigma that keeps it inside");
    if (!(bottom > 0))
      Fail(source, ParamName(kEntrySpeed),
           "with the scenario's entry speed of " + Fmt(speed) + " m/s, offsets down to " +
               Fmt(set.dist[kEntrySpeed].SupportLow()) + " m/s would leave no speed");
  }
}

nlohmann::ordered_json DispersionsJson(const DispersionSet &set) {
  nlohmann::ordered_json j;
  j["name"] = set.name;
  for (int p = 0; p < kParamCount; ++p) {
    const Distribution &d = set.dist[p];
    if (d.kind == Distribution::kNormal) {
      nlohmann::ordered_json n;
      n["mean"] = d.mean;
      n["sigma"] = d.sigma;
      // Written only when there is a clip, because ParseDistribution would refuse a clip_sigma of
      // 0 on reading the set back.
      if (d.clip_sigma > 0) n["clip_sigma"] = d.clip_sigma;
      j[kKeys[p].name] = {{"normal", n}};
    } else if (d.kind == Distribution::kUniform) {
      nlohmann::ordered_json u;
      u["low"] = d.low;
      u["high"] = d.high;
      j[kKeys[p].name] = {{"uniform", u}};
    }
  }
  return j;
}

Draw DrawRun(const DispersionSet &set, uint64_t seed, uint64_t run) {
  Draw d;
  for (int p = 0; p < kParamCount; ++p) {
    d.dispersed[p] = set.Disperses(p);
    d.value[p] =
        d.dispersed[p] ? DrawOne(set.dist[p], seed, run, static_cast<uint32_t>(p)) : kKeys[p].neutral;
  }
  // The crew types the ballast into a box that keeps tenths of a kilogram
  // (the scenario file writes one decimal): the drawn value is the one entered.
  if (d.dispersed[kBallast]) d.value[kBallast] = std::round(d.value[kBallast] * 10) / 10;
  // Rounding turns 137.46 kg into 137.5. It cannot leave the valid 0 to 6000 kg, as both limits
  // are whole tenths themselves.
  return d;
}

nlohmann::ordered_json DrawJson(const DispersionSet &set, const Draw &d) {
  // Made an object at once, so a set that disperses nothing gives {} and not null. The set must be
  // the one the values were drawn from, since it decides which are written.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (int p = 0; p < kParamCount; ++p)
    if (set.Disperses(p)) j[kKeys[p].name] = d.value[p];
  return j;
}

}  // namespace campaign
