// Propulsion as the host flies it: tank, what each thruster group does to
// the vessel in the host's force model, and where the flames are drawn.
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

using testing_support::CapsuleTest;
using testing_support::ExpectNear;

namespace {

const THGROUP_TYPE kAllGroupTypes[] = {
    THGROUP_MAIN,          THGROUP_RETRO,       THGROUP_HOVER,        THGROUP_ATT_PITCHUP,
    THGROUP_ATT_PITCHDOWN, THGROUP_ATT_YAWLEFT, THGROUP_ATT_YAWRIGHT, THGROUP_ATT_BANKLEFT,
    THGROUP_ATT_BANKRIGHT, THGROUP_ATT_RIGHT,   THGROUP_ATT_LEFT,     THGROUP_ATT_UP,
    THGROUP_ATT_DOWN,      THGROUP_ATT_FORWARD, THGROUP_ATT_BACK,
};

}  // namespace

TEST_F(CapsuleTest, StartsWithAFullTankFeedingEveryThruster) {
  ASSERT_NE(cap->propellant_tank, nullptr);
  EXPECT_EQ(cap->GetPropellantMass(cap->propellant_tank), 1490.0);
  EXPECT_EQ(cap->GetPropellantMaxMass(cap->propellant_tank), 1490.0);
  ASSERT_EQ(rec->thrusters.size(), 28u);
  for (const auto &t : rec->thrusters) {
    EXPECT_EQ(t->tank, cap->propellant_tank);
    EXPECT_EQ(t->isp, ostrel1::thruster_isp);
  }
}

TEST_F(CapsuleTest, NoRetroOrHoverGroup) {
  ASSERT_EQ(rec->groups.size(), 13u);
  for (const auto &g : rec->groups) {
    EXPECT_NE(g->type, THGROUP_RETRO);
    EXPECT_NE(g->type, THGROUP_HOVER);
  }
}

// Each group fired alone, at full level, through the host's thrust model.
// Torque follows the host convention tau = crossp(F, r): pitch up turns +z
// towards +y (tau.x > 0), yaw right +z towards +x (tau.y < 0), bank right
// +y towards +x (tau.z > 0).
TEST_F(CapsuleTest, EachGroupGivesAPureCoupleOrAPureForce) {
  const double engines_z = 4 * 70000 * 0.7071;
  struct Row {
    THGROUP_TYPE type;
    VECTOR3 force;   // N
    VECTOR3 torque;  // N m
  };
  const Row rows[] = {
      {THGROUP_ATT_PITCHUP, {0, 0, 0}, {800, 0, 0}},    {THGROUP_ATT_PITCHDOWN, {0, 0, 0}, {-800, 0, 0}},
      {THGROUP_ATT_YAWRIGHT, {0, 0, 0}, {0, -800, 0}},  {THGROUP_ATT_YAWLEFT, {0, 0, 0}, {0, 800, 0}},
      {THGROUP_ATT_BANKRIGHT, {0, 0, 0}, {0, 0, 1600}}, {THGROUP_ATT_BANKLEFT, {0, 0, 0}, {0, 0, -1600}},
      {THGROUP_ATT_FORWARD, {0, 0, 1600}, {0, 0, 0}},   {THGROUP_ATT_BACK, {0, 0, -1600}, {0, 0, 0}},
      {THGROUP_ATT_UP, {0, 800, 0}, {0, 0, 0}},         {THGROUP_ATT_DOWN, {0, -800, 0}, {0, 0, 0}},
      {THGROUP_ATT_RIGHT, {800, 0, 0}, {0, 0, 0}},      {THGROUP_ATT_LEFT, {-800, 0, 0}, {0, 0, 0}},
      {THGROUP_MAIN, {0, 0, engines_z}, {0, 0, 0}},
  };
  for (const Row &row : rows) {
    const std::string what = "group " + std::to_string(row.type);
    for (THGROUP_TYPE t : kAllGroupTypes) cap->SetThrusterGroupLevel(t, 0.0);
    cap->SetThrusterGroupLevel(row.type, 1.0);
    ASSERT_EQ(cap->GetThrusterGroupLevel(row.type), 1.0) << what;
    VECTOR3 force, torque;
    sim::ThrustForceAndTorque(*rec, force, torque);
    // 2 N: the landing engines' 0.7071 is a rounded 1/sqrt(2), which the host
    // may or may not normalise.
    ExpectNear(force, row.force, 2.0, what + " force");
    ExpectNear(torque, row.torque, 1e-6, what + " torque");
  }
}

