// Entry bank guidance: the altitude bands and reversals of the guided law,
// the energy predictor and its repeat filter, the fallback schedule, and the
// EDL block of the pre-step (time-acceleration cap, bank source, hand-over).
#include <cmath>
#include <vector>

#include "tests/test_edl_fixture.h"

namespace {

using edl_testing::EdlTest;
using edl_testing::kDeg;
using edl_testing::kPi;

// The planet as the host flies it: the module's energy must agree with it.
const double kMu = sim::PlanetConstants::kGM;
const double kRadius = sim::PlanetConstants::kRadius;
// Entries of the reference table the checks below lean on.
const double kT0 = 31634670.9, kT1 = 31638354.5, kT49 = 23605191.4, kT50 = 23318937.7, kT99 = 12903708.8;

class GuidanceTest : public EdlTest {
 protected:
  void SetUp() override {
    EdlTest::SetUp();
    world->AddBase("Alpha", 0.0, 0.5 * kDeg);
    SetTarget("Alpha");
  }

  // The entry energy as the predictor must form it, from the host's view.
  double Energy() const {
    VECTOR3 v;
    cap->GetRelativeVel(ostrel1::gravity_body, v);
    return kMu / (kRadius + cap->GetAltitude()) + 0.5 * dotp(v, v);
  }

  // Places the capsule flying north at an altitude with a given entry
  // energy (J/kg) relative to the planet.
  void AtEnergy(double alt, double energy) {
    At(alt, {0, 0, 0});
    VECTOR3 spin;
    cap->GetRelativeVel(ostrel1::gravity_body, spin);  // the ground's own motion
    const double v2 = 2 * (energy - kMu / (kRadius + cap->GetAltitude()));
    At(alt, {0, 0, std::sqrt(v2 - dotp(spin, spin))});
    ASSERT_NEAR(Energy(), energy, 0.5);
  }

