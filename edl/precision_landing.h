// The precision powered landing as a component: it takes what the capsule
// knows this step (LandingInput), keeps its own memory (LandingState) and
// returns what to fly (LandingCommand). It makes no host call; the capsule's
// pre-step fills the input and applies the command.
//
// Vectors are in the local horizon frame (x east, y up, z north; m, m/s),
// as their names say (_hor).
#pragma once

#include "host/types.h"

namespace ostrel1 {
namespace precision {

struct LandingInput {
  double altitude = 0;       // m
  double step = 0;           // s, the step the time to go counts down by
  double mass = 0;           // kg
  double propellant = 0;     // kg
  double gravity = 0;        // m/s^2
  double drag_factor = 1;    // measured drag over the nominal model's
  VECTOR3 vel_hor{0, 0, 0};  // m/s, over the ground
  VECTOR3 air_hor{0, 0, 0};  // m/s, the airspeed the drag is reckoned against
  VECTOR3 axis_hor{0, 0, 1}; // the capsule's +z axis
  // Where to land, from the capsule; without an aim point (no target and
  // no ground point) the gate runs ahead along the track.
  bool aim = false;
  VECTOR3 target_hor{0, 0, 0};  // m
};

// Phases of the landing.
enum LandingPhase { kPlCoast = 0, kPlBraking = 1, kPlTerminal = 2 };

struct LandingState {
  int phase = kPlCoast;
  double time_to_go = 0;        // s to the gate
  VECTOR3 gate_shift{0, 0, 0};  // m, gate from over the target, when out of reach
};

struct LandingCommand {
  VECTOR3 thrust_dir_hor{0, 1, 0};  // unit: where the thrust axis should point
  double collective = 0;            // 0..1 of the engines' full thrust
  bool burn = false;                // the engines are lit (from this step on)
  double divert = 0;                // m, gate from where lighting at once would land
  bool out_of_reach = false;        // the gate had to move off the target
  bool cannot_stop = false;         // the propellant or thrust cannot stop the capsule
};

// One step of the landing; burning says whether the engines were lit before it.
LandingCommand StepLanding(const LandingInput &in, bool burning, LandingState &state);

// The drag deceleration the landing flies with: the capsule's nominal drag at
// the altitude scaled by the measured factor, against air_hor (m/s^2).
VECTOR3 LandingDrag(const LandingInput &in);

// A thrust the engines can give: no less than the least upward share of its
// length points up (the engines push only upwards). Zero becomes a
// vanishing push straight up.
VECTOR3 LimitUpShare(const VECTOR3 &thrust);

}  // namespace precision
}  // namespace ostrel1
