// Attachments, bases and object lookup, thruster levels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/api.h"
#include "sim/units.h"
#include "sim/world/world.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::ExpectNear;
using testing_support::FlyingStatus;
using testing_support::HorizonAttitude;
using testing_support::MakeWorld;

using sim::kPi;
constexpr double kDeg = sim::kRadPerDeg;
constexpr double kPosTol = 1e-4;  // heliocentric positions resolve ~30 micrometres

// Two plain vessels: a carrier with two child-side points, a pod with two
// parent-side points, given by the test so the geometry is known.
class AttachTest : public ::testing::Test {
 protected:
  // Both vessels are of one class, and the test adds the attachment points itself. The first
  // argument of CreateAttachment is the side: false makes a point that holds a child, true one by
  // which the vessel hangs on a parent. Then come position, direction and rotation reference in
  // the vessel's frame.
  void SetUp() override {
    world = MakeWorld();
    carrier_rec = world->CreateVessel("Carrier", "ostrel1/ostrel1_nosecone", FlyingStatus(*world));
    pod_rec = world->CreateVessel("Pod", "ostrel1/ostrel1_nosecone", FlyingStatus(*world));
    carrier = carrier_rec->iface;
    pod = pod_rec->iface;
    bay = carrier->CreateAttachment(false, {0, 1, -2}, {0, 1, 0}, {0, 0, 1}, "BAY");
    nose = carrier->CreateAttachment(false, {0, 0, 3}, {0, 0, 1}, {0, 1, 0}, "NOSE");
    hook = pod->CreateAttachment(true, {0.5, 0, 0}, {1, 0, 0}, {0, 1, 0}, "HOOK");
    ring = pod->CreateAttachment(true, {0, 0, -1}, {0, 0, -1}, {0, 1, 0}, "RING");
    // The carrier alone is placed here. Attaching has to give the pod its place, attitude and
    // rotation.
    world->PlaceVessel(carrier_rec, 10 * kDeg, 20 * kDeg, 50000, {30, 0, 700},
                       HorizonAttitude(0.4, 0.3, -0.2));
    // The spin is nonzero on all three axes, so comparing the child's rotation with the parent's
    // can't pass as zero against zero.
    carrier_rec->omega_V = {0.01, 0.02, -0.03};
  }
  // For points: the result includes the vessel's position. Directions and rates go through
  // GlobalDir, which turns them without the offset.
  VECTOR3 Global(VESSEL *v, const VECTOR3 &loc) {
    VECTOR3 g;
    v->Local2Global(loc, g);
    return g;
  }
  VECTOR3 GlobalDir(VESSEL *v, const VECTOR3 &loc) {
    VECTOR3 g;
    v->GlobalRot(loc, g);
    return g;
  }
  // Owns the vessels. The raw pointers and handles below are valid as long as the world and the
  // vessel they came from exist.
  std::unique_ptr<sim::World> world;
  sim::Vessel *carrier_rec = nullptr, *pod_rec = nullptr;
  VESSEL *carrier = nullptr, *pod = nullptr;
  ATTACHMENTHANDLE bay, nose, hook, ring;
};

