// Property check over many seeded random flight states and step lengths:
// whatever the state, the entry, descent and landing work of a pre-step
// leaves every thruster level within 0..1 and every guidance value of the
// state record finite.
#include <cmath>
#include <random>
#include <string>

#include "tests/test_edl_fixture.h"

namespace {

using edl_testing::EdlTest;
using edl_testing::kDeg;
using edl_testing::kPi;

// Adds seeded random draws to the shared fixture. Every draw comes from the one generator, so
// adding, removing or reordering a draw changes all later values for a given seed.
class EdlPropertyTest : public EdlTest {
 protected:
  std::mt19937 rng;

  // The distribution is built anew on each call, so no cached state outlives a reseed of rng. The
  // upper bound is excluded.
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
  // The integer distribution includes both ends, hence n - 1: Pick(3) gives 0, 1 or 2. n must be
  // at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool Chance(double p) { return Uniform(0, 1) < p; }
  template <typename T, size_t N>
  T PickFrom(const T (&values)[N]) {
    return values[Pick(static_cast<int>(N))];
  }

  // Altitudes where the bands, the hand-over and the landing change their
  // behaviour, or anywhere.
  double RandomAltitude() {
    const double edges[] = {0.7,    0.75,   0.8,     1.0,     5.0,     300.0,   2499.0,  2500.0,  2501.0,
                            3000.0, 7000.0, 10000.0, 20000.0, 28000.0, 50000.0, 95000.0, 199999.0};
    // Half of the altitudes start from an edge, and half of those sit on it exactly, so equality
    // in a comparison is exercised as well as both sides. The lowest jittered value is 0.7 - 0.5 =
    // 0.2, still above zero.
    if (Chance(0.5)) return PickFrom(edges) + (Chance(0.5) ? 0.0 : Uniform(-0.5, 0.5));
    return Chance(0.5) ? Uniform(0.0, 3000.0) : Uniform(0.0, 120000.0);
  }

  VECTOR3 RandomVelocity() {
    switch (Pick(5)) {
      case 0:
        return {0, 0, 0};
      case 1:
        return {0, Uniform(-500, 500), 0};  // straight up or down
      case 2:
        return {Uniform(-1e-7, 1e-7), Uniform(-1, 1), Uniform(-1e-7, 1e-7)};  // nearly vertical
      // Takes both 3 and 4, so two draws in five are general flight with a large horizontal part.
      default:
        return {Uniform(-7000, 7000), Uniform(-800, 300), Uniform(-7000, 7000)};
    }
  }

  // Needs the base "Alpha" to exist already, since the FindBase results are dereferenced
  // unchecked. It moves that one base rather than adding another for each seed.
  void Randomise() {
    const double alt = RandomAltitude();
    const double lean_options[] = {0.0, kPi / 2, -kPi / 2};
    const double pitch = Chance(0.3) ? PickFrom(lean_options) : Uniform(-kPi / 2, kPi / 2);
    At(alt, RandomVelocity(),
       testing_support::HorizonAttitude(Uniform(0, 2 * kPi), pitch, Uniform(-kPi, kPi)));
    SetOmega(Chance(0.2) ? VECTOR3{0, 0, 0} : VECTOR3{Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)});

    SetTarget(Chance(0.7) ? "Alpha" : "Nowhere");
    world->FindBase("Alpha")->lon = Uniform(-0.3, 0.3);
    world->FindBase("Alpha")->lat = Uniform(-0.3, 0.3);

    // 1, 2 and 3 are listed twice, so each comes up in a quarter of the draws, while 0 and the
    // out-of-sequence 7 get an eighth each.
    const int edl_states[] = {0, 1, 2, 3, 1, 2, 3, 7};
    const int reversal_states[] = {0, 1, 2, 5};
    cap->edl_state = PickFrom(edl_states);
    cap->bank_reversal_state = PickFrom(reversal_states);
    cap->bank_profile_latch = Chance(0.5) ? 0 : 2;
    cap->roll_vertical_reference = Pick(3);
    cap->reentry_rcs_mode = Pick(2);
    cap->landing_burn_active = Pick(2);

