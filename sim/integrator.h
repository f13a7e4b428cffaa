// Internals shared by the force model and the integrator: a vessel's
// dynamic state as the integrator carries it between force evaluations, and
// the lean force path the integrator's stages call.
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
// are read from the record as they stand), with every contribution apart.
ForceBreakdown ComputeForcesAt(const World &world, const Vessel &v, const BodyState &s);

// What stays fixed about a vessel while the thruster levels are held (one
// host step, or until a tank runs dry): gathered once so that each
// integrator stage does only the work that depends on the state. Nothing in
// it owns memory.
struct StepConstants {
  const World *world = nullptr;
  const Vessel *vessel = nullptr;
  // The planet.
  VECTOR3 planet_pos{0, 0, 0};
  double gm = 0, radius = 0;
  double spin = 0;   // rad/s of the co-rotating atmosphere about global +y
  bool wind = false;  // the world has a wind (ask it at each position)
  double density_scale = 1;
  // Thrust of the held levels (vessel frame) and the propellant it burns.
  VECTOR3 thrust{0, 0, 0}, thrust_torque{0, 0, 0};  // N, N m
  double mass_flow = 0;                             // kg/s
  bool thrusting = false;
  // Mass at the start of the span and the vessel's inertia per unit mass.
  double mass = 0;  // kg
  VECTOR3 pmi{1, 1, 1};
  // Aerodynamics: body drag areas by face, the drag elements summed (their
  // forces all lie along the airspeed, so their torques add by their
  // factor-weighted reference points), rotational drag per axis.
  double area_x = 0, area_y = 0, area_z_pos = 0, area_z_neg = 0;  // m^2 (S C)
  double element_factor = 0;                                       // m^2
  VECTOR3 element_moment{0, 0, 0};                                 // m^3
  VECTOR3 rot_drag{0, 0, 0};                                       // c size^3, m^3
  double lift_scale = 1, drag_scale = 1;
  bool airfoils = false;
};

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
