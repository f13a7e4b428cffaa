// Empty mass, ballast, payload slots, attach by name, payload release and the
// payloads lost with the trunk, as the host sees them.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/test_mass_fixture.h"

namespace {

using mass_testing::FreshCapsuleTest;

// ---------------------------------------------------------------- empty mass

TEST_F(FreshCapsuleTest, LaunchConfigurationWeighs4612kgAfterCreation) {
  // No pre-step has run at this point, so creation itself must already have set the mass.
  EXPECT_DOUBLE_EQ(rec->empty_mass, 4612.0);
}

struct MassCase {
  const char *what;
  // The case list fills these by position, so their order decides which flag a number sets: 1, 0,
  // 1, 1 leaves the hatch on and takes the other three parts off.
  int nosecone, hatch_removed, fairings, trunk;
  double expected;  // kg
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of MassCase; failures then show the label instead of raw bytes.
void PrintTo(const MassCase &c, std::ostream *os) { *os << c.what; }

class EmptyMassTable : public FreshCapsuleTest, public ::testing::WithParamInterface<MassCase> {};

TEST_P(EmptyMassTable, StructureTermsFollowTheFlags) {
  const MassCase &c = GetParam();
  // The flags are written directly and no jettison method is called, so the result depends on what
  // UpdateEmptyMass makes of them.
  cap->nosecone_jettisoned = c.nosecone;
  cap->hatch_removed = c.hatch_removed;
  cap->fairings_jettisoned = c.fairings;
  cap->trunk_jettisoned = c.trunk;
  cap->UpdateEmptyMass();
  EXPECT_DOUBLE_EQ(rec->empty_mass, c.expected) << c.what;
}

// Differences between the rows give the weight of the parts: 4612 - 4562 = 50 kg for the nose
// cone, 3412 - 3410 = 2 kg for the hatch, and the remaining 1150 kg of the 1200 kg stripped off
// for fairings and trunk together.
INSTANTIATE_TEST_SUITE_P(Configurations, EmptyMassTable,
                         ::testing::Values(MassCase{"as launched", 0, 0, 0, 0, 4612},
                                           MassCase{"stripped", 1, 0, 1, 1, 3412},
                                           MassCase{"stripped, hatch removed", 1, 1, 1, 1, 3410},
                                           MassCase{"nose cone gone only", 1, 0, 0, 0, 4562},
                                           // Any value other than 0 counts as gone for the mass.
                                           MassCase{"edited flags of 2", 2, 0, 2, 2, 3412},
                                           MassCase{"edited negative flags", -1, -1, -1, -1, 3410}));

TEST_F(FreshCapsuleTest, BallastCountsFromTheNextPreStep) {
  PreStep(0.1);  // the load-time recount request is served
  cap->ballast_mass = 6000.0;
  ostrel1::free_payload_slots = -1;  // as the ballast box leaves it
  // Setting the ballast and the -1 request changes nothing by itself. The pre-step that serves the
  // request rebuilds the mass as 4612 + 6000 = 10612 and replaces -1 with a real count.
  EXPECT_DOUBLE_EQ(rec->empty_mass, 4612.0);
  PreStep(0.1);
  EXPECT_DOUBLE_EQ(rec->empty_mass, 10612.0);
  EXPECT_EQ(ostrel1::free_payload_slots, 3);
}

// ---------------------------------------------------------------- recount

TEST_F(FreshCapsuleTest, RecountKeepsTheLowestFreePointAndWeighsPayloads) {
  sim::Vessel *payload = MakePayload("Box");
  // Occupying the middle point leaves 0 and 2 free, so the count must be 2 and the lower index, 0,
  // must become the shared free point.
  ASSERT_TRUE(Hang(rec, 1, payload));
  ostrel1::free_payload_slots = -1;
  PreStep(0.1);
  EXPECT_EQ(ostrel1::free_payload_slots, 2);
  EXPECT_EQ(ostrel1::free_payload_attachment, ChildPoint(0));
  EXPECT_EQ(ostrel1::free_payload_owner, cap->GetHandle());
  EXPECT_DOUBLE_EQ(rec->empty_mass, 4612.0 + oapiGetMass(payload));
}

// The recount runs here on the request still pending from set-up. Finding no free point, it must
// write a count of 0 but leave the shared attachment handle as it was, which is why the handle is
// preset to a recognisable value.
TEST_F(FreshCapsuleTest, RecountWithEveryPointTakenKeepsTheLastPoint) {
  for (DWORD i = 0; i < 3; ++i) ASSERT_TRUE(Hang(rec, i, MakePayload("Box" + std::to_string(i))));
  ostrel1::free_payload_attachment = ChildPoint(2);
  PreStep(0.1);
  EXPECT_EQ(ostrel1::free_payload_slots, 0);
  EXPECT_EQ(ostrel1::free_payload_attachment, ChildPoint(2));
}

// ---------------------------------------------------------------- attach by name

TEST_F(FreshCapsuleTest, AttachByNameHangsThePayloadOnTheFreePoint) {
  sim::Vessel *payload = MakePayload("Box");
  ASSERT_TRUE(Hang(rec, 0, MakePayload("First")));
  ostrel1::free_payload_slots = -1;
  // With point 0 taken by First, this recount makes point 1 the free one that the attach below is
  // expected to use.
  PreStep(0.1);
  ASSERT_EQ(ostrel1::free_payload_attachment, ChildPoint(1));
  ostrel1::input_vessel = cap->GetHandle();

  EXPECT_TRUE(cap->AttachPayloadByName("Box"));
  EXPECT_EQ(cap->GetAttachmentStatus(ChildPoint(1)), static_cast<OBJHANDLE>(payload));
  // A successful attach does not count by itself; it leaves -1 behind, so slots and mass are out
  // of date until the next pre-step.
  EXPECT_EQ(ostrel1::free_payload_slots, -1);

  // This mass already includes First, so the difference after the pre-step is the weight of Box
  // alone. Two of three points are then in use, leaving one slot.
  const double before = rec->empty_mass;
  PreStep(0.1);
  EXPECT_EQ(ostrel1::free_payload_slots, 1);
  EXPECT_DOUBLE_EQ(rec->empty_mass, before + oapiGetMass(payload));
}

struct RejectCase {
  const char *what;
  const char *name;
  // False leaves input_vessel null, so the attach has no capsule to work for.
  bool set_input_vessel;
};
void PrintTo(const RejectCase &c, std::ostream *os) { *os << c.what; }

class AttachRejectTable : public FreshCapsuleTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(AttachRejectTable, RefusesAndChangesNothing) {
  const RejectCase &c = GetParam();
  // A vessel with no parent-side point at all.
  world->CreateVessel("Bare", "ostrel1/ostrel1_nosecone", testing_support::FlyingStatus(*world));
  // A payload whose only parent-side point is already in use elsewhere.
  sim::Vessel *other = world->CreateVessel("Other", "ostrel1_capsule", testing_support::FlyingStatus(*world));
  ASSERT_TRUE(Hang(other, 0, MakePayload("Taken")));
  MakePayload("Loose");
  PreStep(0.1);
  // A count of 3 shows that the shared values describe the fixture's capsule and not Other, which
  // already carries Taken and has two points left.
  ASSERT_EQ(ostrel1::free_payload_slots, 3);
  ostrel1::input_vessel = c.set_input_vessel ? cap->GetHandle() : nullptr;

