// What the tools see of a vessel: a read-only record of its state, taken
// from the host's records once per step, as a simulator hands its consumer
// a state record. The flight, its outputs and the replay read this, never
// the host's mutable records, so nothing downstream of a flight can change
// what the host flies.
#pragma once

#include <string>

#include "host/types.h"

namespace sim {
struct Vessel;
}

namespace flight {

struct VesselSnapshot {
  bool valid = false;  // false: no vessel (nothing taken yet)
  std::string name, class_name;
  VECTOR3 pos_G{0, 0, 0};                    // m, global frame
  VECTOR3 vel_G{0, 0, 0};                    // m/s, global frame
  MATRIX3 rot_VG{1, 0, 0, 0, 1, 0, 0, 0, 1};  // vessel frame into the global frame
  VECTOR3 sensed_accel_G{0, 0, 0};           // m/s^2: thrust and air loads of the last step
  double mass = 0;                           // kg: empty mass and what the tanks hold
  double propellant = 0;                     // kg in all tanks
  bool landed = false;                       // at rest on the surface
  bool attached = false;                     // hangs on another vessel's attachment point
  // The first ground contact as the host recorded it.
  struct Contact {
    bool happened = false;
    double time = 0;                               // s
    double lat = 0, lon = 0;                       // rad
    double vertical_speed = 0, horizontal_speed = 0;  // m/s (vertical positive downwards)
    double tilt = 0;                               // rad between +z and the local vertical
  } contact;
};

VesselSnapshot SnapshotOf(const sim::Vessel &v);

}  // namespace flight