// Works out the pose from the two points: HOOK's +x must oppose BAY's +y, and HOOK's +y must align
// with BAY's +z. The pod's +x therefore lies along the carrier's -y, and its origin sits at (0,
// 1.5, -2) in the carrier's frame.
TEST_F(AttachTest, ChildHangsAtThePointFacingBackAndBothSidesSeeEachOther) {
  ASSERT_TRUE(carrier->AttachChild(pod->GetHandle(), bay, hook));
  EXPECT_EQ(carrier->GetAttachmentStatus(bay), pod->GetHandle());
  EXPECT_EQ(pod->GetAttachmentStatus(hook), carrier->GetHandle());
  EXPECT_EQ(carrier->GetAttachmentStatus(nose), nullptr);
  EXPECT_EQ(pod->GetAttachmentStatus(ring), nullptr);
  // Points meet, directions oppose, rotation references align.
  ExpectNear(Global(pod, {0.5, 0, 0}), Global(carrier, {0, 1, -2}), kPosTol, "points coincide");
  ExpectNear(GlobalDir(pod, {1, 0, 0}), GlobalDir(carrier, {0, -1, 0}), 1e-12, "directions opposed");
  ExpectNear(GlobalDir(pod, {0, 1, 0}), GlobalDir(carrier, {0, 0, 1}), 1e-12, "rotations aligned");
  // The same angular velocity, seen in the child's own frame.
  VECTOR3 pw, cw;
  // Each vessel reports its rate in its own axes, so the raw numbers differ: the carrier's (0.01,
  // 0.02, -0.03) reads (-0.02, -0.03, -0.01) on the pod. Both are turned into the global frame
  // before they are compared.
  pod->GetAngularVel(pw);
  carrier->GetAngularVel(cw);
  ExpectNear(GlobalDir(pod, pw), GlobalDir(carrier, cw), 1e-12, "parent's rotation");
}

// RING points along -z and NOSE along +z, with like rotation references, so the pod takes the
// carrier's attitude and its origin hangs at z = 3 + 1 = 4 in the carrier's frame. The parent is
// moved after attaching, and the pose is checked after a step, which brings the child along.
TEST_F(AttachTest, ChildIsCarriedThroughTheStep) {
  ASSERT_TRUE(carrier->AttachChild(pod->GetHandle(), nose, ring));
  world->PlaceVessel(carrier_rec, -40 * kDeg, 100 * kDeg, 9000, {0, -50, 0}, HorizonAttitude(2.0, -0.5, 1.0));
  carrier_rec->pos_G += VECTOR3{10, 0, 0};  // as the physics would move it
  world->StepBy(0.1);
  ExpectNear(Global(pod, {0, 0, -1}), Global(carrier, {0, 0, 3}), kPosTol, "point follows");
  ExpectNear(GlobalDir(pod, {0, 0, 1}), GlobalDir(carrier, {0, 0, 1}), 1e-12, "nose to nose");
  // A moved attachment point moves the child with it.
  carrier->SetAttachmentParams(nose, {0, 0, 5}, {0, 0, 1}, {0, 1, 0});
  world->StepBy(0.1);
  ExpectNear(Global(pod, {0, 0, -1}), Global(carrier, {0, 0, 5}), kPosTol, "moved point");
}

// A carried child moves as a point of its parent: its velocity is the rate
// at which the place where it hangs moves, the parent's turn included, and
// it is released with that velocity.
TEST_F(AttachTest, ChildMovesAsAPointOfItsTurningParentAndLeavesSo) {
  // Here the parent has to move by itself from step to step, so that a velocity can be measured
  // from positions.
  world->set_physics(true);
  // The case without turn must give the parent's plain velocity. In the second, the pod's origin
  // at (0, 1.5, -2) gains about 0.56 m/s from the turn, far above the 5e-3 tolerance below.
  const VECTOR3 rates[] = {{0, 0, 0}, {0.2, -0.1, 0.3}};  // rad/s, vessel frame
  for (const VECTOR3 &w : rates) {
    SCOPED_TRACE(testing::Message() << "parent turning at " << length(w) << " rad/s");
    ASSERT_TRUE(carrier->AttachChild(pod->GetHandle(), bay, hook));
    carrier_rec->omega_V = w;
    const double h = 0.1;  // s
    world->StepBy(h);
    // Start of a central difference: position after the first step, velocity after the second,
    // position again after the third. The velocity belongs to the middle of the 0.2 s interval, so
    // the error falls with the square of h. Reading it at either end would add a first-order error
    // from the turn.
    const VECTOR3 p0 = pod_rec->pos_G;
    world->StepBy(h);
    VECTOR3 v_mid, carrier_mid;
    pod->GetGlobalVel(v_mid);
    carrier->GetGlobalVel(carrier_mid);
    world->StepBy(h);
    ExpectNear(v_mid, (pod_rec->pos_G - p0) / (2 * h), 5e-3, "velocity is the rate of the position");
    if (length(w) == 0) ExpectNear(v_mid, carrier_mid, 1e-9, "a parent not turning: its velocity");

    VECTOR3 hanging, released;
    pod->GetGlobalVel(hanging);
    // A push of 0 adds no velocity of its own. Detaching also frees BAY and HOOK, which the next
    // pass of the loop needs to attach again.
    ASSERT_TRUE(carrier->DetachChild(bay, 0.0));
    pod->GetGlobalVel(released);
    ExpectNear(released, hanging, 1e-9, "released with the motion it had");
  }
}

