// PLACEHOLDER: empty bodies so the module links while this area is being built.
#include "module/ostrel1_capsule.h"
VECTOR3 ostrel1_capsule::RotateAboutAxis(const VECTOR3 &v, const VECTOR3 &, double) { return v; } // {}
void ostrel1_capsule::ComputeAttitudeTarget() {}
void ostrel1_capsule::PitchYawHold() {}
void ostrel1_capsule::RollHold() {}
void ostrel1_capsule::ZeroAttitudeGroups() {}
void ostrel1_capsule::ReentryRollYawCoupling() {}
