// The capsule's life cycle, its defaults after class set-up, and the fixed
// order and conditions of the work in post-creation, pre-step and post-step.
#include <cmath>
#include <cstring>

#include "sim/files/scenario.h"
#include "sim/units.h"
#include "tests/support/fixture.h"

using testing_support::CapsuleTest;
using testing_support::FlyingStatus;
using testing_support::FreeChildPoint;
using testing_support::HorizonAttitude;
using testing_support::PointById;

namespace {

using sim::kPi;

}  // namespace

TEST_F(CapsuleTest, FreshVesselHasItsDefaults) {
  EXPECT_EQ(cap->solar_deploy_state, 2);
  EXPECT_EQ(cap->solar_deploy_pos, 1.0);
  EXPECT_EQ(cap->solar_track_state, 0);
  EXPECT_EQ(cap->grapple_state, 0);
  EXPECT_EQ(cap->hatch_state, 0);
  EXPECT_EQ(cap->trunk_release_state, 0);
  EXPECT_EQ(cap->nosecone_jettisoned + cap->fairings_jettisoned + cap->trunk_jettisoned +
                cap->heatshield_charred + cap->hatch_removed,
            0);
  EXPECT_EQ(cap->attitude_target.x, 0.0);
  EXPECT_EQ(cap->attitude_target.y, 0.0);
  EXPECT_EQ(cap->attitude_target.z, 1.0);
  EXPECT_EQ(cap->drag_scale, 1.0);
  EXPECT_EQ(cap->edl_state, 0);
  EXPECT_EQ(cap->para_mesh_state, 3);
  EXPECT_EQ(cap->pyld_value_6, 0.001);
  EXPECT_STREQ(cap->target_name, "NULL");
  // Post-creation has run: the gravity reference is known.
  EXPECT_EQ(ostrel1::gravity_body, cap->GetGravityRef());
}

TEST_F(CapsuleTest, ModuleEntriesAreStableAndExitIgnoresNull) {
  ASSERT_NE(rec->module, nullptr);
  const sim::Module &m = *rec->module;
  EXPECT_EQ(m.get_module_version(), m.get_module_version());
  EXPECT_EQ(m.get_module_version(), Date2Int("Aug 30 2010"));
  EXPECT_EQ(std::strlen(m.module_date()), 11u);  // "Mmm dd yyyy"
  m.ovc_exit(nullptr);                           // must do nothing
}

// Target and ballast are each capsule's own: a second capsule's class set-up,
// its scenario lines and its crew's boxes leave the first one's alone, so a
// guided entry keeps its target when another capsule appears.
TEST_F(CapsuleTest, TwoCapsulesKeepTheirOwnTargetAndBallast) {
  world->AddBase("Alpha", 0.0, 0.3);
  world->AddBase("Beta", 0.0, -0.3);
  std::strcpy(cap->target_name, "Alpha");
  cap->ballast_mass = 500.0;
  cap->edl_state = 1;
  Place(0, 0, 120000.0, {0, 0, 3000}, HorizonAttitude(0, 0));

  sim::Vessel *rec2 = world->CreateVesselFromLines(
      "Ostrel2", "ostrel1_capsule", {"TRGT Beta 0 0 0 0 0 0 0", "PYLD 1 0 1 1 0 0.0010 0 250.0"});
  ostrel1_capsule *cap2 = testing_support::Capsule(rec2);
  EXPECT_STREQ(cap->target_name, "Alpha");
  EXPECT_EQ(cap->ballast_mass, 500.0);
  EXPECT_STREQ(cap2->target_name, "Beta");
  EXPECT_EQ(cap2->ballast_mass, 250.0);

  PreStep(0.1);
  EXPECT_EQ(cap->edl_state, 1) << "the guided entry lost its target";
  EXPECT_GT(cap->target_range, 0.0);
  EXPECT_DOUBLE_EQ(rec->empty_mass, 4612.0 + 500.0);
  EXPECT_DOUBLE_EQ(rec2->empty_mass, 3412.0 + 250.0);

  // The second crew's entries reach only the second capsule. The ballast
  // is weighed at the next step, although the recount it asks for is
  // module-wide and the first capsule's step, which comes first, serves it.
  char kstate[256] = {};
  cap2->clbkConsumeBufferedKey(17, true, kstate);  // W
  ASSERT_TRUE(world->AnswerInputBox("1000"));
  EXPECT_DOUBLE_EQ(rec2->empty_mass, 3412.0 + 250.0);
  PreStep(0.1);
  EXPECT_EQ(cap->ballast_mass, 500.0);
  EXPECT_EQ(cap2->ballast_mass, 1000.0);
  EXPECT_DOUBLE_EQ(rec->empty_mass, 4612.0 + 500.0);
  EXPECT_DOUBLE_EQ(rec2->empty_mass, 3412.0 + 1000.0);
  cap2->clbkConsumeBufferedKey(31, true, kstate);  // S
  ASSERT_TRUE(world->AnswerInputBox("Alpha"));
  cap->clbkConsumeBufferedKey(31, true, kstate);
  ASSERT_TRUE(world->AnswerInputBox("null"));
  PreStep(0.1);
  EXPECT_STREQ(cap->target_name, "NULL");
  EXPECT_STREQ(cap2->target_name, "Alpha");

  // Each saves its own.
  const std::string saved = sim::SaveScenarioText(*world, "two capsules");
  EXPECT_NE(saved.find("TRGT NULL "), std::string::npos);
  EXPECT_NE(saved.find("TRGT Alpha "), std::string::npos);
  EXPECT_NE(saved.find(" 500.0 "), std::string::npos);
  EXPECT_NE(saved.find(" 1000.0 "), std::string::npos);
}

