// What must hold for a capsule after any callback, whatever the input: the
// module-wide target name stays a terminated string that fits its buffer,
// every thruster and group level is a finite 0..1, and no double of the
// state record (or the module-wide ballast) is infinite or undefined.
//
// Shared by the fuzz drivers, which abort on a violation, and by the step
// guarantee tests, which report it. Header-only so the drivers need no
// library of their own.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "module/ostrel1_capsule.h"
#include "sim/world/world.h"

namespace hardening {

// A double of the state record by name, for the report.
struct NamedDouble {
  const char *name;
  double value;
};

// Every double the capsule keeps, in record order. Kept beside the record
// by hand: a field added to the record and not here goes unchecked, so add
// it here too.
inline int CapsuleDoubles(const ostrel1_capsule &c, NamedDouble *out) {
  int n = 0;
  auto add = [&](const char *name, double v) { out[n++] = NamedDouble{name, v}; };
  add("solar_deploy_pos", c.solar_deploy_pos);
  add("solar_track_pos", c.solar_track_pos);
  add("grapple_pos", c.grapple_pos);
  add("hatch_pos", c.hatch_pos);
  add("trunk_release_pos", c.trunk_release_pos);
  add("payload_mass", c.payload_mass);
  add("drag_scale", c.drag_scale);
  add("aux_drag_level", c.aux_drag_level);
  add("peak_dyn_pressure", c.peak_dyn_pressure);
  add("glow_target", c.glow_target);
  add("glow_level", c.glow_level);
  add("touchdown_timer", c.touchdown_timer);
  add("touchdown_stream_level", c.touchdown_stream_level);
  add("sim_dt", c.sim_dt);
  add("post_step_dt", c.post_step_dt);
  add("target_range", c.target_range);
  add("cross_range", c.cross_range);
  add("target_bearing", c.target_bearing);
  add("required_heading", c.required_heading);
  add("velocity_heading", c.velocity_heading);
  add("bank_command", c.bank_command);
  add("attitude_target.x", c.attitude_target.x);
  add("attitude_target.y", c.attitude_target.y);
  add("attitude_target.z", c.attitude_target.z);
  add("bank_correction", c.bank_correction);
  add("prev_energy", c.prev_energy);
  add("prev_table_distance", c.prev_table_distance);
  add("prev_correction_step", c.prev_correction_step);
  add("held_correction_step", c.held_correction_step);
  add("para_value_2", c.para_value_2);
  add("para_value_3", c.para_value_3);
  add("para_value_4", c.para_value_4);
  add("para_value_5", c.para_value_5);
  add("para_value_7", c.para_value_7);
  add("pyld_value_6", c.pyld_value_6);
  add("ballast_mass", c.ballast_mass);
  return n;
}
const int kMaxCapsuleDoubles = 64;

// The first violation found, or "" when everything holds. Looks at the
// capsule's record, the host's record of the same vessel (thruster levels,
// empty mass) and the host's messages from `first_message` on: the host
// turns a NaN level into 0 and says so, so the message is the only trace of
// a NaN the module handed over.
inline std::string CheckCapsule(const sim::World &world, const sim::Vessel &rec, const ostrel1_capsule &c,
                                size_t first_message = 0) {
  char buf[512];
  if (std::memchr(c.target_name, '\0', sizeof c.target_name) == nullptr)
    return "target_name is not terminated within its 256 bytes";

  NamedDouble d[kMaxCapsuleDoubles];
  const int n = CapsuleDoubles(c, d);
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(d[i].value)) {
      std::snprintf(buf, sizeof buf, "%s is not finite (%g)", d[i].name, d[i].value);
      return buf;
    }
  }

  for (size_t i = 0; i < rec.thrusters.size(); ++i) {
    const double l = rec.thrusters[i]->level;
    if (!(l >= 0.0 && l <= 1.0)) {
      std::snprintf(buf, sizeof buf, "thruster %zu level %g is outside 0..1", i, l);
      return buf;
    }
  }
  // Every group's level as the host reports it, the mean of its members,
  // worked out from the record for all groups at once: asking the vessel
  // for each group type searched its groups (and the world for the vessel)
  // once a type, most of the time of a check made after every step. A
  // group whose member is gone is read here just as the host would read it.
  for (const auto &group : rec.groups) {
    if (group->members.empty()) continue;
    double sum = 0;
    for (const sim::Thruster *t : group->members) sum += t->level;
    const double l = sum / static_cast<double>(group->members.size());
    if (!(l >= 0.0 && l <= 1.0)) {
      std::snprintf(buf, sizeof buf, "thruster group %d level %g is outside 0..1", static_cast<int>(group->type), l);
      return buf;
    }
  }
  if (!(std::isfinite(rec.empty_mass) && rec.empty_mass >= 0.0)) {
    std::snprintf(buf, sizeof buf, "empty mass %g is not a finite mass of 0 or more", rec.empty_mass);
    return buf;
  }

  const auto &messages = const_cast<sim::World &>(world).messages();
  for (size_t i = first_message; i < messages.size(); ++i) {
    const std::string &m = messages[i].text;
    if (m.find("level NaN") != std::string::npos || m.find("level inf") != std::string::npos ||
        m.find("level -inf") != std::string::npos)
      return "host: " + m;
  }
  return std::string();
}

