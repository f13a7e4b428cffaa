#include "tools/campaign/flight_glue.h"

#include <cmath>
#include <cstdio>

#include "sim/files/scenario.h"
#include "sim/units.h"
#include "sim/world/world.h"
#include "tools/campaign/campaign.h"
#include "tools/flight/output_file.h"
#include "tools/flight/plots.h"

namespace campaign {

void SetGuidance(flight::FlightOptions &o, const std::string &g) { o.guidance = g; }

void ApplyHostDispersions(sim::World &w, const sim::Vessel &v, const Draw &d) {
  sim::Environment &e = w.environment();
  const auto take = [&d](int p, double &field) {
    if (d.dispersed[p]) field = d.value[p];
  };
  take(kDensityScale, e.density_scale);
  take(kLiftScale, e.lift_scale);
  take(kDragScale, e.drag_scale);
  take(kWindSpeed, e.wind_speed_mps);
  take(kWindFrom, e.wind_from_deg);
  take(kEngineThrustScale, e.engine_thrust_scale);
  take(kDensityWaveSigma, e.density_wave_sigma);
  take(kDensityWaveScale, e.density_wave_scale_km);
  take(kWindAloft, e.wind_aloft_mps);
  take(kWindAloftFrom, e.wind_aloft_from_deg);
  take(kWindAloftHeight, e.wind_aloft_km);
  take(kWindTurbulence, e.wind_turbulence_mps);
  // Either key of the wind aloft puts one in force (the other at its default).
  if (d.dispersed[kWindAloft] || d.dispersed[kWindAloftFrom]) e.wind_aloft = true;
  // Any navigation key puts the navigation layer in force, its altimeter
  // at the world's defaults unless a key says otherwise.
  const std::pair<int, double *> navigation[] = {
      {kNavPositionSigma, &e.nav_position_sigma_m},   {kNavVelocitySigma, &e.nav_velocity_sigma_mps},
      {kNavAccelBias, &e.nav_accel_bias_ug},          {kRadarAltitude, &e.radar_altitude_m},
      {kRadarAltitudeSigma, &e.radar_altitude_sigma}, {kNavFixAltitude, &e.nav_fix_altitude_m},
      {kNavFixSigma, &e.nav_fix_sigma_m},             {kVelocimeterAltitude, &e.velocimeter_altitude_m},
      {kVelocimeterSigma, &e.velocimeter_sigma_mps},
  };
  for (const auto &[p, field] : navigation) {
    take(p, *field);
    if (d.dispersed[p]) e.navigation = true;
  }
  e.seed = d.world_seed;
  // The factors and the navigation are the capsule's; the parts it sheds
  // fly as they are.
  e.scaled_class = v.class_name;
}

void AddBallastEntry(const Draw &d, std::vector<flight::Action> &actions) {
  if (!d.dispersed[kBallast]) return;
  // Entered as the crew would, through the ballast box, before anything
  // else the crew does (and so before the automatic mode starts).
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", d.value[kBallast]);
  actions.insert(actions.begin(), {flight::ParseAction("0:key:W", "ballast"),
                                   flight::ParseAction(std::string("0:type:") + text, "ballast")});
}

EntryState EntryOf(const sim::World &w, const VECTOR3 &pos_G, const VECTOR3 &vel_G) {
  const MATRIX3 h = w.HorizonFrame(pos_G);
  const VECTOR3 g = mul(h, vel_G - w.AtmosphereVelocity(pos_G));
  EntryState e;
  e.speed_mps = length(g);
  e.flight_path_deg = e.speed_mps > 0 ? std::asin(g.y / e.speed_mps) * 180 / sim::kPi : 0;
  return e;
}

WorldSettings ParseWorldSettings(const std::vector<std::string> &settings, uint64_t seed) {
  WorldSettings s;
  s.set.name = "--set";
  ApplySettings(s.set, settings);
  s.draw = DrawRun(s.set, 0, 0);
  s.draw.world_seed = seed;
  for (int p = 0; p < kParamCount; ++p) s.any = s.any || s.set.Disperses(p);
  return s;
}

void ApplyWorldSettings(const WorldSettings &s, flight::Flight &f) {
  if (!s.any) return;
  sim::World &w = f.world();
  sim::Vessel &v = f.record_to_set_up();
  const EntryState entry = EntryOf(w, v.pos_G, v.vel_G);
  CheckAgainstEntry(s.set, "--set", entry.flight_path_deg, entry.speed_mps);
  ApplyHostDispersions(w, v, s.draw);
  ApplyEntryDispersions(w, v, s.draw);
}

void SaveEndScenario(flight::Flight &f, const std::string &path) {
  flight::WriteFileAtomically(
      path, sim::SaveScenarioText(f.world(), "Saved at the end of a campaign run by ostrel1-sim"));
}

bool WriteFlightPlots(const flight::Flight &f, const std::string &dir, std::string *why) {
  return flight::WritePlots(f.trajectory(), flight::PlotSpecOf(f.result(), f.last_sample().time), dir, why);
}

}  // namespace campaign
