// Internals shared by the force model and the integrator: a vessel's
// dynamic state as the integrator carries it between force evaluations, and
// the lean force path the integrator's stages call.
#pragma once

#include "sim/world/world.h"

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

// The force model at an arbitrary state (thruster levels and tank contents
// are read from the record as they stand), with every contribution apart.
ForceBreakdown ComputeForcesAt(const World &world, const Vessel &v, const BodyState &s);

// Fills the constants from the vessel's record and the world as they stand.
void PrepareStepConstants(const World &world, const Vessel &v, StepConstants &c);

// What the air does to a vessel at one state: force and torque, vessel
// frame (N, N m).
struct AirLoads {
  VECTOR3 force{0, 0, 0};
  VECTOR3 torque{0, 0, 0};
};

// The lean force path: the acceleration (global frame, m/s^2) and the torque
// (vessel frame, N m) at a state whose mass is `mass`. With `held`, those
// air loads are taken instead of the air at the state; otherwise, with
// `air`, the air loads found are also put there.
void EvaluateLoads(const StepConstants &c, const BodyState &s, double mass, VECTOR3 &accel, VECTOR3 &torque,
                   const AirLoads *held = nullptr, AirLoads *air = nullptr);

}  // namespace sim