  EXPECT_FALSE(cap->AttachPayloadByName(c.name)) << c.what;
  // Still 3 and not -1: a refused attach must not request a recount.
  EXPECT_EQ(ostrel1::free_payload_slots, 3) << c.what;
  for (DWORD i = 0; i < 3; ++i) EXPECT_EQ(cap->GetAttachmentStatus(ChildPoint(i)), nullptr) << c.what;
}

// Loose is a payload that could be hung, so its row fails solely because input_vessel is null. The
// other rows set input_vessel and fail because of the named object.
INSTANTIATE_TEST_SUITE_P(Rejections, AttachRejectTable,
                         ::testing::Values(RejectCase{"no such object", "Nowhere", true},
                                           RejectCase{"an object that is no vessel", "Mars", true},
                                           RejectCase{"a vessel without parent-side points", "Bare", true},
                                           RejectCase{"a payload already hanging elsewhere", "Taken", true},
                                           RejectCase{"no vessel opened the box", "Loose", false},
                                           RejectCase{"the carrier itself", "Ostrel", true}));

TEST_F(FreshCapsuleTest, AttachGoesOnTheOpeningCapsulesOwnPoint) {
  sim::Vessel *other = world->CreateVessel("Other", "ostrel1_capsule", testing_support::FlyingStatus(*world));
  ostrel1_capsule *other_cap = testing_support::Capsule(other);
  sim::Vessel *payload = MakePayload("Box");
  // The other capsule counted last, so the shared values name its point.
  other_cap->RecountPayloadSlots();
  // Guards the premise: if the shared owner were already the opening capsule, the test could not
  // tell a stale shared point from the right one.
  ASSERT_EQ(ostrel1::free_payload_owner, other_cap->GetHandle());
  ostrel1::input_vessel = cap->GetHandle();

  // The attach must choose its point from the capsule in input_vessel, whatever the shared values
  // say, so Box lands on that capsule's point 0.
  EXPECT_TRUE(cap->AttachPayloadByName("Box"));
  EXPECT_EQ(cap->GetAttachmentStatus(ChildPoint(0)), static_cast<OBJHANDLE>(payload));
  for (DWORD i = 0; i < 3; ++i)
    EXPECT_EQ(other_cap->GetAttachmentStatus(other_cap->GetAttachmentHandle(false, i)), nullptr);
}

TEST_F(FreshCapsuleTest, AttachOnACapsuleWithNoFreePointIsRefused) {
  sim::Vessel *other = world->CreateVessel("Other", "ostrel1_capsule", testing_support::FlyingStatus(*world));
  for (DWORD i = 0; i < 3; ++i) ASSERT_TRUE(Hang(rec, i, MakePayload("Box" + std::to_string(i))));
  MakePayload("Spare");
  testing_support::Capsule(other)->RecountPayloadSlots();  // the other one has room
  ostrel1::input_vessel = cap->GetHandle();
  // The shared count comes from Other, which has three free points, so the refusal has to rest on
  // the opening capsule's own full points.
  EXPECT_FALSE(cap->AttachPayloadByName("Spare"));
  EXPECT_EQ(world->FindVessel("Spare")->parent_point, nullptr);
}

// ---------------------------------------------------------------- release

TEST_F(FreshCapsuleTest, JettisonReleasesTheLowerIndexFirstAtRest) {
  sim::Vessel *low = MakePayload("Low");
  sim::Vessel *high = MakePayload("High");
  ASSERT_TRUE(Hang(rec, 0, low));
  // Leaving point 1 empty makes the release search skip a gap on its way from index 0 to index 2.
  ASSERT_TRUE(Hang(rec, 2, high));
  PreStep(0.1);
  // The capsule's velocity changes after the payloads were hung, so the check below shows that Low
  // leaves with the current velocity and not the earlier one.
  rec->vel_G = rec->vel_G + _V(3, 4, 5);
  world->UpdateChildren();

  cap->JettisonPayload();
  EXPECT_EQ(low->parent_point, nullptr);
  EXPECT_NE(high->parent_point, nullptr);
  EXPECT_EQ(ostrel1::free_payload_slots, -1);
  EXPECT_NEAR(length(low->vel_G - rec->vel_G), 0.0, 1e-9);  // no push

  PreStep(0.1);
  cap->JettisonPayload();
  EXPECT_EQ(high->parent_point, nullptr);

  PreStep(0.1);
  ASSERT_EQ(ostrel1::free_payload_slots, 3);
  // An unchanged 3, where a release would have left -1, shows that the empty call took the no-op
  // path.
  cap->JettisonPayload();  // nothing left: no recount requested
  EXPECT_EQ(ostrel1::free_payload_slots, 3);
}

// ---------------------------------------------------------------- trunk payloads

struct TrunkPayloadCase {
  double z;  // m, payload origin in the capsule frame
  bool deleted;
};
void PrintTo(const TrunkPayloadCase &c, std::ostream *os) { *os << "z " << c.z; }

class TrunkPayloadTable : public FreshCapsuleTest, public ::testing::WithParamInterface<TrunkPayloadCase> {};

// The trunk goes inside the pre-step, as in flight, so the host still holds
// the deleted vessel while the mass is recomputed.
TEST_P(TrunkPayloadTable, PayloadsAftOfTheTrunkPlaneLeaveWithTheTrunk) {
  const TrunkPayloadCase &c = GetParam();
  // The point is moved before hanging because the payload's origin sits on it, which makes c.z the
  // payload's own position.
  MoveChildPoint(2, _V(0, 0, c.z));
  sim::Vessel *payload = MakePayload("Cargo");
  ASSERT_TRUE(Hang(rec, 2, payload));
  ASSERT_NEAR(InCapsuleFrame(payload).z, c.z, 1e-3);
  // Read before the release, since the vessel may be gone afterwards.
  const double payload_mass = oapiGetMass(payload);
  PreStep(0.1);

  cap->trunk_release_state = 1;
  // One 0.1 s step from 0.95 would pass 1.0, so the release ends and the trunk goes within the
  // next pre-step.
  cap->trunk_release_pos = 0.95;
  PreStep(0.1);
  ASSERT_EQ(cap->trunk_jettisoned, 1);

  EXPECT_EQ(world->FindVessel("Cargo") == nullptr, c.deleted) << "z " << c.z;
  // Structure with the nose cone and hatch on, trunk and fairings gone.
  EXPECT_DOUBLE_EQ(rec->empty_mass, 3462.0 + (c.deleted ? 0.0 : payload_mass)) << "z " << c.z;
}

// The two middle rows bracket the dividing plane, which lies between z -0.61 and -0.59; the outer
// rows lie well clear of it.
INSTANTIATE_TEST_SUITE_P(Planes, TrunkPayloadTable,
                         ::testing::Values(TrunkPayloadCase{-1.5, true}, TrunkPayloadCase{-0.61, true},
                                           TrunkPayloadCase{-0.59, false}, TrunkPayloadCase{0.5, false}));

TEST_F(FreshCapsuleTest, TrunkPayloadsOnEveryAftPointGo) {
  sim::Vessel *a = MakePayload("A");
  sim::Vessel *b = MakePayload("B");
  sim::Vessel *c = MakePayload("C");
  ASSERT_TRUE(Hang(rec, 0, a));  // the class file's two trunk points, z -1.5
  ASSERT_TRUE(Hang(rec, 1, b));
  ASSERT_TRUE(Hang(rec, 2, c));  // the capsule's own point, z +0.5
  // Two payloads lie aft of the plane, so removal must carry on after deleting the first, while C
  // at +0.5 stays the same vessel object.
  cap->JettisonTrunk();
  EXPECT_EQ(world->FindVessel("A"), nullptr);
  EXPECT_EQ(world->FindVessel("B"), nullptr);
  EXPECT_EQ(world->FindVessel("C"), c);
}

}  // namespace