TEST_F(CapsuleTest, PostStepStoresTheStepAndGlowsOnlyWhenCharred) {
  struct Case {
    int charred;
    bool glows;
  } cases[] = {{0, false}, {1, true}, {2, false}};
  for (const Case &c : cases) {
    cap->heatshield_charred = c.charred;
    cap->glow_target = 1.0;
    cap->glow_level = 0.5;
    world->RunPostSteps(0.25);
    EXPECT_EQ(cap->post_step_dt, 0.25);
    if (c.glows)
      EXPECT_NEAR(cap->glow_level, 0.5 + 0.02 * 0.25, 1e-12) << "charred " << c.charred;
    else
      EXPECT_EQ(cap->glow_level, 0.5) << "charred " << c.charred;
  }
}

TEST_F(CapsuleTest, GenericCockpitIsAlwaysAccepted) {
  for (int view : {0, 1, 7}) {
    cap->external_view = view;
    EXPECT_TRUE(cap->clbkLoadGenericCockpit());
  }
}

// Tracking runs only for a free capsule below 200 km.
TEST_F(CapsuleTest, TrackingNeedsAFreeVesselBelowTheCeiling) {
  world->AddBase("Alpha", 0.0, 10.0 * kPi / 180.0);
  std::strcpy(cap->target_name, "Alpha");

  const struct {
    const char *what;
    double altitude;
    bool tracks;
  } cases[] = {
      {"free, low", 150000.0, true},
      {"free, exactly at the ceiling", 200000.0, false},
      {"free, above", 200001.0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Place(0, 0, c.altitude, {0, 0, 1000}, HorizonAttitude(0, 0));
    cap->target_range = 0.0;
    PreStep(0.1);
    EXPECT_EQ(cap->target_range != 0.0, c.tracks);
  }
}

// Hanging on any one of its three points stops the tracking. The carrier is
// a plain vessel, so nothing but the attachment differs from the free
// control flying beside it, which does track.
TEST_F(CapsuleTest, TrackingStopsWhileTheCapsuleHangsOnAnyOfItsPoints) {
  world->AddBase("Alpha", 0.0, 10.0 * kPi / 180.0);
  std::strcpy(cap->target_name, "Alpha");
  sim::Vessel *control = world->CreateVessel("Control", "ostrel1_capsule", FlyingStatus(*world));
  ostrel1_capsule *free_cap = testing_support::Capsule(control);
  std::strcpy(free_cap->target_name, "Alpha");

  for (const char *point : {"LV", "RV", "XS"}) {
    SCOPED_TRACE(point);
    sim::Vessel *carrier = world->CreateVessel("Carrier", "ostrel1/ostrel1_nosecone", FlyingStatus(*world));
    ASSERT_EQ(carrier->module, nullptr);
    carrier->iface->CreateAttachment(false, _V(0, 0, -1), _V(0, 0, -1), _V(0, 1, 0), "BAY");
    ASSERT_TRUE(world->Attach(carrier, FreeChildPoint(carrier), rec, PointById(rec, point)));
    ASSERT_LT(cap->GetAltitude(), 200000.0);
    world->PlaceVessel(control, 0, 0, cap->GetAltitude(), {0, 0, 1000}, HorizonAttitude(0, 0));

    cap->target_range = 0.0;
    free_cap->target_range = 0.0;
    PreStep(0.1);
    EXPECT_EQ(cap->target_range, 0.0) << "tracked while hanging on its carrier";
    EXPECT_GT(free_cap->target_range, 0.0) << "the free control did not track";
    EXPECT_STREQ(cap->target_name, "Alpha");
    world->DeleteVessel(carrier);
  }
}

// With the guided mode on and no target, the tracking item drops to the
// schedule, the schedule sets the guided state back, and the step ends in
// state 1 with the schedule's bank.
TEST_F(CapsuleTest, GuidanceStateChangesWithinOneStep) {
  std::strcpy(cap->target_name, "Nowhere");
  Place(0, 0, 30000.0, {0, -10, 1000}, HorizonAttitude(kPi, 0.2));
  cap->edl_state = 1;
  PreStep(0.1);
  EXPECT_EQ(cap->edl_state, 1);
  EXPECT_NEAR(cap->bank_command, -125.0 * kPi / 180.0, 1e-12);  // 28-33 km, slower than 30 m/s down
}

// The items before the step length is stored see the previous step's; the
// touchdown dust after it sees this one.
TEST_F(CapsuleTest, StepLengthIsStoredPartWay) {
  Place(0, 0, 3.0, {0, -2, 0}, HorizonAttitude(0, kPi / 2));
  cap->edl_state = 3;
  rec->omega_V = {0, 0, 0.05};  // a roll rate for the landing's roll damping to see
  PreStep(0.5);
  // Dust: started this step and advanced by this step's length.
  EXPECT_DOUBLE_EQ(cap->touchdown_timer, 1.5);
  EXPECT_EQ(cap->sim_dt, 0.5);
  // Roll damping ran with the stored length of 0: full authority against the rate.
  EXPECT_EQ(cap->GetThrusterGroupLevel(THGROUP_ATT_BANKLEFT), 1.0);
  EXPECT_EQ(cap->GetThrusterGroupLevel(THGROUP_ATT_BANKRIGHT), 0.0);
}

// A scenario value of 2 in the trunk flag: not the trunk-on branch, not the
// bare capsule's aerodynamics either.
TEST_F(CapsuleTest, OddTrunkFlagTakesTheTrunkGoneBranchOnly) {
  Place(0, 0, 19300.0, {0, -100, 3000}, HorizonAttitude(kPi, 0));
  cap->trunk_jettisoned = 2;
  cap->solar_deploy_state = 1;
  const double deploy_pos = cap->solar_deploy_pos;
  PreStep(1.0);
  EXPECT_EQ(cap->drag_scale, 1.0);               // entry aerodynamics did not run
  EXPECT_EQ(cap->solar_deploy_pos, deploy_pos);  // trunk-borne mechanisms did not run
  EXPECT_GT(cap->GetDynPressure(), 7000.0);
  EXPECT_EQ(cap->heatshield_charred, 1);  // the charring check did
}

TEST_F(CapsuleTest, NoseConeGoesOnlyAboveItsAltitude) {
  Place(0, 0, 150000.0, {0, 0, 1000}, HorizonAttitude(0, 0));
  PreStep(0.1);
  EXPECT_EQ(cap->nosecone_jettisoned, 0);
  Place(0, 0, 150001.0, {0, 0, 1000}, HorizonAttitude(0, 0));
  PreStep(0.1);
  EXPECT_EQ(cap->nosecone_jettisoned, 1);
}

TEST_F(CapsuleTest, TimeAccelerationIsCappedOnlyInAutomaticMode) {
  Place(0, 0, 100000.0, {0, 0, 1000}, HorizonAttitude(0, 0));
  world->set_time_acceleration(100);
  PreStep(0.1);
  EXPECT_EQ(world->time_acceleration(), 100);
  cap->edl_state = 1;
  PreStep(0.1);
  EXPECT_EQ(world->time_acceleration(), 10);
}