TEST_F(CapsuleTest, FourLandingEnginesAtFullLiftAlongTheAxisOnly) {
  for (THRUSTER_HANDLE th : cap->landing_engines) cap->SetThrusterLevel(th, 1.0);
  VECTOR3 force, torque;
  sim::ThrustForceAndTorque(*rec, force, torque);
  ExpectNear(force, {0, 0, 4 * 70000 * 0.7071}, 2.0, "force");  // 0.7071 is a rounded 1/sqrt(2)
  ExpectNear(torque, {0, 0, 0}, 1e-6, "torque");
}

TEST_F(CapsuleTest, LandingEngineFlamesAtTheNozzlesAgainstTheThrust) {
  ASSERT_GE(rec->exhausts.size(), 4u);
  const VECTOR3 flame_pos[4] = {
      {1.36, 1.23, 0.17}, {1.23, -1.36, 0.17}, {-1.36, 1.23, 0.17}, {-1.23, -1.36, 0.17}};
  for (int i = 0; i < 4; ++i) {
    const std::string what = "engine " + std::to_string(i);
    const sim::Exhaust &ex = rec->exhausts[i];
    const auto *th = static_cast<const sim::Thruster *>(cap->landing_engines[i]);
    EXPECT_EQ(ex.thruster, th) << what;
    ExpectNear(ex.pos, flame_pos[i], 1e-12, what + " flame position");
    // The host keeps thrust directions as unit vectors; the tables' 0.7071 is
    // a rounded 1/sqrt(2), so compare directions, not the rounded numbers.
    ExpectNear(unit(ex.dir), -unit(th->dir), 1e-12, what + " flame direction");
    EXPECT_EQ(ex.lscale, 4.0);
    EXPECT_EQ(ex.wscale, 0.3);
  }

  // Two plumes per engine, record A for all four first, then record B, each
  // at its engine's flame point and driven by that engine.
  std::vector<const sim::Stream *> plumes;
  for (const auto &s : rec->streams)
    if (s->kind == sim::Stream::kExhaust) plumes.push_back(s.get());
  ASSERT_EQ(plumes.size(), 8u);
  for (int k = 0; k < 8; ++k) {
    const std::string what = "plume " + std::to_string(k);
    EXPECT_EQ(plumes[k]->thruster, cap->landing_engines[k % 4]) << what;
    ExpectNear(plumes[k]->pos, flame_pos[k % 4], 1e-12, what);
    ASSERT_TRUE(plumes[k]->has_spec) << what;
    EXPECT_EQ(plumes[k]->spec.srcsize, k < 4 ? 0.4 : 0.25) << what;
    ASSERT_NE(plumes[k]->spec.tex, nullptr) << what;
    EXPECT_EQ(static_cast<const sim::Texture *>(plumes[k]->spec.tex)->name, "Contrail3");
  }
}

// The pod flames are drawn away from the thrusters' model positions, so the
// flames could easily tell a different story from the physics. What the
// crew sees must match: the reaction of a rotation thruster's flames turns
// the capsule about the thruster's own torque axis the same way, and that of
// a translation thruster's flames pushes it the same way.
TEST_F(CapsuleTest, AttitudeFlamesTellTheSameStoryAsTheirThrusters) {
  ASSERT_EQ(rec->exhausts.size(), 44u);
  for (int i = 0; i < 24; ++i) {
    const std::string what = "rcs thruster " + std::to_string(i);
    const auto *th = static_cast<const sim::Thruster *>(cap->rcs_thrusters[i]);
    VECTOR3 flame_force{0, 0, 0}, flame_torque{0, 0, 0};
    int flames = 0;
    for (size_t e = 4; e < rec->exhausts.size(); ++e) {
      const sim::Exhaust &ex = rec->exhausts[e];
      if (ex.thruster != th) continue;
      ++flames;
      EXPECT_EQ(ex.lscale, 4.0);
      EXPECT_EQ(ex.wscale, 0.15);
      ASSERT_NE(ex.tex, nullptr);
      EXPECT_EQ(static_cast<const sim::Texture *>(ex.tex)->name, "ostrel1/Ostrel_atrcs");
      const VECTOR3 reaction = -ex.dir;
      flame_force += reaction;
      flame_torque += crossp(reaction, ex.pos);
    }
    const bool two_flames = i < 12 || (i >= 16 && i < 20);
    EXPECT_EQ(flames, two_flames ? 2 : 1) << what;
    if (i < 12) {
      const VECTOR3 torque = crossp(th->dir, th->pos);
      EXPECT_GT(dotp(flame_torque, torque), 0.0) << what;
    } else {
      EXPECT_GT(dotp(flame_force, th->dir), 0.0) << what;
    }
  }
}