// The host's own records after any step: every vessel's state, thruster
// levels and tank masses are numbers, whatever the module or the input did.
// The first violation found, or "".
inline std::string CheckHostState(const sim::World &world) {
  char buf[512];
  auto finite3 = [](const VECTOR3 &a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); };
  for (const auto &v : world.vessels()) {
    const sim::Vessel &r = *v;
    const MATRIX3 &m = r.rot_VG;
    const bool rot_ok = finite3({m.m11, m.m12, m.m13}) && finite3({m.m21, m.m22, m.m23}) &&
                        finite3({m.m31, m.m32, m.m33});
    const char *bad = !finite3(r.pos_G)             ? "position"
                      : !finite3(r.vel_G)           ? "velocity"
                      : !rot_ok                   ? "attitude"
                      : !finite3(r.omega_V)         ? "angular velocity"
                      : !std::isfinite(r.empty_mass) ? "empty mass"
                                                  : nullptr;
    if (bad != nullptr) {
      std::snprintf(buf, sizeof buf, "vessel '%s': host %s is not finite", r.name.c_str(), bad);
      return buf;
    }
    for (size_t i = 0; i < r.propellants.size(); ++i) {
      const sim::Propellant &p = *r.propellants[i];
      if (!std::isfinite(p.mass) || !std::isfinite(p.max_mass) || p.mass < 0) {
        std::snprintf(buf, sizeof buf, "vessel '%s': tank %zu holds %g of %g kg", r.name.c_str(), i, p.mass,
                      p.max_mass);
        return buf;
      }
    }
    for (size_t i = 0; i < r.thrusters.size(); ++i) {
      const double l = r.thrusters[i]->level;
      if (!(l >= 0.0 && l <= 1.0)) {
        std::snprintf(buf, sizeof buf, "vessel '%s': thruster %zu level %g", r.name.c_str(), i, l);
        return buf;
      }
    }
  }
  return std::string();
}

// Fuzz drivers: a violation is a finding.
[[noreturn]] inline void Fail(const char *where, const std::string &what) {
  std::fprintf(stderr, "INVARIANT VIOLATED (%s): %s\n", where, what.c_str());
  std::fflush(stderr);
  std::abort();
}


inline void RequireHostState(const sim::World &world, const char *where) {
  const std::string v = CheckHostState(world);
  if (!v.empty()) Fail(where, v);
}

inline void RequireCapsule(const sim::World &world, const sim::Vessel &rec, const char *where,
                           size_t first_message = 0) {
  const std::string v =
      CheckCapsule(world, rec, *static_cast<const ostrel1_capsule *>(rec.iface), first_message);
  if (!v.empty()) Fail(where, v);
}

}  // namespace hardening

// A check of the drivers: the report is only put together when the check
// fails. A function taking the report as a string would build it every
// time, and some name the input's whole output (once per byte checked).
#define FUZZ_REQUIRE(ok, where, what)              \
  do {                                             \
    if (!(ok)) ::hardening::Fail((where), (what)); \
  } while (0)