  // One predictor evaluation at 5 km to go (reference T[99], slope 0) that
  // yields error index n with the sign sigma, given a 1 s post-step.
  void EvaluateIndex(int n, int sigma) {
    cap->target_range = 5000;
    cap->post_step_dt = 1.0;
    const double e = Energy();
    const double wanted = (kT99 - e) / 10.0;  // < 0: energy above reference
    const double q = (n + 0.5) / 24.0;
    // rate_e = -A: sigma -1 needs wanted > rate_e, sigma +1 wanted < rate_e.
    const double a = sigma < 0 ? -wanted / (1.0 - q) : -wanted / (1.0 + q);
    cap->prev_energy = e + a * cap->post_step_dt;
    cap->prev_table_distance = 1000000.0 - cap->target_range;
    cap->UpdateRangeGuidance();
  }
};

TEST_F(GuidanceTest, BankMagnitudeDeadbandAndSignByAltitudeBand) {
  struct Case {
    const char *what;
    double alt, vz, correction;
    int latch, state;
    double error;  // heading error, rad
    double bank;   // expected bank_command, rad
    int latch_after, state_after;
  } cases[] = {
      {"above 95 km", 100000, -50, 4, 0, 1, 0, 0, 0, 1},
      {"above 95 km deadband 2 deg", 100000, -50, 4, 0, 0, 1.9 * kDeg, 0, 0, 0},
      {"above 95 km deadband passed", 100000, -50, 4, 0, 0, 2.1 * kDeg, 0, 0, 1},
      {"60 km", 60000, -50, 4, 0, 1, 0, 0, 0, 1},
      {"60 km deadband 1.5 deg", 60000, -50, 4, 0, 0, 1.6 * kDeg, 0, 0, 1},
      {"45 km fast descent", 45000, -50, 4, 0, 1, 0, 32 * kDeg, 0, 1},
      {"45 km negative side", 45000, -50, 4, 0, 0, 0, -32 * kDeg, 0, 0},
      {"45 km slow descent latches", 45000, -10, 4, 0, 1, 0, 127 * kDeg, 2, 1},
      {"45 km at exactly -30 m/s does not latch", 45000, -30, 4, 0, 1, 0, 32 * kDeg, 0, 1},
      {"latched deadband holds 1.6 deg", 45000, -10, 4, 0, 0, 1.6 * kDeg, -127 * kDeg, 2, 0},
      {"latched deadband passes 1.8 deg", 45000, -10, 4, 0, 0, 1.8 * kDeg, -127 * kDeg, 2, 1},
      {"latch flies steep above 50 km", 60000, -50, 4, 2, 1, 0, 127 * kDeg, 2, 1},
      {"latched deadband above 50 km", 60000, -50, 4, 2, 0, 1.8 * kDeg, -127 * kDeg, 2, 1},
      {"steep profile limited at 180", 45000, -50, 150, 2, 1, 0, 180 * kDeg, 2, 1},
      {"30 km deadband 1.5 deg", 30000, -50, 0, 0, 0, 1.6 * kDeg, -30 * kDeg, 0, 1},
      {"19 km overrides the latch", 19000, -50, 2, 2, 1, 0, 72 * kDeg, 2, 1},
      {"17 km climbing (latches too)", 17000, 5, 2, 0, 1, 0, 125 * kDeg, 2, 1},
      {"14 km", 14000, -50, 2, 0, 1, 0, 49 * kDeg, 0, 1},
      {"14 km deadband 1.25 deg", 14000, -50, 2, 0, 1, -1.3 * kDeg, 49 * kDeg, 0, 0},
      {"12 km climbing ignores correction", 12000, 5, -20, 0, 1, 0, 125 * kDeg, 2, 1},
      {"12 km", 12000, -50, 2, 0, 1, 0, 34 * kDeg, 0, 1},
      {"12 km deadband 0.5 deg", 12000, -50, 2, 0, 0, 0.6 * kDeg, -34 * kDeg, 0, 1},
      {"8 km negative magnitude limited", 8000, -50, -3, 0, 1, 0, 0, 0, 1},
      {"8 km", 8000, -50, 5, 0, 1, 0, 10 * kDeg, 0, 1},
      {"8 km level is not climbing", 8000, 0, 5, 2, 1, 0, 10 * kDeg, 2, 1},
      {"5 km right", 5000, -50, 0, 0, 0, 0.02, 0.6, 0, 2},
      {"5 km limited at 45 deg", 5000, -50, 0, 0, 1, 0.03, 45 * kDeg, 0, 2},
      {"5 km left", 5000, -50, 0, 0, 1, -0.02, -0.6, 0, 2},
      {"below 3 km", 2900, -50, 7, 0, 1, 0.02, 0, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    At(c.alt, {0, c.vz, 200});
    VECTOR3 air;
    cap->GetHorizonAirspeedVector(air);
    ASSERT_EQ(air.y, c.vz);       // the strict comparisons need the exact vertical speed
    cap->target_range = 2000000;  // beyond the table: the correction stays as set
    cap->bank_correction = c.correction;
    cap->bank_profile_latch = c.latch;
    cap->bank_reversal_state = c.state;
    cap->velocity_heading = 0.3;
    cap->required_heading = 0.3 + c.error;
    cap->edl_state = 1;
    cap->ComputeBankCommand();
    EXPECT_NEAR(cap->bank_command, c.bank, 1e-9);
    EXPECT_EQ(cap->bank_profile_latch, c.latch_after);
    EXPECT_EQ(cap->bank_reversal_state, c.state_after);
    EXPECT_EQ(cap->edl_state, 1);
    EXPECT_EQ(cap->bank_correction, c.correction);
  }
}

TEST_F(GuidanceTest, HeadingErrorIsTakenTheShortWayRound) {
  // In the terminal band the bank is 30 times the heading error, held to
  // +-45 deg, so a 1 deg error taken the long way round would show as a
  // full bank to the wrong side.
  struct Case {
    double required_deg, velocity_deg;  // as the tracking left them
    double bank_deg;
  } cases[] = {
      {350, 5, -45},      // 15 deg to the left, not 345 to the right
      {359.5, 0.5, -30},  // crossing north to the left: wrapped down
      {0.5, 359.5, 30},   // crossing north to the right: wrapped up
      {0.5, -0.5, 30},    // the same error without a wrap
      {10, -170.5, -45},  // 180.5 deg to the right is 179.5 to the left
      {10, 190.5, 45},    // and -180.5 is 179.5 to the right
  };
  At(5000, {0, -50, 200});
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.required_deg << " deg required, flying " << c.velocity_deg);
    cap->required_heading = c.required_deg * kDeg;
    cap->velocity_heading = c.velocity_deg * kDeg;
    cap->ComputeBankCommand();
    EXPECT_NEAR(cap->bank_command, c.bank_deg * kDeg, 1e-9);
  }
}

