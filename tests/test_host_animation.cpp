// The host's animations and the poses it computes: progress over a state
// range, clamping, parent chains across animations, the rotation sense, and
// the capsule's own meshes against the animations that move them.
#include <cmath>
#include <limits>
#include <string>

#include "sim/world/animation.h"
#include "sim/units.h"
#include "tests/support/fixture.h"
#include "tests/test_host_mesh_fixture.h"

namespace {

using mesh_fixture::ScratchWorldTest;

using sim::kPi;
using testing_support::ExpectNear;
constexpr double kRad = sim::kRadPerDeg;

TEST(HostRotation, PositiveAnglesTurnAsThePhysicsDoes) {
  struct Case {
    const char *what;
    VECTOR3 axis, from, to;
  };
  const Case cases[] = {
      {"about +x: +z towards +y", {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {"about +y: +x towards +z", {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
      {"about +z: +y towards +x", {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
      {"about -z: +x towards +y", {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
      {"along the axis: fixed", {0, 1, 0}, {0, 2, 0}, {0, 2, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ExpectNear(sim::RotateAboutAxisHost(c.from, c.axis, kPi / 2), c.to, 1e-9);
  }
  // Same sense as the attitude kinematics of the physics, where a body-fixed
  // vector r turning at rate w moves by r x w (componentwise) per second.
  const VECTOR3 w{0.3, -0.2, 0.5}, r{0.4, 1.0, -0.7};
  const double dt = 1e-6;
  const VECTOR3 turned = sim::RotateAboutAxisHost(r, unit(w), length(w) * dt);
  ExpectNear((turned - r) / dt, crossp(r, w), 1e-5);
}

// Fixture: mesh 0 with a base group 0 and an arm group 1, a triangle at x = 2.
const char *kArm =
    "v -0.1 0 0\nv 0.1 0 0\nv 0 0.1 0\nv 2 0 0\nv 2 1 0\nv 2 0 1\n"
    "g base\nf 1 2 3\ng arm\nf 4 5 6\n";

class HostAnimationTest : public ScratchWorldTest {
 protected:
  void SetUp() override {
    ScratchWorldTest::SetUp();
    Write("Meshes/fx/arm.obj", kArm);
    v = Bare("anim");
    ASSERT_NE(v, nullptr) << Messages();
    vi = v->iface;
    const VECTOR3 ofs{0, 0, 10};
    ASSERT_EQ(vi->AddMesh("fx/arm", &ofs), 0u);
    ASSERT_EQ(vi->AddMesh("fx/arm"), 1u);
  }

  sim::Vessel *v = nullptr;
  VESSEL *vi = nullptr;
};

// A rotation of group 1 over states 0.5..1 hanging on a translation of the
// whole animation over 0..1: closed form at each state.
TEST_F(HostAnimationTest, RotationOnAParentTranslationFollowsEachStateRange) {
  static UINT arm[] = {1};
  static MGROUP_TRANSLATE lift(0, nullptr, 0, {0, 0, -2});
  static MGROUP_ROTATE swing(0, arm, 1, {1, 0, 0}, {0, 0, 5}, static_cast<float>(90 * kRad));
  // The same group number on mesh 1 must not move mesh 0.
  static MGROUP_TRANSLATE elsewhere(1, arm, 1, {100, 0, 0});
  const UINT a = vi->CreateAnimation(0);
  ANIMATIONCOMPONENT_HANDLE p = vi->AddAnimationComponent(a, 0, 1, &lift);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(vi->AddAnimationComponent(a, 0.5, 1, &swing, p), nullptr);
  ASSERT_NE(vi->AddAnimationComponent(a, 0, 1, &elsewhere), nullptr);

  struct Case {
    double set, state;
  };
  const Case cases[] = {{0, 0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1, 1}, {-0.5, 0}, {3, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    ASSERT_TRUE(vi->SetAnimation(a, c.set));
    EXPECT_EQ(vi->GetAnimation(a), c.state);
    const double th = std::clamp((c.state - 0.5) / 0.5, 0.0, 1.0) * kPi / 2;
    const VECTOR3 lifted{0, 0, -2 * c.state};
    // (2,0,0) is 1 m out from the hinge at (1,0,0); about +z it turns to -y.
    ExpectNear(sim::AnimatedPoint(*v, 0, 1, {2, 0, 0}), VECTOR3{1 + std::cos(th), -std::sin(th), 0} + lifted,
               1e-6);
    ExpectNear(sim::AnimatedDirection(*v, 0, 1, {1, 0, 0}), {std::cos(th), -std::sin(th), 0}, 1e-6);
    // The base is named by no component, and group 1 of mesh 1 only by the shift.
    ExpectNear(sim::AnimatedPoint(*v, 0, 0, {2, 0, 0}), {2, 0, 0}, 1e-9);
    ExpectNear(sim::AnimatedPoint(*v, 1, 1, {2, 0, 0}), {2 + 100 * c.state, 0, 0}, 1e-9);
  }

  // Centroid of the arm (2, 1/3, 1/3) at state 1, in mesh and vessel coordinates.
  const VECTOR3 want{1 + 1.0 / 3, -1, 1.0 / 3 - 2};
  ExpectNear(sim::GroupRestCentroid(*v, 0, 1), {2, 1.0 / 3, 1.0 / 3}, 1e-9);
  ExpectNear(sim::GroupCentroid(*v, 0, 1), want, 1e-6);
  ExpectNear(sim::VesselGroupCentroid(*v, 0, 1), want + VECTOR3{0, 0, 10}, 1e-6);
  ASSERT_EQ(sim::AnimatedVertices(*v, 0, 1).size(), 3u);
  ExpectNear(sim::AnimatedVertices(*v, 0, 1)[0], {1, -1, -2}, 1e-6);

  EXPECT_FALSE(sim::HasGroup(*v, 0, 2));
  EXPECT_TRUE(std::isnan(sim::GroupCentroid(*v, 0, 2).x));
  EXPECT_TRUE(sim::AnimatedVertices(*v, 7, 0).empty());

  // NaN is refused and leaves the state alone.
  EXPECT_FALSE(vi->SetAnimation(a, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(vi->GetAnimation(a), 1.0);
}

// Child, parent and grandparent in two animations: the child's own turn
// comes first, then the parent's, then the grandparent's shift, each at the
// state of its own animation. Rotations in another order give other points.
TEST_F(HostAnimationTest, ChainsApplyChildFirstEachAtItsOwnAnimationsState) {
  static UINT arm[] = {1};
  static MGROUP_TRANSLATE up(0, nullptr, 0, {0, 5, 0});
  static MGROUP_ROTATE tilt(0, nullptr, 0, {0, 0, 0}, {1, 0, 0}, static_cast<float>(90 * kRad));
  static MGROUP_ROTATE turn(0, arm, 1, {0, 0, 0}, {0, 0, 1}, static_cast<float>(90 * kRad));
  const UINT child_anim = vi->CreateAnimation(0);
  const UINT parent_anim = vi->CreateAnimation(0);
  ANIMATIONCOMPONENT_HANDLE g = vi->AddAnimationComponent(parent_anim, 0, 0.5, &up);
  ANIMATIONCOMPONENT_HANDLE p = vi->AddAnimationComponent(parent_anim, 0.5, 1, &tilt, g);
  ASSERT_NE(vi->AddAnimationComponent(child_anim, 0, 1, &turn, p), nullptr);

  struct Case {
    double child, parent;
    VECTOR3 want;
  };
  const Case cases[] = {
      {0, 0, {1, 0, 0}},
      {1, 0, {0, -1, 0}},   // own turn only
      {0, 1, {1, 5, 0}},    // tilt leaves x alone, then the shift
      {1, 0.5, {0, 4, 0}},  // turn, no tilt yet, full shift
      {1, 1, {0, 5, 1}},    // turn to -y, tilt takes -y to +z, then the shift
      {0.5,
       0.75,
       {std::cos(kPi / 4), 5 - std::sin(kPi / 4) * std::cos(kPi / 4), std::sin(kPi / 4) * std::sin(kPi / 4)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.child) + " / " + std::to_string(c.parent));
    vi->SetAnimation(child_anim, c.child);
    vi->SetAnimation(parent_anim, c.parent);
    ExpectNear(sim::AnimatedPoint(*v, 0, 1, {1, 0, 0}), c.want, 1e-6);
  }
}

TEST_F(HostAnimationTest, EmptyStateRangeJumpsAtItsState) {
  static UINT arm[] = {1};
  static MGROUP_TRANSLATE jump(0, arm, 1, {1, 0, 0});
  const UINT a = vi->CreateAnimation(0.2);
  EXPECT_EQ(vi->GetAnimation(a), 0.2);
  ASSERT_NE(vi->AddAnimationComponent(a, 0.5, 0.5, &jump), nullptr);
  for (double s : {0.0, 0.49, 0.5, 1.0}) {
    vi->SetAnimation(a, s);
    EXPECT_EQ(sim::AnimatedPoint(*v, 0, 1, {0, 0, 0}).x, s >= 0.5 ? 1.0 : 0.0) << s;
  }
}

TEST_F(HostAnimationTest, BadComponentsAndAnimationsAreRefused) {
  static UINT arm[] = {1};
  static MGROUP_TRANSLATE t(0, arm, 1, {1, 0, 0});
  const UINT a = vi->CreateAnimation(0);
  sim::Vessel *w = Bare("other");
  ASSERT_NE(w, nullptr);
  w->iface->CreateAnimation(0);
  ANIMATIONCOMPONENT_HANDLE foreign = w->iface->AddAnimationComponent(0, 0, 1, &t);
  ASSERT_NE(foreign, nullptr);
  int not_a_component = 0;

  world->messages().clear();
  EXPECT_EQ(vi->AddAnimationComponent(a + 1, 0, 1, &t), nullptr);
  EXPECT_EQ(vi->AddAnimationComponent(a, 0, 1, nullptr), nullptr);
  EXPECT_EQ(vi->AddAnimationComponent(a, 0, 1, &t, foreign), nullptr);
  EXPECT_EQ(vi->AddAnimationComponent(a, 0, 1, &t, &not_a_component), nullptr);
  EXPECT_EQ(vi->AddAnimationComponent(a, std::numeric_limits<double>::quiet_NaN(), 1, &t), nullptr);
  EXPECT_EQ(world->messages().size(), 5u) << Messages();
  EXPECT_TRUE(v->animations[a].components.empty());
  EXPECT_FALSE(vi->SetAnimation(a + 1, 0.5));
  EXPECT_EQ(vi->GetAnimation(a + 1), 0.0);
}

// ---- the capsule's meshes against its animations ----

using testing_support::CapsuleTest;

TEST_F(CapsuleTest, EveryGroupTheAnimationsMoveExistsInTheShippedMeshes) {
  ASSERT_EQ(rec->animations.size(), 5u);
  size_t named = 0;
  for (const auto &c : rec->animation_components) {
    const MGROUP_TRANSFORM *t = c->transform;
    ASSERT_NE(t, nullptr);
    for (UINT i = 0; i < t->ngrp; ++i, ++named)
      EXPECT_TRUE(sim::HasGroup(*rec, t->mesh, t->grp[i])) << "mesh " << t->mesh << " group " << t->grp[i];
  }
  EXPECT_GE(named, 8u + 11 + 1 + 1 + 5 + 1);
  for (const sim::HostMessage &m : world->messages()) EXPECT_EQ(m.text.find("which has only"), std::string::npos) << m.text;
}

// The separated trunk carries the same wings on its own mesh 0.
TEST_F(CapsuleTest, SeparatedTrunkFindsTheGroupsItAnimates) {
  world->messages().clear();
  sim::Vessel *t =
      world->CreateVessel("Trunk", "ostrel1/ostrel1_trunk", testing_support::FlyingStatus(*world));
  ASSERT_NE(t, nullptr);
  ASSERT_FALSE(t->animation_components.empty());
  for (const auto &c : t->animation_components)
    for (UINT i = 0; i < c->transform->ngrp; ++i)
      EXPECT_TRUE(sim::HasGroup(*t, c->transform->mesh, c->transform->grp[i]))
          << "mesh " << c->transform->mesh << " group " << c->transform->grp[i];
  for (const sim::HostMessage &m : world->messages()) EXPECT_EQ(m.text.find("which has only"), std::string::npos) << m.text;
}

// Each panel's inner edge lies on its hinge line, and the wings fold in
// close to the trunk: spread at deployment state 0, folded from 0.8 on.
TEST_F(CapsuleTest, SolarPanelsHingeOnTheirInnerEdgesAndFoldAgainstTheTrunk) {
  const UINT trunk = 2;
  for (UINT g = 1; g <= 8; ++g) {
    SCOPED_TRACE(g);
    const MGROUP_ROTATE *hinge = nullptr;
    for (const auto &c : rec->animation_components) {
      const MGROUP_TRANSFORM *t = c->transform;
      if (t->mesh == trunk && t->ngrp == 1 && t->grp[0] == g && t->Type() == MGROUP_TRANSFORM::ROTATE)
        hinge = static_cast<const MGROUP_ROTATE *>(t);
    }
    ASSERT_NE(hinge, nullptr);
    double inner = 1e9;
    for (const VECTOR3 &p : rec->meshes[trunk].mesh->groups[g].vertices)
      inner = std::min(inner, std::fabs(p.x));
    EXPECT_NEAR(inner, std::fabs(hinge->ref.x), 1e-3);
  }
  auto reach = [&] {
    double r = 0;
    for (UINT g = 1; g <= 8; ++g)
      for (const VECTOR3 &p : sim::AnimatedVertices(*rec, trunk, g)) r = std::max(r, std::fabs(p.x));
    return r;
  };
  rec->iface->SetAnimation(cap->solar_track_anim, 0.3);
  rec->iface->SetAnimation(cap->solar_deploy_anim, 0);
  EXPECT_GT(reach(), 7.5);
  for (double folded : {0.8, 1.0}) {
    rec->iface->SetAnimation(cap->solar_deploy_anim, folded);
    EXPECT_LT(reach(), 2.5) << folded;
  }
}

}  // namespace
