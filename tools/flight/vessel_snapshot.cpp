/*
 * Copies one vessel's state out of the simulator's record by value, so a snapshot keeps its
 * numbers when the simulation steps on.
 */
#include "tools/flight/vessel_snapshot.h"

#include "sim/world/world.h"

namespace flight {

VesselSnapshot SnapshotOf(const sim::Vessel &v) {
  VesselSnapshot s;
  s.valid = true;
  s.name = v.name;
  s.class_name = v.class_name;
  s.pos_G = v.pos_G;
  s.vel_G = v.vel_G;
  s.rot_VG = v.rot_VG;
  s.sensed_accel_G = v.sensed_accel_G;
  s.mass = sim::VesselMass(v);
  // Starts from the struct's default of zero, so a vessel without tanks reports none.
  for (const auto &p : v.propellants) s.propellant += p->mass;
  s.landed = v.landed;
  s.attached = v.parent_point != nullptr;
  s.contact.happened = v.touched_down;
  s.contact.time = v.touchdown_time;
  s.contact.lat = v.touchdown_lat;
  s.contact.lon = v.touchdown_lon;
  s.contact.vertical_speed = v.touchdown_vertical_speed;
  s.contact.horizontal_speed = v.touchdown_horizontal_speed;
  s.contact.tilt = v.touchdown_tilt;
  return s;
}

}  // namespace flight
