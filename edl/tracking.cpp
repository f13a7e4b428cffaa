// Landing target tracking: where the named target lies relative to the
// capsule, for the entry guidance and the HUD's entry page.
#include <cmath>

#include "module/ostrel1_capsule.h"

using namespace ostrel1;

// Any object of that name wins over a surface base of the same name.
OBJHANDLE ostrel1_capsule::FindLandingTarget() const {
  OBJHANDLE target = oapiGetObjectByName(target_name);
  if (target == nullptr) target = oapiGetBaseByName(ostrel1::gravity_body, target_name);
  return target;
}

void ostrel1_capsule::UpdateTargetTracking(const ostrel1::SensedState &s) {
  ostrel1::gravity_body = GetGravityRef();
  const OBJHANDLE target = FindLandingTarget();
  if (target == nullptr) {
    // The outputs keep their last good values; a guided entry falls back to
    // the altitude schedule for this step.
    if (edl_state == kEdlGuidedEntry) edl_state = kEdlFallbackSchedule;
    return;
  }

  const VECTOR3 &airspeed = s.horizon_air;
  VECTOR3 own_pos, target_pos;
  GetGlobalPos(own_pos);
  oapiGetGlobalPos(target, &target_pos);
  target_range = length(target_pos - own_pos);

  VECTOR3 local, horizon;
  Global2Local(target_pos, local);
  HorizonRot(local, horizon);

  // Both headings are of the horizontal projections, clockwise from north;
  // atan2 of two zeros (target overhead, no airspeed) gives 0, not a NaN.
  double bearing = std::atan2(horizon.x, horizon.z);
  if (bearing > kTwoPi)
    bearing -= kTwoPi;
  else if (bearing < 0)
    bearing += kTwoPi;
  target_bearing = bearing;
  velocity_heading = std::atan2(airspeed.x, airspeed.z);
  cross_range = std::sin(target_bearing - velocity_heading) * target_range;
  required_heading = target_bearing;
}