TEST_F(AttachTest, AttachRefusesWrongKindsOccupiedPointsAndCycles) {
  sim::Vessel *third_rec = world->CreateVessel("Third", "ostrel1/ostrel1_nosecone", FlyingStatus(*world));
  VESSEL *third = third_rec->iface;
  ATTACHMENTHANDLE third_hook = third->CreateAttachment(true, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, "H");
  ATTACHMENTHANDLE third_bay = third->CreateAttachment(false, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, "B");
  ASSERT_TRUE(carrier->AttachChild(pod->GetHandle(), bay, hook));
  // A valid, non-null address that belongs to no vessel, so a null check isn't enough to refuse
  // it.
  int not_a_handle = 0;

  struct Case {
    const char *what;
    VESSEL *parent;
    OBJHANDLE child;
    ATTACHMENTHANDLE point, child_point;
  } cases[] = {
      {"parent point is parent-side", third, pod->GetHandle(), third_hook, ring},
      {"child point is child-side", carrier, third->GetHandle(), nose, third_bay},
      {"parent point taken", carrier, third->GetHandle(), bay, third_hook},
      {"child already hangs on something", third, pod->GetHandle(), third_bay, ring},
      {"onto itself", carrier, carrier->GetHandle(), nose, hook},
      {"point of another vessel", carrier, third->GetHandle(), third_bay, third_hook},
      {"child point of another vessel", carrier, third->GetHandle(), nose, ring},
      {"unknown child", carrier, &not_a_handle, nose, third_hook},
      {"null points", carrier, third->GetHandle(), nullptr, nullptr},
  };
  // Every attempt must fail without a trace, since the rows share their points and the later ones
  // count on the pod still hanging from BAY. The status check that follows confirms that THIRD's
  // hook, tried in several rows, is still free.
  for (const Case &c : cases) EXPECT_FALSE(c.parent->AttachChild(c.child, c.point, c.child_point)) << c.what;
  EXPECT_EQ(third->GetAttachmentStatus(third_hook), nullptr);

  // No cycles, directly or through a chain.
  ATTACHMENTHANDLE pod_bay = pod->CreateAttachment(false, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, "PB");
  ATTACHMENTHANDLE carrier_hook = carrier->CreateAttachment(true, {0, 0, -3}, {0, 0, -1}, {0, 1, 0}, "CH");
  EXPECT_FALSE(pod->AttachChild(carrier->GetHandle(), pod_bay, carrier_hook));  // under its own child
  // This one has to succeed: it makes the carrier the grandparent of the third vessel. The points
  // used in the last attempt are both free, so what stands against it is the ancestry, which must
  // be followed past the direct parent.
  ASSERT_TRUE(pod->AttachChild(third->GetHandle(), pod_bay, third_hook));  // chain carrier -> pod -> third
  EXPECT_FALSE(third->AttachChild(carrier->GetHandle(), third_bay, carrier_hook));
}

