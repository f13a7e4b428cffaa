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
  // The coast's plans of the last step, where this step's searches start:
  // the state moves little in a step, and so do their answers (0: none yet).
  double natural_distance = 0;  // m, the ground lighting at once covers
  double shift_share = 0;       // of the way from the target to the natural stop
  // The braking's re-plan of a moved gate: the share of the shift the next
  // step tries to take back (1: all of it, the gate over the target), and
  // the time to go of the last gate it tried, where the next search starts.
  double replan_cut = 1;
  double replan_time = 0;  // s, 0: none yet
  // m/s of velocity change every re-plan keeps spare: the closed loop's
  // margin of the plan the engines lit on.
  double replan_margin = 0;
};

struct LandingCommand {
  VECTOR3 thrust_dir_hor{0, 1, 0};  // unit: where the thrust axis should point
  double collective = 0;            // 0..1 of the engines' full thrust
  bool burn = false;                // the engines are lit (from this step on)
  double divert = 0;                // m, gate from where lighting at once would land
  bool out_of_reach = false;        // the gate had to move off the target (once lit: it still lies off it)
  bool cannot_stop = false;         // the propellant or thrust cannot stop the capsule
};

// The time to go of a gate plan: the least peak thrust over the times
// min_t..max_t that the engines can fly (never pointing below the least up
// share at the start or half way), and whether any can. With none, the
// least peak of all: a plan that is merely early or late is still a plan.
struct TimeToGo {
  double t = 0, peak = 0;
  bool flyable = false;
};
// near_t > 0: the last step's answer; the search looks about it first, and
// scans the whole span only if nothing flyable lies there.
TimeToGo SearchTimeToGo(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double min_t,
                        double max_t, double near_t = 0);

// The time to go of the plan to a gate at dr (m) from velocity v: searched
// first within MaxTimeToGo, which keeps the plan from going past the gate
// and back; if no time there can be flown (a gate below or behind the
// capsule, short of where it can stop, is reached only by going past it
// and coming back; one about at the natural stop, natural m, may be merely
// late), within three times what an even deceleration takes over the
// height or the ground to the gate or the natural stop, whichever is
// longer: the earliest time
// there that asks no more than peak_limit (m/s^2), since the longer such a
// plan the longer its hover, or the least peak when every one asks more.
// natural < 0: on the way only, never the longer times.
TimeToGo GateTimeToGo(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double natural,
                      double peak_limit, double near_t = 0);

// The ground (m) the landing covers lighting its engines at once from
// altitude at vh across and vz up (< 0 down), with max_accel of thrust and
// drag_accel of drag: the nearest distance whose least flyable peak, on
// its way (within MaxTimeToGo), comes to the ignition share, or the one
// asking the least peak when none does.
// near > 0: the last step's answer, searched about first.
double NaturalStop(double vh, double vz, double altitude, double max_accel, double drag_accel, double near = 0);

// When the coast lights the engines, from its gate plan's least peak
// (m/s^2) and time (s): once the peak comes to the ignition share of the
// full thrust (max_accel), once the ground at the present descent (vz < 0,
// m/s) comes nearer than six tenths of the plan's time, or under twice the
// gate's height.
bool LandingIgnitionDue(double peak, double max_accel, double altitude, double vz, double plan_time);

// While braking to a gate moved off the target: one re-plan of the gate
// towards the target from the capsule's state now (in), taking back
// state.replan_cut of the shift. The nearer gate is taken (the gate shift
// and the time to go change) only if the engines can fly its plan within
// the ignition's share of their thrust (and half of it half way), the plan
// stays above the gate and leaves some seconds to go, and the propellant
// the landing may spend covers it with the closed-loop margin (and no less
// than state.replan_margin), the terminal descent's reserve kept; otherwise
// the present gate stays. Each success doubles the next cut, each failure
// halves it. Returns whether the gate moved.
bool ReplanGate(const LandingInput &in, LandingState &state);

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
