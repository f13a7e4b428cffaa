// Shared pieces of the two powered landings (the classic constant-
// deceleration stop and the precision divert): the engine mixing that holds
// pitch and yaw by differential throttle, and the roll-rate damping.
#pragma once

#include "host/api.h"

namespace ostrel1 {

// The four landing-engine levels for a collective and an attitude target
// (vessel frame), from the present rates and mass. Levels in creation
// order [0]..[3], each 0..1.
void MixLandingEngines(double collective, const VECTOR3 &attitude_target, const VECTOR3 &omega, double mass,
                       double levels[4]);

// Bank group level (-1..+1, positive: bank right) that damps the roll rate
// within one step of length dt.
double RollDampingLevel(double omega_z, double mass, double dt);

}  // namespace ostrel1
