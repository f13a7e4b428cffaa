// The planet's atmosphere: the Mars-GRAM 2005 reference profile.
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
#include <cmath>
#include <iterator>

#include "sim/world.h"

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

AtmState FromTemperaturePressure(double t, double p) {
  AtmState s;
  s.temperature = t;
  s.pressure = p;
  s.density = p / (kGasConstant * t);
  s.speed_of_sound = std::sqrt(kHeatRatio * kGasConstant * t);
  return s;
}

// Temperature and log-pressure along the layer between rows i and i+1,
// also used beyond its ends for the extrapolation below the first row.
AtmState InLayer(int i, double h_km) {
  const ProfileRow &a = kProfile[i];
  const ProfileRow &b = kProfile[i + 1];
  const double f = (h_km - a.altitude_km) / (b.altitude_km - a.altitude_km);
  const double t = a.temperature_k + f * (b.temperature_k - a.temperature_k);
  const double p =
      std::exp(std::log(a.pressure_pa) + f * (std::log(b.pressure_pa) - std::log(a.pressure_pa)));
  return FromTemperaturePressure(t, p);
}

}  // namespace

AtmState Atmosphere(double altitude) {
  // A broken state must not feed air loads into the physics: no air at all.
  if (std::isnan(altitude)) return FromTemperaturePressure(kProfile[kRows - 1].temperature_k, 0.0);
  const double h_km = std::fmax(altitude / 1000.0, kFloorKm);
  if (h_km < kProfile[0].altitude_km) return InLayer(0, h_km);
  for (int i = 0; i + 1 < kRows; ++i) {
    if (h_km <= kProfile[i + 1].altitude_km) return InLayer(i, h_km);
  }
  const ProfileRow &top = kProfile[kRows - 1];
  const double p = top.pressure_pa * std::exp(-(h_km - top.altitude_km) / kUpperScaleHeightKm);
  return FromTemperaturePressure(top.temperature_k, p);
}

}  // namespace sim
