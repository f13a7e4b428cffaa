#include "tools/campaign/flight_glue.h"

#include "sim/files/scenario.h"
#include "sim/world/world.h"
#include "tools/campaign/campaign.h"
#include "tools/flight/output_file.h"
#include "tools/flight/plots.h"

namespace campaign {

void SetGuidance(flight::FlightOptions &o, const std::string &g) { o.guidance = g; }

void ApplyHostDispersions(sim::World &w, const sim::Vessel &v, const Draw &d) {
  sim::Environment &e = w.environment();
  if (d.dispersed[kDensityScale]) e.density_scale = d.value[kDensityScale];
  if (d.dispersed[kLiftScale]) e.lift_scale = d.value[kLiftScale];
  if (d.dispersed[kDragScale]) e.drag_scale = d.value[kDragScale];
  if (d.dispersed[kWindSpeed]) e.wind_speed_mps = d.value[kWindSpeed];
  if (d.dispersed[kWindFrom]) e.wind_from_deg = d.value[kWindFrom];
  if (d.dispersed[kEngineThrustScale]) e.engine_thrust_scale = d.value[kEngineThrustScale];
  // The factors are the capsule's; the parts it sheds fly as they are.
  e.scaled_class = v.class_name;
}

void SaveEndScenario(flight::Flight &f, const std::string &path) {
  flight::WriteFileAtomically(
      path, sim::SaveScenarioText(f.world(), "Saved at the end of a campaign run by ostrel1-sim"));
}

bool WriteFlightPlots(const flight::Flight &f, const std::string &dir, std::string *why) {
  return flight::WritePlots(f.trajectory(), flight::PlotSpecOf(f.result(), f.last_sample().time), dir, why);
}

}  // namespace campaign
