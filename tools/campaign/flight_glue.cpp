#include "tools/campaign/flight_glue.h"

#include <type_traits>
#include <utility>

#include "sim/scenario.h"
#include "sim/world.h"
#include "tools/campaign/campaign.h"
#include "tools/flight/output_file.h"
#include "tools/flight/plots.h"

namespace campaign {
namespace {

template <typename O>
auto Guidance(O &o, const std::string &g, int) -> decltype(o.guidance = g, void()) {
  o.guidance = g;
}
template <typename O>
void Guidance(O &, const std::string &g, long) {
  if (!g.empty()) throw CampaignError("--guidance: this build of the flight runner has no guidance modes");
}

template <typename W>
auto Environment(W &w, const sim::Vessel &v, const Draw &d, int)
    -> decltype(w.environment().density_scale, bool()) {
  auto &e = w.environment();
  if (d.dispersed[kDensityScale]) e.density_scale = d.value[kDensityScale];
  if (d.dispersed[kLiftScale]) e.lift_scale = d.value[kLiftScale];
  if (d.dispersed[kDragScale]) e.drag_scale = d.value[kDragScale];
  if (d.dispersed[kWindSpeed]) e.wind_speed_mps = d.value[kWindSpeed];
  if (d.dispersed[kWindFrom]) e.wind_from_deg = d.value[kWindFrom];
  if (d.dispersed[kEngineThrustScale]) e.engine_thrust_scale = d.value[kEngineThrustScale];
  // The factors are the capsule's; the parts it sheds fly as they are.
  e.scaled_class = v.class_name;
  return true;
}
template <typename W>
bool Environment(W &, const sim::Vessel &, const Draw &d, long) {
  for (int p : {kDensityScale, kLiftScale, kDragScale, kWindSpeed, kWindFrom, kEngineThrustScale})
    if (d.dispersed[p])
      throw CampaignError(std::string(ParamName(p)) + ": this build's host has no such setting");
  return false;
}

template <typename W, typename = void>
struct HasEnvironment : std::false_type {};
template <typename W>
struct HasEnvironment<W, std::void_t<decltype(std::declval<W &>().environment().density_scale)>>
    : std::true_type {};

}  // namespace

void SetGuidance(flight::FlightOptions &o, const std::string &g) { Guidance(o, g, 0); }

void ApplyHostDispersions(sim::World &w, const sim::Vessel &v, const Draw &d) { Environment(w, v, d, 0); }

bool HostHasEnvironment() { return HasEnvironment<sim::World>::value; }

void SaveEndScenario(flight::Flight &f, const std::string &path) {
  flight::WriteFileAtomically(
      path, sim::SaveScenarioText(f.world(), "Saved at the end of a campaign run by ostrel1-sim"));
}

bool WriteFlightPlots(const std::vector<flight::Sample> &kept, const flight::FlightResult &r,
                      const std::string &dir, std::string *why) {
  flight::PlotSpec spec;
  spec.target = r.target;
  spec.end_time = kept.empty() ? 0 : kept.back().time;
  return flight::WritePlots(kept, spec, dir, why);
}

}  // namespace campaign