// BAY points along the carrier's +y, so the release adds 2.5 m/s in that direction, turned into
// the global frame. The velocity before release is read from the hanging pod and not from the
// carrier, because it includes the share from the carrier's turn.
TEST_F(AttachTest, DetachReleasesAlongThePointDirection) {
  ASSERT_TRUE(carrier->AttachChild(pod->GetHandle(), bay, hook));
  VECTOR3 cv;
  pod->GetGlobalVel(cv);  // as it hangs
  const VECTOR3 push = GlobalDir(carrier, {0, 1, 0}) * 2.5;
  EXPECT_FALSE(carrier->DetachChild(nose, 1.0));  // nothing there
  ASSERT_TRUE(carrier->DetachChild(bay, 2.5));
  VECTOR3 pv;
  pod->GetGlobalVel(pv);
  ExpectNear(pv, cv + push, 1e-9, "released velocity");
  EXPECT_EQ(carrier->GetAttachmentStatus(bay), nullptr);
  EXPECT_EQ(pod->GetAttachmentStatus(hook), nullptr);
  EXPECT_EQ(pod_rec->parent_point, nullptr);
  // Free again: it no longer follows, and the point can be used again.
  const VECTOR3 before = pod_rec->pos_G;
  carrier_rec->pos_G += VECTOR3{100, 0, 0};
  world->StepBy(0.1);
  // The tolerance is zero: the freed pod must keep its position exactly, although its former
  // parent has just been shifted by 100 m.
  ExpectNear(pod_rec->pos_G, before, 0, "not carried");
  EXPECT_TRUE(carrier->AttachChild(pod->GetHandle(), bay, ring));
}

// The parent is deleted first, then, in a second world, the child. In both cases the survivor's
// point must read as empty. After the first deletion the fixture's carrier pointers are dead and
// must not be used.
TEST_F(AttachTest, DeletingEitherSideLeavesNoDanglingMate) {
  ASSERT_TRUE(carrier->AttachChild(pod->GetHandle(), bay, hook));
  ASSERT_TRUE(oapiDeleteVessel(carrier->GetHandle()));
  ASSERT_NE(world->FindVessel("Pod"), nullptr);
  EXPECT_EQ(pod->GetAttachmentStatus(hook), nullptr);
  EXPECT_EQ(pod_rec->parent_point, nullptr);
  world->StepBy(0.1);  // nothing carries it into freed memory

  auto w2 = MakeWorld();
  sim::Vessel *a = w2->CreateVessel("A", "ostrel1/ostrel1_nosecone", FlyingStatus(*w2));
  sim::Vessel *b = w2->CreateVessel("B", "ostrel1/ostrel1_nosecone", FlyingStatus(*w2));
  ATTACHMENTHANDLE pa = a->iface->CreateAttachment(false, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, "P");
  ATTACHMENTHANDLE cb = b->iface->CreateAttachment(true, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, "C");
  ASSERT_TRUE(a->iface->AttachChild(b, pa, cb));
  ASSERT_TRUE(w2->DeleteVessel(b));
  EXPECT_EQ(a->iface->GetAttachmentStatus(pa), nullptr);
  w2.reset();
  // Destroys the fixture's world inside the test, with a vessel left whose mate was deleted. Pod
  // and its record are gone from here on.
  world.reset();
}

TEST_F(AttachTest, DockStatusIsTheLiveMate) {
  DOCKHANDLE d = carrier->CreateDock({0, 0, 3}, {0, 0, 1}, {0, 1, 0});
  EXPECT_EQ(carrier->GetDockStatus(d), nullptr);
  // Sets the mate directly in the record, on the carrier's side alone, so what is tested is how
  // the status is read and how deleting the mate clears it.
  carrier_rec->docks[0]->mate = pod_rec;
  EXPECT_EQ(carrier->GetDockStatus(d), pod->GetHandle());
  EXPECT_EQ(carrier->GetDockStatus(nullptr), nullptr);
  ASSERT_TRUE(world->DeleteVessel(pod_rec));
  EXPECT_EQ(carrier->GetDockStatus(d), nullptr);
}

