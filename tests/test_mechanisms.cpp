// The mechanisms as the host sees them: animation states and the poses the
// host computes for the mesh groups, the grapple attachment point, beacons,
// and the trunk release ending in the trunk's jettison.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "sim/world/animation.h"
#include "sim/units.h"
#include "tests/test_mass_fixture.h"

namespace {

using mass_testing::FreshCapsuleTest;
using ostrel1::kMeshCapsule;
using ostrel1::kMeshTrunk;

using sim::kPi;

// Compares the distance between two points, not single components; a distance equal to tol still
// passes.
bool Near(const VECTOR3 &a, const VECTOR3 &b, double tol) { return length(a - b) <= tol; }

std::string Str(const VECTOR3 &v) {
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// Columns a, b, c with b, c completing a the same way for any a, so two such
// bases give a proper rotation between them.
MATRIX3 Basis(const VECTOR3 &a_in) {
  const VECTOR3 a = unit(a_in);
  // The helper axis must not be nearly parallel to a, or the cross product shrinks towards zero
  // and unit() has nothing to normalise. For a = (0, 0, 1) the x axis is used, giving b = (0, 1,
  // 0) and c = (-1, 0, 0).
  const VECTOR3 h = std::fabs(a.x) < 0.9 ? _V(1, 0, 0) : _V(0, 1, 0);
  const VECTOR3 b = unit(crossp(a, h));
  const VECTOR3 c = crossp(a, b);
  // MATRIX3 is filled row by row, so listing a.x, b.x, c.x first is what puts the vectors into
  // columns.
  return MATRIX3{a.x, b.x, c.x, a.y, b.y, c.y, a.z, b.z, c.z};
}

MATRIX3 Mul(const MATRIX3 &m, const MATRIX3 &n) {
  // The product is built column by column: each column of n is sent through m, and the results are
  // written back in row order.
  auto col = [&](double x, double y, double z) { return mul(m, _V(x, y, z)); };
  VECTOR3 c1 = col(n.m11, n.m21, n.m31), c2 = col(n.m12, n.m22, n.m32), c3 = col(n.m13, n.m23, n.m33);
  return MATRIX3{c1.x, c2.x, c3.x, c1.y, c2.y, c3.y, c1.z, c2.z, c3.z};
}

// For the orthonormal matrices from Basis the transpose is also the inverse, which PointSunAlong
// relies on.
MATRIX3 Transpose(const MATRIX3 &m) {
  return MATRIX3{m.m11, m.m21, m.m31, m.m12, m.m22, m.m32, m.m13, m.m23, m.m33};
}

class MechanismTest : public FreshCapsuleTest {
 protected:
  double AnimState(UINT anim) const { return rec->animations[anim].state; }

  void Run(double seconds, double dt) {
    // Rounding keeps the step count right when the division falls just below a whole number;
    // truncating could lose a step. A duration that is no multiple of dt is rounded to the nearest
    // step.
    const int n = static_cast<int>(std::lround(seconds / dt));
    for (int i = 0; i < n; ++i) PreStep(dt);
  }

  // Turns the capsule so that the sun (the global origin) lies along the
  // given vessel-frame direction.
  void PointSunAlong(const VECTOR3 &vessel_dir) {
    // The transposed basis takes vessel_dir to the x axis, and the other basis takes the x axis to
    // the direction from the capsule to the origin. Chained, they map the vessel-frame direction
    // onto the sun.
    rec->rot_VG = Mul(Basis(-rec->pos_G), Transpose(Basis(vessel_dir)));
    VECTOR3 l;
    cap->Global2Local(_V(0, 0, 0), l);
    // Checks the rotation through the host's own transform. A failed ASSERT leaves this helper but
    // not the calling test.
    ASSERT_TRUE(Near(unit(l), unit(vessel_dir), 1e-9)) << Str(l);
  }

  // Wings spread and tracking under way, as after a completed deployment.
  void SpreadWings() {
    cap->solar_deploy_state = 0;
    // The position counts down, 1.0 for folded and 0.0 for spread. Callers set solar_track_state
    // themselves afterwards.
    cap->solar_deploy_pos = 0.0;
  }

  // The direction the mount has turned the panels' +z to.
  VECTOR3 MountedZ() const { return sim::AnimatedDirection(*rec, kMeshTrunk, 1, _V(0, 0, 1)); }

  void GrapplePose(VECTOR3 &pos, VECTOR3 &dir, VECTOR3 &rot) const {
    cap->GetAttachmentParams(cap->grapple_attachment, pos, dir, rot);
  }
  // Needs three lit beacons, as BeaconsOff needs three dark ones, so a mixed state fails both.
  bool BeaconsOn() const {
    return cap->beacons[0].active && cap->beacons[1].active && cap->beacons[2].active;
  }
  bool BeaconsOff() const {
    return !cap->beacons[0].active && !cap->beacons[1].active && !cap->beacons[2].active;
  }
};

// ---------------------------------------------------------------- solar deployment

TEST_F(MechanismTest, WingsStayFoldedUntilBelowPointEightAndSpreadIn25s) {
  // The mesh at rest has its wings spread; folding is what the animation adds, so the first
  // pre-step is needed before the folded pose can be read.
  const VECTOR3 spread = sim::GroupRestCentroid(*rec, kMeshTrunk, 4);
  PreStep(0.5);
  const VECTOR3 folded = sim::GroupCentroid(*rec, kMeshTrunk, 4);
  ASSERT_FALSE(Near(folded, spread, 0.5)) << "a fresh capsule shows its wings folded";

  cap->solar_deploy_state = 1;
  // Deployment takes 1/25 off the position per second: after 4.5 s it is 0.82, still above the 0.8
  // where the wings start to move, and after 5.5 s it is 0.78.
  Run(4.5, 0.5);
  EXPECT_TRUE(Near(sim::GroupCentroid(*rec, kMeshTrunk, 4), folded, 1e-9)) << "no motion above 0.8";
  Run(1.0, 0.5);
  EXPECT_FALSE(Near(sim::GroupCentroid(*rec, kMeshTrunk, 4), folded, 1e-3)) << "moving below 0.8";

  Run(19.0, 0.5);  // 24.5 s in
  EXPECT_EQ(cap->solar_deploy_state, 1);
  EXPECT_EQ(cap->solar_track_state, 0);
  // Running half a second past the nominal 25 s avoids depending on rounding in the last step; the
  // position must then be exactly 0.
  Run(1.0, 0.5);  // 25.5 s in
  EXPECT_EQ(cap->solar_deploy_state, 0);
  EXPECT_EQ(cap->solar_deploy_pos, 0.0);
  EXPECT_EQ(cap->solar_track_state, 1) << "tracking starts in the step the deployment ends";
  for (UINT g = 1; g <= 8; ++g) {
    const VECTOR3 rest = sim::GroupRestCentroid(*rec, kMeshTrunk, g);
    // Spread means unmoved by the folding, only turned by the mount (the
    // host keeps angles in single precision).
    EXPECT_TRUE(Near(sim::GroupCentroid(*rec, kMeshTrunk, g),
                     sim::RotateAboutAxisHost(rest, _V(1, 0, 0), 2 * kPi * cap->solar_track_pos), 1e-6))
        << "panel " << g;
  }
}

// ---------------------------------------------------------------- sun tracking

struct TrackCase {
  const char *what;
  VECTOR3 sun;           // vessel frame
  // Turns are fractions of a full circle that wrap at 1, so 0.9 and 0.1 are 0.2 apart.
  double start, settle;  // turns
  int first_move;        // +1 forward, -1 backward
};
void PrintTo(const TrackCase &c, std::ostream *os) { *os << c.what; }

class SolarTrackingTable : public MechanismTest, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(SolarTrackingTable, TurnsTheShorterWayAndSettlesOnTheSunAngle) {
  const TrackCase &c = GetParam();
  SpreadWings();
  cap->solar_track_state = 1;
  cap->solar_track_pos = c.start;
  PointSunAlong(c.sun);

  PreStep(0.1);
  double moved = cap->solar_track_pos - c.start;
  // Undoes the wrap at 0. A backward step from 0.0 stores 0.996, and the raw difference of 0.996
  // becomes -0.004.
  if (moved > 0.5) moved -= 1.0;
  if (moved < -0.5) moved += 1.0;
  EXPECT_NEAR(moved, c.first_move * 0.004, 1e-12) << c.what;

  // At 0.04 turns per second, 20 s covers 0.8 turns, more than the half turn that the shorter way
  // can need at most.
  Run(20.0, 0.1);
  EXPECT_NEAR(cap->solar_track_pos, c.settle, 1e-12) << c.what;
  PreStep(0.1);
  EXPECT_NEAR(cap->solar_track_pos, c.settle, 1e-12) << c.what << ": stays settled";
  EXPECT_EQ(AnimState(cap->solar_track_anim), cap->solar_track_pos);
  // Turning +z about the x axis gives (0, sin, cos), so a settled position of 0.25 leaves the
  // mount's +z along +y.
  const double turn = 2 * kPi * c.settle;
  EXPECT_TRUE(Near(MountedZ(), _V(0, std::sin(turn), std::cos(turn)), 1e-6)) << c.what << Str(MountedZ());
}

INSTANTIATE_TEST_SUITE_P(SunDirections, SolarTrackingTable,
                         ::testing::Values(TrackCase{"sun along +z, from 0", {0, 0, 1}, 0.0, 0.25, +1},
                                           TrackCase{
                                               "sun along -z, back across 0", {0, 0, -1}, 0.0, 0.75, -1},
                                           TrackCase{"sun along -y, from 0.9", {0, -1, 0}, 0.9, 0.5, -1},
                                           TrackCase{"sun along +y, from 0.3", {0, 1, 0}, 0.3, 0.0, -1}));

TEST_F(MechanismTest, TrackingWithinOneStepSettlesExactly) {
  SpreadWings();
  cap->solar_track_state = 1;
  // Only 0.0001 turns remain, so a full step would overshoot to 0.2539; the tracker has to stop on
  // the target.
  cap->solar_track_pos = 0.2499;
  PointSunAlong(_V(0, 0, 1));
  PreStep(0.1);  // one step is 0.004 turns
  EXPECT_NEAR(cap->solar_track_pos, 0.25, 1e-12);
}

struct LockCase {
  double start;
  int first_move;
  double seconds;  // to reach 0
};
void PrintTo(const LockCase &c, std::ostream *os) { *os << "from " << c.start; }

class SolarLockingTable : public MechanismTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(SolarLockingTable, LocksAtZeroTheShorterWay) {
  const LockCase &c = GetParam();
  SpreadWings();
  // State 2 is locking, on its way to 0; state 3 is locked.
  cap->solar_track_state = 2;
  cap->solar_track_pos = c.start;
  PreStep(0.5);
  EXPECT_NEAR(cap->solar_track_pos - c.start, c.first_move * 0.02, 1e-12);
  // Together with the first step this reaches half a second before the expected end, and the next
  // run ends half a second after it, so the arrival is bracketed.
  Run(c.seconds - 1.0, 0.5);
  EXPECT_EQ(cap->solar_track_state, 2);
  Run(1.0, 0.5);
  EXPECT_EQ(cap->solar_track_state, 3);
  // Zero must be stored exactly, also when the mount came forward through 1.0 from 0.6.
  EXPECT_EQ(cap->solar_track_pos, 0.0);
  EXPECT_TRUE(Near(MountedZ(), _V(0, 0, 1), 1e-12));
}

// At 0.04 turns per second, 0.6 needs 0.4 turns forward, or 10 s. From 0.5 both ways are equally
// long, and the tie goes backward in 12.5 s.
INSTANTIATE_TEST_SUITE_P(Starts, SolarLockingTable,
                         ::testing::Values(LockCase{0.6, +1, 10.0}, LockCase{0.5, -1, 12.5}));

TEST_F(MechanismTest, LockedShowsZeroButKeepsThePosition) {
  SpreadWings();
  cap->solar_track_state = 3;
  cap->solar_track_pos = 0.4;
  PreStep(0.1);
  EXPECT_EQ(AnimState(cap->solar_track_anim), 0.0);
  EXPECT_TRUE(Near(MountedZ(), _V(0, 0, 1), 1e-12));
  // Locking overrides what is shown, not what is stored, so tracking later resumes from 0.4 and
  // its first step gives 0.396, not a step from 0.
  EXPECT_EQ(cap->solar_track_pos, 0.4);

  cap->solar_track_state = 1;  // tracking again, towards 0.25
  PointSunAlong(_V(0, 0, 1));
  PreStep(0.1);
  EXPECT_NEAR(cap->solar_track_pos, 0.396, 1e-12);
}

// ---------------------------------------------------------------- grapple and beacons

TEST_F(MechanismTest, GrappleDeploysIn10sAndMovesItsPoint) {
  VECTOR3 pos, dir, rot;
  GrapplePose(pos, dir, rot);
  EXPECT_TRUE(Near(pos, _V(0, 1.643, 0.666), 1e-12));
  const VECTOR3 arm_rest = sim::GroupRestCentroid(*rec, kMeshCapsule, 1);

  cap->grapple_state = 1;
  // Travel is 0.1 per second, so this stops at 0.95 with the grapple still in state 1, deploying.
  // State 2 is deployed, 3 is stowing and 0 is stowed.
  Run(9.5, 0.5);
  EXPECT_EQ(cap->grapple_state, 1);
  EXPECT_TRUE(BeaconsOff());
  GrapplePose(pos, dir, rot);
  EXPECT_TRUE(Near(pos, _V(0, 1.643, 0.666), 1e-12)) << "the point waits for the end of travel";

  Run(1.0, 0.5);
  EXPECT_EQ(cap->grapple_state, 2);
  EXPECT_EQ(cap->grapple_pos, 1.0);
  EXPECT_TRUE(BeaconsOn());
  GrapplePose(pos, dir, rot);
  EXPECT_TRUE(Near(pos, _V(0, 1.843, 0.666), 1e-12));
  EXPECT_TRUE(Near(dir, _V(0, 0.983965, 0.178361), 1e-6));
  // The rotation reference stays perpendicular to the direction: both lie in the y-z plane and
  // their products cancel.
  EXPECT_TRUE(Near(rot, _V(0, -0.178361, 0.983965), 1e-6));
  // The arm has swung over through 174 degrees about its hinge line.
  const VECTOR3 hinge = _V(0, 1.711, 0.43);
  const VECTOR3 expected = hinge + sim::RotateAboutAxisHost(arm_rest - hinge, _V(1, 0, 0), 174 * kPi / 180);
  // Makes sure the expected pose is well away from rest; otherwise an arm that had not moved could
  // pass the next check.
  ASSERT_FALSE(Near(expected, arm_rest, 0.1));
  EXPECT_TRUE(Near(sim::GroupCentroid(*rec, kMeshCapsule, 1), expected, 1e-6));
}

TEST_F(MechanismTest, GrappleReversedMidTravelStowsFromWhereItIs) {
  cap->grapple_state = 1;
  Run(3.0, 0.5);
  ASSERT_NEAR(cap->grapple_pos, 0.3, 1e-12);
  cap->grapple_state = 2;  // pretend it had arrived, so the point is deployed
  // The pose is set by hand because no pre-step ran the arrival. Without it the point would still
  // be in its stowed place and the check after reversing would prove nothing.
  cap->SetGrappleDeployedPose();

  cap->grapple_state = 3;
  PreStep(0.5);
  EXPECT_NEAR(cap->grapple_pos, 0.25, 1e-12);
  VECTOR3 pos, dir, rot;
  GrapplePose(pos, dir, rot);
  EXPECT_TRUE(Near(pos, _V(0, 1.643, 0.666), 1e-12)) << "stowed pose from the first stowing step";
  EXPECT_TRUE(Near(dir, _V(0, -0.983965, -0.178361), 1e-6));

  // Lit by hand so that the end of stowing has something to switch off. From 0.25, 2 s leads to
  // 0.05, still stowing, and the next second reaches 0.
  cap->SetBeaconsActive(true);
  Run(2.0, 0.5);
  EXPECT_EQ(cap->grapple_state, 3);
  Run(1.0, 0.5);
  EXPECT_EQ(cap->grapple_state, 0);
  EXPECT_EQ(cap->grapple_pos, 0.0);
  EXPECT_EQ(AnimState(cap->grapple_anim), 0.0);
  EXPECT_TRUE(BeaconsOff());
}

TEST_F(MechanismTest, GrappleLoadedDeployingAtOneCompletesInTheFirstStep) {
  cap->grapple_state = 1;
  // Position and state disagree, as a loaded scenario can have it. Arrival must still do its work,
  // moving the point and lighting the beacons, although no travel is left.
  cap->grapple_pos = 1.0;
  PreStep(0.1);
  EXPECT_EQ(cap->grapple_state, 2);
  EXPECT_TRUE(BeaconsOn());
  VECTOR3 pos, dir, rot;
  GrapplePose(pos, dir, rot);
  EXPECT_TRUE(Near(pos, _V(0, 1.843, 0.666), 1e-12));
}

struct BeaconCase {
  const char *what;
  int grapple_state;
  bool held, docked, on_before, on_after;
};
void PrintTo(const BeaconCase &c, std::ostream *os) { *os << c.what; }

class BeaconTable : public MechanismTest, public ::testing::WithParamInterface<BeaconCase> {};

TEST_P(BeaconTable, FlashOnlyWhileDeployedFreeAndUndocked) {
  const BeaconCase &c = GetParam();
  sim::Vessel *other = world->CreateVessel("Arm", "ostrel1_capsule", testing_support::FlyingStatus(*world));
  if (c.held) {
    // The grapple point is a parent-side attachment, so the other vessel acts as carrier and this
    // capsule hangs from it.
    ASSERT_TRUE(world->Attach(other,
                              static_cast<sim::Attachment *>(other->iface->GetAttachmentHandle(false, 0)),
                              rec, static_cast<sim::Attachment *>(cap->grapple_attachment)));
  }
  // The dock's mate is set directly, without a docking manoeuvre, as the docked flag is the sole
  // thing under test.
  if (c.docked) rec->docks[0]->mate = other;
  cap->grapple_state = c.grapple_state;
  cap->grapple_pos = c.grapple_state == 2 ? 1.0 : 0.0;
  // Where a change is expected the beacons start in the opposite state, so a pre-step that did
  // nothing would be noticed.
  cap->SetBeaconsActive(c.on_before);
  PreStep(0.1);
  EXPECT_EQ(cap->beacons[0].active, c.on_after) << c.what;
  EXPECT_EQ(cap->beacons[2].active, c.on_after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    States, BeaconTable,
    ::testing::Values(BeaconCase{"deployed and free", 2, false, false, false, true},
                      BeaconCase{"deployed, something on it", 2, true, false, true, false},
                      BeaconCase{"deployed, docked", 2, false, true, true, false},
                      BeaconCase{"deployed, docked, were off", 2, false, true, false, false},
                      BeaconCase{"stowed leaves them alone", 0, false, false, false, false}));

struct RestoreCase {
  const char *htch;  // the scenario line
  bool deployed_pose;
};
void PrintTo(const RestoreCase &c, std::ostream *os) { *os << c.htch; }

class GrappleRestoreTable : public MechanismTest, public ::testing::WithParamInterface<RestoreCase> {};

// Post-creation puts the point where a loaded grapple is; the beacons wait
// for the first pre-step.
TEST_P(GrappleRestoreTable, LoadedGrappleGetsItsPointAtCreation) {
  sim::Vessel *v = world->CreateVesselFromLines("Loaded", "ostrel1_capsule", {GetParam().htch});
  ostrel1_capsule *loaded = testing_support::Capsule(v);
  VECTOR3 pos, dir, rot;
  loaded->GetAttachmentParams(loaded->grapple_attachment, pos, dir, rot);
  EXPECT_TRUE(Near(pos, GetParam().deployed_pose ? _V(0, 1.843, 0.666) : _V(0, 1.643, 0.666), 1e-12))
      << Str(pos);
  // The new vessel has its pose but has not been stepped; the pre-step that follows lights the
  // beacons if the grapple is deployed.
  EXPECT_FALSE(loaded->beacons[0].active);
  PreStep(0.1);
  EXPECT_EQ(loaded->beacons[0].active, GetParam().deployed_pose);
}

// The deployed pose belongs to state 2. Half-way positions in states 1 and 3 both get the stowed
// point, as they do in flight.
INSTANTIATE_TEST_SUITE_P(Lines, GrappleRestoreTable,
                         ::testing::Values(RestoreCase{"HTCH 2 1.0000 0 0.0000 0 0.0000", true},
                                           RestoreCase{"HTCH 1 0.5000 0 0.0000 0 0.0000", false},
                                           RestoreCase{"HTCH 3 0.5000 0 0.0000 0 0.0000", false}));

// The transform records are one set for the module; each capsule's poses
// still follow only its own animation states.
TEST_F(MechanismTest, CapsulesShareTransformsButNotPoses) {
  sim::Vessel *other = world->CreateVessel("Other", "ostrel1_capsule", testing_support::FlyingStatus(*world));
  const VECTOR3 rest = sim::GroupRestCentroid(*other, kMeshCapsule, 3);
  cap->grapple_state = 1;
  Run(11.0, 0.5);
  ASSERT_EQ(cap->grapple_state, 2);
  EXPECT_FALSE(
      Near(sim::GroupCentroid(*rec, kMeshCapsule, 3), sim::GroupRestCentroid(*rec, kMeshCapsule, 3), 0.1));
  // Other goes on at rest although the shared transforms have been used to swing this capsule's
  // group away.
  EXPECT_TRUE(Near(sim::GroupCentroid(*other, kMeshCapsule, 3), rest, 1e-12));
  EXPECT_EQ(rec->animation_components.size(), other->animation_components.size());
  // Compares pointers, not contents: both vessels must refer to the same transform records.
  for (size_t i = 0; i < rec->animation_components.size(); ++i)
    EXPECT_EQ(rec->animation_components[i]->transform, other->animation_components[i]->transform);
}

// ---------------------------------------------------------------- hatch

TEST_F(MechanismTest, HatchTakes10sAndReversesFromWhereItIs) {
  const VECTOR3 closed = sim::GroupCentroid(*rec, kMeshCapsule, 13);
  cap->hatch_state = 1;
  // One second brings the position to 0.1, the end of the slide, so the full 0.065 m aft shows and
  // nothing else.
  Run(1.0, 0.5);
  // Before 0.1 only the slide aft acts.
  EXPECT_TRUE(Near(sim::GroupCentroid(*rec, kMeshCapsule, 13), closed + _V(0, 0, -0.065), 1e-9));
  Run(2.0, 0.5);
  ASSERT_NEAR(cap->hatch_pos, 0.3, 1e-12);
  const VECTOR3 at_03 = sim::GroupCentroid(*rec, kMeshCapsule, 13);

  // State 3 closes from the current 0.3 without finishing the opening first: 0.25 after one step,
  // 0.05 after 2 s more, then 0.
  cap->hatch_state = 3;
  PreStep(0.5);
  EXPECT_NEAR(cap->hatch_pos, 0.25, 1e-12);
  Run(2.0, 0.5);
  EXPECT_EQ(cap->hatch_state, 3);
  Run(1.0, 0.5);
  EXPECT_EQ(cap->hatch_state, 0);
  EXPECT_TRUE(Near(sim::GroupCentroid(*rec, kMeshCapsule, 13), closed, 1e-12));

  cap->hatch_state = 1;
  Run(9.5, 0.5);
  EXPECT_EQ(cap->hatch_state, 1);
  Run(1.0, 0.5);
  EXPECT_EQ(cap->hatch_state, 2);
  EXPECT_EQ(AnimState(cap->hatch_anim), 1.0);
  // The open pose must differ from the one at 0.3, which shows that the motion carries on after
  // the early part.
  EXPECT_FALSE(Near(sim::GroupCentroid(*rec, kMeshCapsule, 13), at_03, 0.1));
}

// ---------------------------------------------------------------- trunk release

TEST_F(MechanismTest, TrunkReleaseJettisonsTheTrunkAfterOneSecond) {
  cap->trunk_release_state = 1;  // as key M leaves it
  // Four steps of 0.25 add up to exactly 1.0 in binary, and reaching 1.0 is not yet the end: the
  // jettison comes in the following step.
  Run(1.0, 0.25);
  EXPECT_EQ(cap->trunk_jettisoned, 0);
  EXPECT_EQ(world->FindVessel("Ostrel_Trunk"), nullptr);
  EXPECT_EQ(AnimState(cap->trunk_release_anim), 1.0);
  PreStep(0.25);
  EXPECT_EQ(cap->trunk_release_state, 2);
  EXPECT_EQ(cap->trunk_jettisoned, 1);
  sim::Vessel *trunk = world->FindVessel("Ostrel_Trunk");
  ASSERT_NE(trunk, nullptr);
  EXPECT_EQ(trunk->class_name, "ostrel1/ostrel1_trunk");

  // The trunk-borne mechanisms stop with the trunk gone.
  cap->solar_deploy_state = 1;
  cap->trunk_release_state = 1;
  PreStep(0.25);
  // The deployment was started after the jettison, yet its position remains at the folded 1.0.
  EXPECT_EQ(cap->solar_deploy_pos, 1.0);
  EXPECT_EQ(cap->trunk_release_pos, 1.0);
}

TEST_F(MechanismTest, ReleasedStateFromAScenarioWaitsWithTheTrunkOn) {
  // Jettison belongs to the step that finishes the release in state 1. Being in state 2 from the
  // start triggers nothing, and the odd position 0.4 is left as loaded.
  cap->trunk_release_state = 2;
  cap->trunk_release_pos = 0.4;
  Run(2.0, 0.5);
  EXPECT_EQ(cap->trunk_jettisoned, 0);
  EXPECT_EQ(cap->trunk_release_pos, 0.4);
}

}  // namespace
