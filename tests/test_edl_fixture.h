// Shared set-up for the entry, descent and landing tests: the capsule over
// 0 N 0 E placed through the host, and the host-side views the checks need.
#pragma once

#include <cmath>
#include <cstring>
#include <string>

#include "sim/units.h"
#include "tests/support/fixture.h"

namespace edl_testing {

using sim::kPi;
constexpr double kDeg = sim::kRadPerDeg;

class EdlTest : public testing_support::CapsuleTest {
 protected:
  void SetUp() override {
    CapsuleTest::SetUp();
    // The capsule's own drift of state between tests is of no interest
    // here: the mass recount would otherwise run inside the first pre-step.
    ostrel1::free_payload_slots = 0;
  }

  // Places the capsule over 0 N 0 E at an altitude, with a ground velocity
  // (east, up, north) and an attitude.
  void At(double alt, const VECTOR3 &vel_enu,
          const MATRIX3 &attitude = testing_support::HorizonAttitude(0, kPi / 2)) {
    Place(0, 0, alt, vel_enu, attitude);
  }

  void SetTarget(const char *name) {
    std::strncpy(cap->target_name, name, ostrel1::kTargetNameMax);
    cap->target_name[ostrel1::kTargetNameMax] = '\0';
  }

  double Group(int type) const { return cap->GetThrusterGroupLevel(static_cast<THGROUP_TYPE>(type)); }
  void SetGroup(int type, double level) const {
    cap->SetThrusterGroupLevel(static_cast<THGROUP_TYPE>(type), level);
  }
  double Engine(int i) const { return cap->GetThrusterLevel(cap->landing_engines[i]); }
  void SetEngines(double level) const {
    for (int i = 0; i < 4; ++i) cap->SetThrusterLevel(cap->landing_engines[i], level);
  }

  // A vessel-frame direction seen in the horizon frame, unit length.
  VECTOR3 InHorizon(const VECTOR3 &v) const {
    VECTOR3 h;
    cap->HorizonRot(v, h);
    return unit(h);
  }

  void SetOmega(const VECTOR3 &w) const { rec->omega_V = w; }

  // Sets the vessel's total mass by its empty mass.
  void SetMass(double m) const { cap->SetEmptyMass(m - (cap->GetMass() - cap->GetEmptyMass())); }

  double Weight() const {
    VECTOR3 g;
    cap->GetWeightVector(g);
    return length(g);
  }
};

}  // namespace edl_testing