// ---------------------------------------------------------------- bases and lookup

TEST(HostLookup, BasesAndVesselsByName) {
  auto w = MakeWorld();
  sim::Base *base = w->AddBase("Olympus", 18.65 * kDeg, -133.8 * kDeg, 0);
  sim::Vessel *v = w->CreateVessel("Olympus", "ostrel1/ostrel1_nosecone", FlyingStatus(*w));
  OBJHANDLE planet = v->iface->GetGravityRef();
  ASSERT_EQ(planet, static_cast<OBJHANDLE>(&w->planet()));

  EXPECT_EQ(oapiGetBaseByName(planet, "Olympus"), static_cast<OBJHANDLE>(base));
  EXPECT_EQ(oapiGetBaseByName(planet, "olympus"), static_cast<OBJHANDLE>(base));  // case-insensitive
  EXPECT_EQ(oapiGetBaseByName(planet, "Elysium"), nullptr);
  // The handle is a real object but of the wrong kind, so the call must tell a vessel from a
  // planet.
  EXPECT_EQ(oapiGetBaseByName(v, "Olympus"), nullptr);  // a vessel has no bases
  // A vessel and a base of one name: the object lookup finds the vessel.
  EXPECT_EQ(oapiGetObjectByName("Olympus"), static_cast<OBJHANDLE>(v));
  EXPECT_EQ(oapiGetVesselByName("OLYMPUS"), static_cast<OBJHANDLE>(v));
  EXPECT_EQ(oapiGetObjectByName("Mars"), planet);
  EXPECT_STREQ(oapiGetObjectName(base), "Olympus");
  EXPECT_STREQ(oapiGetObjectName(planet), "Mars");

  // A base turns with the planet and its air is at rest over it.
  VECTOR3 p0, p1, bv;
  oapiGetGlobalPos(base, &p0);
  ExpectNear(p0, w->SurfacePoint(base->lat, base->lon, 0), kPosTol, "base position");
  // Moves the clock without a step: the base's place has to follow from the time itself.
  w->set_sim_time(600);
  oapiGetGlobalPos(base, &p1);
  oapiGetGlobalVel(base, &bv);
  ExpectNear(bv, w->AtmosphereVelocity(p1), 1e-9, "base velocity");
  // Ten minutes of the sidereal turn: the chord of its circle about the axis.
  const double omega = 2 * kPi / 88642.66, axis_distance = length(bv) / omega;
  // The chord is 2 r sin(angle / 2). In 600 s it is some 10 m shorter than the arc of about 136.6
  // km, so speed times time would miss the tolerance. It also needs the planet's centre to stay
  // put between the two readings.
  EXPECT_NEAR(length(p1 - p0), 2 * axis_distance * std::sin(omega * 600 / 2), 1e-3);
  EXPECT_NEAR(axis_distance, 3389920.0 * std::cos(base->lat), 1e-3);

  // Gravitational parameter over gravitational constant, about 6.417e23 kg. The tolerance of 1e13
  // is thus a relative one of about 2e-11.
  EXPECT_NEAR(oapiGetMass(planet), 4.282831e13 / 6.67430e-11, 1e13);
  EXPECT_DOUBLE_EQ(oapiGetSize(planet), 3389920.0);
}

