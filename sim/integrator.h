// Internals shared by the force model and the integrator: a vessel's
// dynamic state as the integrator carries it between force evaluations.
#pragma once

#include "sim/world.h"

namespace sim {

// The state the forces depend on, so that the integrator can ask for the
// forces at an intermediate Runge-Kutta stage without touching the record.
struct BodyState {
  VECTOR3 pos{0, 0, 0};                    // global, m
  VECTOR3 vel{0, 0, 0};                    // global, m/s
  MATRIX3 rot{1, 0, 0, 0, 1, 0, 0, 0, 1};  // vessel frame -> global frame
  VECTOR3 omega{0, 0, 0};                  // vessel frame, rad/s
  double mass = 0;                         // kg
};

// Empty mass plus everything left in the vessel's tanks, kg.
double VesselMass(const Vessel &v);

// The force model at an arbitrary state (thruster levels and tank contents
// are read from the record as they stand).
ForceBreakdown ComputeForcesAt(const World &world, const Vessel &v, const BodyState &s);

}  // namespace sim