TEST_F(GuidanceTest, ReversalShowsOneStepAfterTheErrorCrossesTheDeadband) {
  At(30000, {0, -50, 200});
  cap->target_range = 2000000;
  cap->bank_reversal_state = 0;
  cap->velocity_heading = 0;
  struct Step {
    double error, bank;
    int state;
  } steps[] = {
      {1.6 * kDeg, -30 * kDeg, 1}, {1.6 * kDeg, 30 * kDeg, 1},
      {-1.4 * kDeg, 30 * kDeg, 1},  // inside the deadband: no reversal
      {-1.6 * kDeg, 30 * kDeg, 0}, {0, -30 * kDeg, 0},
  };
  for (const Step &s : steps) {
    cap->required_heading = s.error < 0 ? s.error + 2 * kPi : s.error;
    cap->ComputeBankCommand();
    EXPECT_NEAR(cap->bank_command, s.bank, 1e-9);
    EXPECT_EQ(cap->bank_reversal_state, s.state);
  }
}

TEST_F(GuidanceTest, AnUnknownReversalStateLeavesTheCommand) {
  At(30000, {0, -50, 200});
  cap->target_range = 2000000;
  cap->bank_reversal_state = 7;
  cap->bank_command = 0.123;
  cap->required_heading = 0.5;
  cap->ComputeBankCommand();
  EXPECT_EQ(cap->bank_command, 0.123);
  EXPECT_EQ(cap->bank_reversal_state, 7);
}

TEST_F(GuidanceTest, MissingTargetStillMovesLatchAndReversalButTheScheduleFlies) {
  SetTarget("Nowhere");
  At(45000, {0, -10, 200});
  cap->target_range = 2000000;
  cap->bank_reversal_state = 0;
  cap->required_heading = 0.1;
  cap->velocity_heading = 0;
  cap->edl_state = 1;
  cap->ComputeBankCommand();
  EXPECT_EQ(cap->edl_state, 2);
  EXPECT_EQ(cap->bank_profile_latch, 2);
  EXPECT_EQ(cap->bank_reversal_state, 1);

  // Through the pre-step: every step ends guided again with the schedule's bank.
  struct Case {
    double vz, bank;
  } cases[] = {{-10, -125 * kDeg}, {-50, -30 * kDeg}};
  for (const Case &c : cases) {
    At(30000, {0, c.vz, 200});
    cap->edl_state = 1;
    PreStep(0.1);
    EXPECT_EQ(cap->edl_state, 1);
    EXPECT_NEAR(cap->bank_command, c.bank, 1e-12);
  }
}

TEST_F(GuidanceTest, ScheduleRowsIncludingTheirEdges) {
  struct Case {
    double alt, vz, bank_deg;
  } cases[] = {
      {60000, -50, 0},   {50000, -50, 0},    {49999, -50, -30},  {43000, -50, -30},  {42999, -50, 30},
      {33000, -50, 30},  {32999, -10, -125}, {30000, -10, -125}, {30000, -29, -125}, {30000, -31, -30},
      {28000, -10, -30}, {27999, -10, -125}, {27000, -50, -125}, {26999, -50, 125},  {20000, -50, 125},
      {19999, -50, 70},  {18000, -50, 70},   {17999, -50, -70},  {15000, -50, -70},  {14999, -50, 45},
      {14000, -50, 45},  {13999, -50, -45},  {13000, -50, -45},  {12999, -50, 30},   {11000, -50, 30},
      {10999, -50, -30}, {10000, -50, -30},  {9999, -50, 0},     {500, -50, 0},      {30000, -30, -30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.alt);
    At(c.alt, {0, c.vz, 200});
    ASSERT_EQ(cap->GetAltitude(), c.alt);  // edges need the exact altitude
    VECTOR3 air;
    cap->GetHorizonAirspeedVector(air);
    ASSERT_EQ(air.y, c.vz);  // and the exact vertical speed
    cap->edl_state = 2;
    cap->ScheduleBankByAltitude();
    EXPECT_NEAR(cap->bank_command, c.bank_deg * kDeg, 1e-12);
    EXPECT_EQ(cap->edl_state, 1);
  }
}