TEST(HostLookup, VesselMassIsEmptyPlusPropellant) {
  auto w = MakeWorld();
  sim::Vessel *v = w->CreateVessel("Tank", "ostrel1/ostrel1_nosecone", FlyingStatus(*w));
  VESSEL *i = v->iface;
  i->SetEmptyMass(300);
  PROPELLANT_HANDLE a = i->CreatePropellantResource(100);  // full by default
  PROPELLANT_HANDLE b = i->CreatePropellantResource(200, 50);
  // 300 empty + 100 in the full first tank + 50 in the second, which holds 200.
  EXPECT_DOUBLE_EQ(i->GetMass(), 450);
  EXPECT_DOUBLE_EQ(oapiGetMass(i->GetHandle()), 450);
  i->SetPropellantMass(a, 1000);  // no more than the tank holds
  i->SetPropellantMass(b, -5);
  EXPECT_DOUBLE_EQ(i->GetPropellantMass(a), 100);
  EXPECT_DOUBLE_EQ(i->GetPropellantMass(b), 0);
  // NaN is refused and the old mass stays, where an out-of-range propellant mass is clamped
  // instead.
  i->SetEmptyMass(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(i->GetEmptyMass(), 300);
  VESSELSTATUS st;
  i->GetStatus(st);
  // The first tank is full, so the fraction is 100 / 100, although the second is empty. Over both
  // tanks it would be 1/3.
  EXPECT_DOUBLE_EQ(st.fuel, 1.0);  // the first tank's fraction
}

// ---------------------------------------------------------------- thrusters

TEST(HostThrusters, LevelsAreClampedAndGroupsAverageTheirMembers) {
  auto w = MakeWorld();
  sim::Vessel *v = w->CreateVessel("Rcs", "ostrel1/ostrel1_nosecone", FlyingStatus(*w));
  VESSEL *i = v->iface;
  PROPELLANT_HANDLE tank = i->CreatePropellantResource(10);
  THRUSTER_HANDLE th[3];
  // The loop variable is a reference, so the handles land in the array that CreateThrusterGroup
  // takes below. The direction has length 2 on purpose, to show that it is normalised.
  for (auto &t : th) t = i->CreateThruster({0, 0, 0}, {0, 0, 2}, 100, tank, 3000);
  EXPECT_DOUBLE_EQ(v->thrusters[0]->dir.z, 1.0);  // stored as a unit direction
  i->CreateThrusterGroup(th, 3, THGROUP_MAIN);
  EXPECT_EQ(i->GetThrusterCount(), 3u);

  struct Case {
    double in, stored;
  } cases[] = {{0.25, 0.25}, {1.5, 1.0}, {-0.5, 0.0}, {std::numeric_limits<double>::infinity(), 1.0}};
  for (const Case &c : cases) {
    i->SetThrusterLevel(th[0], c.in);
    EXPECT_DOUBLE_EQ(i->GetThrusterLevel(th[0]), c.stored) << c.in;
  }
  // Cleared so that a message found afterwards comes from the NaN. The last case left the level at
  // 1, so reading 0 shows that NaN sets the level to zero and doesn't leave it alone.
  w->messages().clear();
  i->SetThrusterLevel(th[0], std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(i->GetThrusterLevel(th[0]), 0.0);
  EXPECT_FALSE(w->messages().empty());

  i->SetThrusterLevel(th[1], 0.6);
  i->SetThrusterLevel(th[2], 0.9);
  // The first thruster is still at 0 from the NaN, so the mean is (0 + 0.6 + 0.9) / 3 = 0.5.
  EXPECT_NEAR(i->GetThrusterGroupLevel(THGROUP_MAIN), 0.5, 1e-12);
  i->SetThrusterGroupLevel(THGROUP_MAIN, 0.4);
  for (auto t : th) EXPECT_DOUBLE_EQ(i->GetThrusterLevel(t), 0.4);
  i->SetThrusterGroupLevel(THGROUP_MAIN, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(i->GetThrusterGroupLevel(THGROUP_MAIN), 0.0);
  // No such group: nothing to set, level 0.
  i->SetThrusterGroupLevel(THGROUP_HOVER, 1.0);
  EXPECT_EQ(i->GetThrusterGroupLevel(THGROUP_HOVER), 0.0);
  int not_a_handle = 0;
  i->SetThrusterLevel(&not_a_handle, 1.0);
  EXPECT_EQ(i->GetThrusterLevel(&not_a_handle), 0.0);
}

// Thruster handles are looked up by address: every one of many (each an
// allocation of its own, so their addresses need not grow with their
// order) reaches its own thruster, and a handle of another vessel or
// another kind of record reaches none.
TEST(HostThrusters, EveryHandleOfManyReachesItsOwnThrusterAndNoOtherVesselsDoes) {
  auto w = MakeWorld();
  sim::Vessel *a = w->CreateVessel("A", "ostrel1/ostrel1_nosecone", FlyingStatus(*w));
  sim::Vessel *b = w->CreateVessel("B", "ostrel1/ostrel1_nosecone", FlyingStatus(*w));
  PROPELLANT_HANDLE tank = a->iface->CreatePropellantResource(10);
  std::vector<THRUSTER_HANDLE> own;
  for (int k = 0; k < 300; ++k) {
    own.push_back(a->iface->CreateThruster({0, 0, 0}, {0, 0, 1}, 100, tank, 3000));
    // Other records between them, so the thrusters are not one run.
    if (k % 7 == 0) a->iface->CreatePropellantResource(1);
  }
  THRUSTER_HANDLE others = b->iface->CreateThruster({0, 0, 0}, {0, 0, 1}, 100, nullptr, 3000);
  // All levels are written before any is read, so a write that reached the wrong thruster shows
  // up. The levels repeat every ten thrusters, and a mix-up by ten would pass, which is why the
  // address is compared as well.
  for (size_t k = 0; k < own.size(); ++k) a->iface->SetThrusterLevel(own[k], (k % 10) / 10.0);
  for (size_t k = 0; k < own.size(); ++k) {
    ASSERT_DOUBLE_EQ(a->iface->GetThrusterLevel(own[k]), (k % 10) / 10.0) << k;
    ASSERT_EQ(a->thrusters[k].get(), own[k]) << k;
  }
  // The foreign handle must change nothing on either side: not on the vessel that was asked, nor
  // on the one that owns the thruster.
  a->iface->SetThrusterLevel(others, 1.0);
  EXPECT_EQ(a->iface->GetThrusterLevel(others), 0.0);
  EXPECT_EQ(b->iface->GetThrusterLevel(others), 0.0);
  a->iface->SetThrusterLevel(tank, 1.0);
  EXPECT_EQ(a->iface->GetThrusterLevel(tank), 0.0);
  b->iface->SetThrusterLevel(own[5], 1.0);
  // Still 5 / 10 = 0.5 from the loop above, so the other vessel's call did not reach it.
  EXPECT_DOUBLE_EQ(a->iface->GetThrusterLevel(own[5]), 0.5);
}

TEST(HostNavmodes, ModesOneToSevenToggle) {
  auto w = MakeWorld();
  VESSEL *i = w->CreateVessel("N", "ostrel1/ostrel1_nosecone", FlyingStatus(*w))->iface;
  EXPECT_TRUE(i->ActivateNavmode(3));
  // The return value tells whether the call changed anything, not whether the mode is on.
  EXPECT_FALSE(i->ActivateNavmode(3));  // already on
  EXPECT_TRUE(i->GetNavmodeState(3));
  EXPECT_TRUE(i->DeactivateNavmode(3));
  EXPECT_FALSE(i->GetNavmodeState(3));
  for (int bad : {0, 8, -1, 1000}) {
    EXPECT_FALSE(i->ActivateNavmode(bad)) << bad;
    EXPECT_FALSE(i->GetNavmodeState(bad)) << bad;
  }
  // Lift coefficient squared over pi times aspect ratio times efficiency: 0.25 / (pi * 2 * 0.8),
  // about 0.0497.
  EXPECT_NEAR(oapiGetInducedDrag(0.5, 2.0, 0.8), 0.25 / (kPi * 1.6), 1e-15);
}

}  // namespace
