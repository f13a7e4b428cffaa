// The planet's atmosphere: the Mars-GRAM 2005 reference profile, and the air
// the world's vessels fly through (the profile under the world's density
// factor, the co-rotating atmosphere and the wind).
//
// Source: C. G. Justus, A. Duvall, V. W. Keller, "Mars-GRAM 2005", NASA
// technical memorandum (2005), Table 1 (reference profile), and that
// document's exponential fit above 15 km (scale height 8.05 km).
//
// Between the rows, pressure is interpolated log-linearly (an exponential
// layer) and temperature linearly. Below the first row both keep the first
// layer's slopes (pressure on its scale height, temperature on its lapse
// rate); above the last row pressure falls with the 8.05 km scale height and
// temperature is held, with no cut-off. Density from the gas law with the
// CO2 gas constant, speed of sound from the CO2 ratio of specific heats.
//
// The force model asks for the air at every integrator stage, so each
// layer's logarithms and slopes are worked out once when the library loads:
// a call costs one exponential and one square root.
#include <array>
#include <cmath>
#include <iterator>

#include "sim/units.h"
#include "sim/world/world.h"

namespace sim {

namespace {

struct ProfileRow {
  double altitude_km;
  double temperature_k;
  double pressure_pa;
};

const ProfileRow kProfile[] = {
    {2.17, 209.4, 475.0}, {9.92, 192.1, 224.0}, {19.3, 172.5, 82.6},
    {30.0, 156.8, 23.7},  {40.1, 151.7, 6.78},  {57.5, 142.7, 0.714},
};
constexpr int kRows = static_cast<int>(std::size(kProfile));

constexpr double kGasConstant = 188.92;       // J/(kg K), CO2
constexpr double kHeatRatio = 1.29;           // CO2
constexpr double kUpperScaleHeightKm = 8.05;  // fit above 15 km
// The lowest ground on the planet is about 8 km below the datum; holding the
// extrapolation below 20 km under it keeps a vessel that has sunk into the
// ground (or a garbage altitude) from producing an overflowing pressure.
constexpr double kFloorKm = -20.0;

// The layer between rows i and i+1 in the form the interpolation uses.
struct Layer {
  double base_km, top_km, inv_depth_km;
  double base_t, delta_t;        // K
  double base_lnp, delta_lnp;    // ln Pa
};

std::array<Layer, kRows - 1> MakeLayers() {
  std::array<Layer, kRows - 1> layers{};
  for (int i = 0; i + 1 < kRows; ++i) {
    const ProfileRow &a = kProfile[i];
    const ProfileRow &b = kProfile[i + 1];
    layers[i] = {a.altitude_km,
                 b.altitude_km,
                 1.0 / (b.altitude_km - a.altitude_km),
                 a.temperature_k,
                 b.temperature_k - a.temperature_k,
                 std::log(a.pressure_pa),
                 std::log(b.pressure_pa) - std::log(a.pressure_pa)};
  }
  return layers;
}

const std::array<Layer, kRows - 1> kLayers = MakeLayers();
const double kTopLnP = std::log(kProfile[kRows - 1].pressure_pa);

AtmState FromTemperaturePressure(double t, double p) {
  AtmState s;
  s.temperature = t;
  s.pressure = p;
  s.density = p / (kGasConstant * t);
  s.speed_of_sound = std::sqrt(kHeatRatio * kGasConstant * t);
  return s;
}

// Temperature and log-pressure along a layer, also used beyond its ends for
// the extrapolation below the first row.
void InLayer(const Layer &l, double h_km, double &t, double &p) {
  const double f = (h_km - l.base_km) * l.inv_depth_km;
  t = l.base_t + f * l.delta_t;
  p = std::exp(l.base_lnp + f * l.delta_lnp);
}

void TemperaturePressure(double altitude, double &t, double &p) {
  const ProfileRow &top = kProfile[kRows - 1];
  // A broken state must not feed air loads into the physics: no air at all.
  if (std::isnan(altitude)) {
    t = top.temperature_k;
    p = 0.0;
    return;
  }
  const double h_km = std::fmax(altitude / 1000.0, kFloorKm);
  // Orbits lie above the profile: check that first.
  if (h_km > kLayers.back().top_km) {
    t = top.temperature_k;
    p = std::exp(kTopLnP - (h_km - top.altitude_km) / kUpperScaleHeightKm);
    return;
  }
  for (const Layer &l : kLayers) {
    if (h_km <= l.top_km) return InLayer(l, h_km, t, p);
  }
}

}  // namespace

AtmState Atmosphere(double altitude) {
  double t, p;
  TemperaturePressure(altitude, t, p);
  return FromTemperaturePressure(t, p);
}

// The same density as Atmosphere's, without the speed of sound (a square
// root) that only the Mach number needs.
double AtmosphereDensity(double altitude) {
  double t, p;
  TemperaturePressure(altitude, t, p);
  return p / (kGasConstant * t);
}

// The density factor scales pressure with density at the profile's
// temperature, so the gas law and the speed of sound still hold.
AtmState World::AtmosphereAt(double altitude) const {
  AtmState s = Atmosphere(altitude);
  const double k = environment_.density_scale;
  if (k != 1) {
    s.density *= k;
    s.pressure *= k;
  }
  return s;
}

VECTOR3 World::WindVelocity(const VECTOR3 &gpos) const {
  const Environment &e = environment_;
  if (e.wind_speed_mps == 0) return {0, 0, 0};
  const VECTOR3 r = gpos - planet_.pos;
  const double rr = length(r);
  if (!(rr > 0)) return {0, 0, 0};
  // East is the way the surface turns (the planet turns about global +y);
  // on the axis itself it is taken at longitude 0, as the horizon frame does.
  const double rxz = std::sqrt(r.x * r.x + r.z * r.z);
  VECTOR3 east;
  if (rxz > 0) {
    east = {-r.z / rxz, 0, r.x / rxz};
  } else {
    const double a = PlanetRotationAngle();
    east = {-std::sin(a), 0, std::cos(a)};
  }
  const VECTOR3 up = r / rr;
  const VECTOR3 north = crossp(east, up);
  // The same speed at every altitude; a profile would make these two numbers
  // functions of rr - planet_.radius.
  const double from = e.wind_from_deg * kRadPerDeg;
  const double speed = e.wind_speed_mps;
  // Blowing from the bearing means moving towards the opposite one.
  return east * (-speed * std::sin(from)) + north * (-speed * std::cos(from));
}

VECTOR3 World::AirVelocity(const VECTOR3 &gpos) const {
  if (environment_.wind_speed_mps == 0) return AtmosphereVelocity(gpos);
  return AtmosphereVelocity(gpos) + WindVelocity(gpos);
}

}  // namespace sim