TEST_F(GuidanceTest, PredictorInterpolatesTheTableAndClampsItsEnds) {
  // A first evaluation compares the reference with the energy alone
  // (wanted rate (r - e) / 10 against 0), so the sign of the correction
  // tells on which side of the interpolated reference the energy lies.
  struct Case {
    double range, alt, energy;
    double sign;  // of bank_correction with a held index of 3
  } cases[] = {
      // 995 km: halfway between T[0] and T[1].
      {995000, 90000, kT0 + 0.25 * (kT1 - kT0), -1},
      {995000, 90000, kT0 + 0.75 * (kT1 - kT0), +1},
      // 505 km: halfway between T[49] and T[50].
      {505000, 70000, 0.5 * (kT49 + kT50) + 200, +1},
      {505000, 70000, 0.5 * (kT49 + kT50) - 200, -1},
      // 5 km and 0 km: the last entry, no slope.
      {5000, 50000, kT99 + 100, +1},
      {5000, 50000, kT99 - 100, -1},
      {0, 50000, kT99 + 100, +1},
      {0, 50000, kT99 - 100, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.range);
    SCOPED_TRACE(c.energy);
    AtEnergy(c.alt, c.energy);
    cap->target_range = c.range;
    cap->prev_energy = 0;
    cap->prev_table_distance = 0;
    cap->held_correction_step = 3;
    cap->post_step_dt = 0.1;
    cap->UpdateRangeGuidance();
    EXPECT_EQ(cap->bank_correction, 3 * c.sign);
    EXPECT_EQ(cap->prev_energy, Energy());
    EXPECT_EQ(cap->prev_table_distance, 1000000.0 - c.range);
  }
}