    const double ranges[] = {0.0, 5000.0, 995000.0, 999999.0, 1000000.0};
    cap->target_range = Chance(0.3) ? PickFrom(ranges) : Uniform(0, 2e6);
    cap->required_heading = Uniform(0, 2 * kPi);
    cap->velocity_heading = Uniform(-kPi, kPi);
    // Truncation keeps the correction a whole number: 12.7 becomes 12 and -12.7 becomes -12.
    cap->bank_correction = std::trunc(Uniform(-40, 40));
    cap->bank_command = Uniform(-kPi, kPi);
    cap->prev_energy = Chance(0.3) ? 0.0 : Uniform(1e7, 4e7);
    cap->prev_table_distance = Chance(0.3) ? 0.0 : Uniform(0, 1e6);
    cap->prev_correction_step = Chance(0.2) ? -1.0 : std::trunc(Uniform(0, 30));
    cap->held_correction_step = std::trunc(Uniform(0, 30));
    // Starts within 0..2, the same range ExpectSound demands afterwards.
    cap->correction_repeat_count = Pick(3);
    cap->attitude_target = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};

    // Step lengths 0..1 s, exactly 0 often: the first step after creation.
    cap->sim_dt = Chance(0.2) ? 0.0 : Uniform(0, 1);
    // Drawn separately from sim_dt and from the step passed to PreStep, so the three lengths
    // usually disagree.
    cap->post_step_dt = Chance(0.2) ? 0.0 : Uniform(0, 1);

    for (int i = 0; i < 4; ++i)
      cap->SetThrusterLevel(cap->landing_engines[i], Chance(0.4) ? 0.0 : Uniform(0, 1));
    for (int g = 3; g <= 14; ++g) SetGroup(g, Chance(0.5) ? 0.0 : Uniform(0, 1));
  }

  // A failed ASSERT returns only from this function, so callers must test HasFatalFailure to stop.
  void ExpectSound(const char *where) {
    SCOPED_TRACE(where);
    for (const auto &t : rec->thrusters) {
      ASSERT_TRUE(std::isfinite(t->level));
      ASSERT_GE(t->level, 0.0);
      ASSERT_LE(t->level, 1.0);
    }
    const double fields[] = {cap->bank_command,        cap->attitude_target.x,    cap->attitude_target.y,
                             cap->attitude_target.z,   cap->bank_correction,      cap->prev_energy,
                             cap->prev_table_distance, cap->prev_correction_step, cap->held_correction_step,
                             cap->target_range,        cap->cross_range,          cap->target_bearing,
                             cap->required_heading,    cap->velocity_heading};
    for (double f : fields) ASSERT_TRUE(std::isfinite(f));
    ASSERT_GE(cap->correction_repeat_count, 0);
    ASSERT_LE(cap->correction_repeat_count, 2);
    // The host turns a NaN level into 0 and says so; none may have been handed over.
    for (const sim::HostMessage &m : world->messages()) ASSERT_EQ(m.text.find("NaN"), std::string::npos) << m.text;
  }
};

TEST_F(EdlPropertyTest, EveryLevelAndGuidanceValueStaysSound) {
  world->AddBase("Alpha", 0.0, 0.1);
  // One fixture serves all seeds. Randomise does not itself assign cross_range or target_bearing,
  // though both are checked.
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    rng.seed(seed);
    Randomise();
    const double dt = Chance(0.2) ? 0.0 : Uniform(0, 1);
    // Names the seed and step in any failure below.
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", step " << dt);
    PreStep(dt);
    ExpectSound("pre-step");
    if (HasFatalFailure()) return;
    // The operations the pre-step gates, called directly from the same state.
    cap->edl_state = 1;
    cap->ComputeBankCommand();
    cap->ScheduleBankByAltitude();
    cap->ComputeAttitudeTarget();
    cap->PitchYawHold();
    cap->RollHold();
    cap->PoweredLanding();
    cap->ReentryRollYawCoupling();
    ExpectSound("direct calls");
    if (HasFatalFailure()) return;
  }
}

}  // namespace
