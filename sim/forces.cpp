// PLACEHOLDER: the force model lands with the physics work.
#include "sim/world.h"
namespace sim {
ForceBreakdown ComputeForces(const World &, const Vessel &) { return {}; }
void ThrustForceAndTorque(const Vessel &, VECTOR3 &force, VECTOR3 &torque) { force = torque = {0, 0, 0}; }
}  // namespace sim