TEST_F(GuidanceTest, RepeatFilterAdoptsAnIndexOnlyAfterThreeInARow) {
  struct Case {
    const char *what;
    std::vector<int> indexes;
    std::vector<double> held;  // after each evaluation
  } cases[] = {
      {"5 5 5", {5, 5, 5}, {0, 0, 5}},
      {"5 6 5", {5, 6, 5}, {0, 0, 0}},
      {"keeps repeating", {5, 5, 5, 5, 5}, {0, 0, 5, 5, 5}},
      {"a new index takes three more", {5, 5, 5, 7, 7, 7}, {0, 0, 5, 5, 5, 7}},
      {"an index of 0 is adopted like any other", {5, 5, 5, 0, 0, 0}, {0, 0, 5, 5, 5, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AtEnergy(50000, kT99 + 1.0e6);
    cap->prev_correction_step = 0;
    cap->held_correction_step = 0;
    cap->correction_repeat_count = 0;
    for (size_t i = 0; i < c.indexes.size(); ++i) {
      EvaluateIndex(c.indexes[i], -1);
      EXPECT_EQ(cap->prev_correction_step, c.indexes[i]);
      EXPECT_EQ(cap->held_correction_step, c.held[i]) << "evaluation " << i;
      EXPECT_EQ(cap->bank_correction, -c.held[i]);
      EXPECT_GE(cap->correction_repeat_count, 0);
      EXPECT_LE(cap->correction_repeat_count, 2);
    }
  }
}

TEST_F(GuidanceTest, CorrectionSignIsFreshEvenWhenTheIndexIsOld) {
  AtEnergy(50000, kT99 + 1.0e6);
  for (int i = 0; i < 3; ++i) EvaluateIndex(5, -1);
  ASSERT_EQ(cap->bank_correction, -5);
  EvaluateIndex(5, +1);
  EXPECT_EQ(cap->bank_correction, 5);
  EvaluateIndex(6, +1);  // a change: not adopted, the held index stays
  EXPECT_EQ(cap->held_correction_step, 5);
  EXPECT_EQ(cap->bank_correction, 5);
}

TEST_F(GuidanceTest, EvaluationsWithoutAnIndexResetTheFilterAndAreNeverAdopted) {
  AtEnergy(50000, kT99 + 1.0e6);
  cap->target_range = 5000;
  enum Memory { kUnset, kBelow, kOneUlpBelow };
  struct Case {
    const char *what;
    Memory memory;  // prev_energy: 0 (not yet set), 500 J/kg below, or a hair below
    double post_step_dt;
    double correction;  // expected bank_correction with index 3 held
  } cases[] = {
      {"first evaluation", kUnset, 0.1, 3},
      {"zero post-step", kBelow, 0.0, 0},
      {"index too large for an int", kOneUlpBelow, 1.0, 3},
  };
  auto set_memory = [this](Memory m) {
    const double e = Energy();
    cap->prev_energy = m == kUnset ? 0.0 : (m == kBelow ? e - 500.0 : std::nextafter(e, 0.0));
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // An index of 5 already seen twice: a matching third would adopt it.
    cap->prev_correction_step = 5;
    cap->correction_repeat_count = 1;
    cap->held_correction_step = 3;
    set_memory(c.memory);
    cap->prev_table_distance = 995000;
    cap->post_step_dt = c.post_step_dt;
    cap->UpdateRangeGuidance();
    EXPECT_EQ(cap->correction_repeat_count, 0);
    EXPECT_EQ(cap->held_correction_step, 3);
    EXPECT_EQ(cap->bank_correction, c.correction);
    EXPECT_TRUE(std::isfinite(cap->prev_correction_step));
    EXPECT_EQ(cap->prev_energy, Energy());

    // The next real index cannot match what this evaluation left behind.
    EvaluateIndex(5, -1);
    EXPECT_EQ(cap->correction_repeat_count, 0);
    // Repeated evaluations without an index never adopt one either.
    for (int i = 0; i < 3; ++i) {
      set_memory(c.memory);
      cap->post_step_dt = c.post_step_dt;
      cap->UpdateRangeGuidance();
    }
    EXPECT_EQ(cap->held_correction_step, 3);
  }
}

TEST_F(GuidanceTest, GuidedLawRunsThePredictorOnlyBelow95KmWithin1000Km) {
  struct Case {
    double alt, range;
    bool runs;
  } cases[] = {{94000, 999000, true}, {96000, 999000, false}, {94000, 1000000, false}};
  for (const Case &c : cases) {
    At(c.alt, {0, -50, 3000});
    cap->target_range = c.range;
    cap->prev_energy = 0;
    cap->ComputeBankCommand();
    EXPECT_EQ(cap->prev_energy != 0, c.runs) << c.alt << " " << c.range;
  }
}

TEST_F(GuidanceTest, TimeAccelerationIsCappedWhileTheModeRuns) {
  struct Case {
    int edl_state;
    double before, after;
  } cases[] = {{1, 100, 10}, {1, 5, 5}, {2, 11, 10}, {3, 100, 10}, {0, 100, 100}, {-1, 100, 100}};
  At(60000, {0, -50, 3000});
  for (const Case &c : cases) {
    cap->edl_state = c.edl_state;
    world->set_time_acceleration(c.before);
    PreStep(0.1);
    EXPECT_EQ(world->time_acceleration(), c.after) << "edl_state " << c.edl_state;
  }
}

TEST_F(GuidanceTest, ModeOffOrLandingAboveHandOverLeavesEverything) {
  At(60000, {0, -50, 3000});
  for (int state : {0, 3}) {
    cap->edl_state = state;
    cap->bank_command = 0.4;
    SetGroup(3, 0.5);
    SetGroup(8, 0.25);
    PreStep(0.1);
    EXPECT_EQ(cap->edl_state, state);
    EXPECT_EQ(cap->bank_command, 0.4);
    EXPECT_EQ(Group(3), 0.5);
    EXPECT_EQ(Group(8), 0.25);
  }
}

TEST_F(GuidanceTest, BelowHandOverTheGuidanceRunsOnceMoreThenTheLandingTakesOver) {
  // Flying level at 2 km with the mode guided: the holds would fire, but the
  // hand-over zeroes them and the landing owns the step.
  At(2000, {0, -100, 300}, testing_support::HorizonAttitude(0, 0));
  cap->edl_state = 1;
  cap->bank_command = 1.0;
  cap->sim_dt = 0.1;
  PreStep(0.1);
  EXPECT_EQ(cap->edl_state, 3);
  EXPECT_EQ(cap->bank_command, 0.0);  // the guided law ran: below 3 km it flies no bank
  EXPECT_EQ(cap->bank_reversal_state, 2);
  // The landing's retrograde hold sets pitch and yaw; the translation group
  // 14 was zeroed by the hand-over and stays so.
  EXPECT_EQ(Group(14), 0.0);
  PreStep(0.1);
  EXPECT_EQ(cap->edl_state, 3);
}

TEST_F(GuidanceTest, HandOverTakesTheAltitudeAfterTheGuidanceJustBelow2500m) {
  struct Case {
    int edl_state;
    double alt;
    int edl_state_after;
  } cases[] = {{1, 2510, 1}, {1, 2490, 3}, {2, 2490, 3}, {3, 2510, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.edl_state << " at " << c.alt);
    At(c.alt, {0, -100, 300}, testing_support::HorizonAttitude(0, 0));
    cap->edl_state = c.edl_state;
    cap->landing_burn_active = 0;
    SetEngines(0.3);
    PreStep(0.1);
    EXPECT_EQ(cap->edl_state, c.edl_state_after);
    // Only a landing that ran shuts the idle engines down.
    EXPECT_EQ(Engine(0), c.edl_state_after == 3 && c.alt < 2500 ? 0.0 : 0.3);
  }
}

}  // namespace
