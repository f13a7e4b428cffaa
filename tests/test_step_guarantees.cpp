// What every step must keep, whatever state the capsule is in: no pre-step
// or post-step lets an infinite or undefined value into a thruster level,
// the bank command, the attitude target or any double of the state record;
// and once warmed up, neither allocates, in any phase of the flight. Also
// the scenario values that could carry such a value in from a file.
//
// Allocations are counted through the replaced global operator new.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "fuzz/invariants.h"
#include "sim/files/scenario.h"
#include "sim/units.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::Capsule;
using testing_support::g_allocations;
using testing_support::HorizonAttitude;

using sim::kPi;
constexpr double kDeg = sim::kRadPerDeg;

// A world with the target base, and one capsule made from scenario lines
// and placed, as a scenario would make it.
class StepGuaranteeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world = testing_support::MakeWorld(true);
    world->AddBase("Meridian", 0.0, 17.388 * kDeg);
  }
  void TearDown() override { world.reset(); }

  ostrel1_capsule *Make(const std::vector<std::string> &lines) {
    for (const auto &v : world->vessels()) world->DeleteVessel(v.get());
    while (!world->vessels().empty()) world->DeleteVessel(world->vessels().back().get());
    rec = world->CreateVesselFromLines("Ostrel", "ostrel1_capsule", lines);
    cap = Capsule(rec);
    return cap;
  }

  void Place(double alt, const VECTOR3 &vel_enu, const MATRIX3 &attitude, const VECTOR3 &omega) {
    world->PlaceVessel(rec, 0.0, 15.0 * kDeg, alt, vel_enu, attitude);
    rec->omega_V = omega;
  }

  std::string Check() const { return hardening::CheckCapsule(*world, *rec, *cap, first_message); }

  std::unique_ptr<sim::World> world;
  sim::Vessel *rec = nullptr;
  ostrel1_capsule *cap = nullptr;
  size_t first_message = 0;
};

// ---------------------------------------------------------------- random states

struct RandomState {
  double alt, speed, track, climb;  // m, m/s, rad, rad
  double heading, pitch, roll;      // rad, attitude of +z
  VECTOR3 omega;                    // rad/s
  int edl_state, rcs_mode, roll_vertical, reversal, latch;
  int trunk_gone, charred, target;
  int grapple, hatch, release, deploy, track_state;
  double dts[4];  // s, step lengths of the four steps flown
};

std::string Describe(int index, const RandomState &s) {
  char buf[512];
  std::snprintf(
      buf, sizeof buf,
      "state %d: alt %.1f m, speed %.1f m/s, track %.3f, climb %.3f rad, attitude %.3f %.3f %.3f rad, "
      "rates %.3f %.3f %.3f rad/s, edl %d, rcs mode %d, roll ref %d, reversal %d, latch %d, trunk %s, "
      "charred %d, target %s, steps %.3f %.3f %.3f %.3f s",
      index, s.alt, s.speed, s.track, s.climb, s.heading, s.pitch, s.roll, s.omega.x, s.omega.y, s.omega.z,
      s.edl_state, s.rcs_mode, s.roll_vertical, s.reversal, s.latch, s.trunk_gone ? "gone" : "on", s.charred,
      s.target ? "Meridian" : "none", s.dts[0], s.dts[1], s.dts[2], s.dts[3]);
  return buf;
}

RandomState Draw(std::mt19937 &rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  RandomState s{};
  // A quarter of the states sit at the ends of the ranges, where the
  // divisions by speed, height and step length are closest to their poles.
  const bool edge = pick(4) == 0;
  s.alt = edge ? (pick(2) == 0 ? 0.0 : 250000.0) : 250000.0 * unit(rng);
  s.speed = edge ? (pick(2) == 0 ? 0.0 : 7000.0) : 7000.0 * unit(rng);
  s.track = 2 * kPi * unit(rng);
  s.climb = edge ? (pick(2) == 0 ? -kPi / 2 : kPi / 2) : (unit(rng) - 0.5) * kPi;
  s.heading = 2 * kPi * unit(rng);
  s.pitch = (unit(rng) - 0.5) * kPi;
  s.roll = 2 * kPi * unit(rng);
  s.omega = {2 * unit(rng) - 1, 2 * unit(rng) - 1, 2 * unit(rng) - 1};
  s.edl_state = pick(4);
  s.rcs_mode = pick(2);
  s.roll_vertical = pick(2);
  s.reversal = pick(3);
  s.latch = pick(2) * 2;
  s.trunk_gone = pick(2);
  s.charred = s.trunk_gone ? pick(2) : 0;
  s.target = pick(2);
  s.grapple = pick(4);
  s.hatch = pick(4);
  s.release = pick(2);
  s.deploy = pick(3);
  s.track_state = pick(4);
  // The first step after creation is flown with no stored step length, and
  // a host may hand over a step of length 0 at any time.
  for (double &dt : s.dts) {
    const int kind = pick(5);
    dt = kind == 0 ? 0.0 : (kind == 1 ? 1.0 : unit(rng));
  }
  return s;
}

std::vector<std::string> LinesOf(const RandomState &s) {
  char line[200];
  std::vector<std::string> lines;
  std::snprintf(line, sizeof line, "PYLD 1 0 %d %d %d 0.0010 0 0.0 0.0000 0.5000", s.trunk_gone, s.trunk_gone,
                s.charred);
  lines.push_back(line);
  std::snprintf(line, sizeof line, "TRGT %s %d %d %d 0 0 %d %d", s.target ? "Meridian" : "Nowhere",
                s.edl_state, s.rcs_mode, s.roll_vertical, s.reversal, s.latch);
  lines.push_back(line);
  std::snprintf(line, sizeof line, "HTCH %d 0.5000 %d 0.5000 %d 0.9000", s.grapple, s.hatch, s.release);
  lines.push_back(line);
  std::snprintf(line, sizeof line, "SOLP %d 0.5000 %d 0.2500", s.deploy, s.track_state);
  lines.push_back(line);
  return lines;
}

TEST_F(StepGuaranteeTest, NoStepLetsAnUndefinedValueIntoTheLevelsOrTheRecord) {
  std::mt19937 rng(20100830);
  const int kStates = 300;
  // Proof that the states drive the work they are meant to: guidance banks,
  // the holds fire, the landing engines burn somewhere in the set.
  int banked = 0, holding = 0, burning = 0;

  for (int i = 0; i < kStates; ++i) {
    const RandomState s = Draw(rng);
    SCOPED_TRACE(Describe(i, s));
    Make(LinesOf(s));
    const double cs = std::cos(s.climb);
    Place(s.alt,
          {s.speed * cs * std::sin(s.track), s.speed * std::sin(s.climb), s.speed * cs * std::cos(s.track)},
          HorizonAttitude(s.heading, s.pitch, s.roll), s.omega);
    first_message = world->messages().size();
    ASSERT_EQ(Check(), "") << "after creation";

    bool failed = false;
    for (double dt : s.dts) {
      world->RunPreSteps(dt);
      const std::string pre = Check();
      if (!pre.empty()) {
        ADD_FAILURE() << "after a pre-step of " << dt << " s: " << pre;
        failed = true;
        break;
      }
      if (cap->bank_command != 0.0) ++banked;
      for (int g = THGROUP_ATT_PITCHUP; g <= THGROUP_ATT_BANKRIGHT; ++g)
        if (cap->GetThrusterGroupLevel(static_cast<THGROUP_TYPE>(g)) > 0.0) ++holding;
      if (cap->GetThrusterLevel(cap->landing_engines[0]) > 0.0) ++burning;

      sim::AdvancePhysics(*world, dt);
      world->UpdateChildren();
      world->RunPostSteps(dt);
      const std::string post = Check();
      if (!post.empty()) {
        ADD_FAILURE() << "after a post-step of " << dt << " s: " << post;
        failed = true;
        break;
      }
    }
    if (failed) break;
  }
  EXPECT_GT(banked, 0);
  EXPECT_GT(holding, 0);
  EXPECT_GT(burning, 0);
}

// ---------------------------------------------------------------- allocation

// The module's two step callbacks as the host calls them, counted.
long CountStepAllocations(ostrel1_capsule *cap, double dt, int steps) {
  const long before = g_allocations;
  for (int i = 0; i < steps; ++i) {
    cap->clbkPreStep(0.0, dt, 60000.0);
    cap->clbkPostStep(0.0, dt, 60000.0);
  }
  return g_allocations - before;
}

TEST_F(StepGuaranteeTest, TheCounterSeesWhatTheModuleMakesTheHostAllocate) {
  // Without this the zeros below could mean the libraries bypass the
  // replaced operator: the first step above 150 km casts the nose cone off,
  // a new vessel of the host's.
  Make({});
  Place(180000.0, {3500, 0, 0}, HorizonAttitude(0, kPi / 2), {0, 0, 0});
  EXPECT_GT(CountStepAllocations(cap, 0.1, 1), 0);
  EXPECT_EQ(cap->nosecone_jettisoned, 1);
}

TEST_F(StepGuaranteeTest, WarmedUpStepsAllocateNothingInAnyPhase) {
  struct Phase {
    const char *what;
    std::vector<std::string> lines;
    double alt;       // m
    VECTOR3 vel_enu;  // m/s
    int edl_state;    // expected to hold over the window
  } phases[] = {
      {"coasting with the trunk: arrays deploying then tracking, grapple and hatch moving",
       {"SOLP 1 0.0100 0 0.0000", "HTCH 1 0.0000 1 0.0000 0 0.0000", "PYLD 1 0 1 0 0 0.0010 0 0.0 0.0 0.0"},
       180000.0,
       {3500, 0, 0},
       0},
      {"guided entry towards the target, charred shield glowing",
       {"TRGT Meridian 1 0 0 0 1 0 0", "PYLD 1 0 1 1 1 0.0010 0 0.0 0.0 0.3"},
       60000.0,
       {4800, -300, 200},
       1},
      {"entry on the bank schedule, no target",
       {"TRGT Nowhere 1 0 0 0 1 0 0", "PYLD 1 0 1 1 1 0.0010 0 0.0 0.0 0.3"},
       30000.0,
       {1500, -20, 0},
       1},
      {"powered landing",
       {"TRGT Meridian 3 0 0 0 0 2 0", "PYLD 1 0 1 1 1 0.0010 0 0.0 0.0 0.0"},
       1500.0,
       {5, -60, 10},
       3},
      {"manual entry with roll-to-yaw coupling",
       {"TRGT Meridian 0 1 0 0 0 0 0", "PYLD 1 0 1 1 0 0.0010 0 0.0 0.0 0.0"},
       40000.0,
       {3000, -100, 0},
       0},
      {"on the ground after the dust", {"PYLD 1 0 1 1 1 0.0010 0 0.0 0.0 0.0"}, 1.0, {0, 0, 0}, 0},
  };
  const double dt = 0.1;
  for (const Phase &p : phases) {
    SCOPED_TRACE(p.what);
    Make(p.lines);
    world->set_physics(false);  // the phase must hold over the window
    Place(p.alt, p.vel_enu, HorizonAttitude(1.0, 0.3, 0.2), {0.02, -0.01, 0.05});
    // Warm-up: the recount, a jettison or the end of the dust burst, each
    // once, and whatever the host sets up on a module's first calls.
    CountStepAllocations(cap, dt, 50);
    EXPECT_EQ(CountStepAllocations(cap, dt, 300), 0);
    EXPECT_EQ(cap->edl_state, p.edl_state);
    world->set_physics(true);
  }
}

// ---------------------------------------------------------------- ways in

// A value that reads as infinite or undefined is unreadable: the line's
// reading stops there, as at any other value that does not fit, instead of
// carrying it into the mechanism steps, the glow and the timers.
TEST_F(StepGuaranteeTest, ScenarioValuesThatAreNotFiniteAreNotRead) {
  struct Case {
    const char *line;
    double ostrel1_capsule::*field;  // the double the non-finite value was aimed at
    double expected;                 // its default, kept
    int ostrel1_capsule::*next;      // an int after it on the line, not reached
    int next_expected;
  } cases[] = {
      {"HTCH 1 nan 1 0.5 0 0", &ostrel1_capsule::grapple_pos, 0.0, &ostrel1_capsule::hatch_state, 0},
      {"SOLP 1 inf 1 0.25", &ostrel1_capsule::solar_deploy_pos, 1.0, &ostrel1_capsule::solar_track_state, 0},
      {"SOLP 1 0.5 1 -INF", &ostrel1_capsule::solar_track_pos, 0.0, nullptr, 0},
      {"PARA 2 1e999 0.5 0 0 0 1", &ostrel1_capsule::para_value_2, 1.0, &ostrel1_capsule::para_mesh_state, 3},
      {"PYLD 0 0 0 0 0 0.001 0 0.0 NaN(1) 0.5", &ostrel1_capsule::touchdown_timer, 0.0, nullptr, 0},
      {"PYLD 0 0 0 0 0 -nan 1 0.0 0 0", &ostrel1_capsule::pyld_value_6, 0.001, &ostrel1_capsule::pyld_value_7,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    Make({c.line});
    EXPECT_EQ(cap->*c.field, c.expected);
    if (c.next != nullptr) {
      EXPECT_EQ(cap->*c.next, c.next_expected);
    }
    EXPECT_EQ(Check(), "");
  }

  // The values before the unreadable one are read, and a finite extreme is
  // still a value.
  Make({"HTCH 2 1.0 3 nan 1 0.5", "PYLD 1 0 0 0 0 1e308 0 12.5"});
  EXPECT_EQ(cap->grapple_state, 2);
  EXPECT_EQ(cap->grapple_pos, 1.0);
  EXPECT_EQ(cap->hatch_state, 3);
  EXPECT_EQ(cap->hatch_pos, 0.0);
  EXPECT_EQ(cap->trunk_release_state, 0);
  EXPECT_EQ(cap->pyld_value_6, 1e308);
  EXPECT_EQ(cap->ballast_mass, 12.5);
}

// Names the reader takes must come back from the file a save writes, and
// reach a module whole as C text; found by the scenario-file fuzzer with a
// vessel name holding a NUL and a carriage return.
TEST_F(StepGuaranteeTest, TheReaderRefusesNamesASaveCouldNotGiveBack) {
  struct Case {
    const char *what;
    std::string text;
    const char *message;
  } cases[] = {
      {"carriage return in a vessel name", "BEGIN_SHIPS\nCar\rgo:ostrel1_capsule\nEND\nEND_SHIPS\n",
       "test.scn:2: vessel name holds a line break or NUL character"},
      {"NUL in a vessel name", std::string("BEGIN_SHIPS\nC\0argo:ostrel1_capsule\nEND\nEND_SHIPS\n", 49),
       "test.scn:2: vessel name holds a line break or NUL character"},
      {"NUL in a class name", std::string("BEGIN_SHIPS\nCargo:ostrel1_capsule\0x\nEND\nEND_SHIPS\n", 50),
       "test.scn:2: vessel class name holds a NUL character"},
      {"NUL in a base name", std::string("BEGIN_ENVIRONMENT\n  BASE Cr\0ater 10 20\nEND_ENVIRONMENT\n", 55),
       "test.scn:2: base name holds a NUL character"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      sim::LoadScenarioText(*world, c.text, "test.scn");
      ADD_FAILURE() << "accepted";
    } catch (const sim::HostError &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(world->vessels().empty());
  }
}

// The host holds an infinite level at the nearer end like any other out of
// range, and says so, since no controller should ever hand one over; a NaN
// has no side and becomes 0.
TEST_F(StepGuaranteeTest, TheHostReportsEveryLevelThatIsNotFinite) {
  Make({});
  struct Case {
    double level, held;
  } cases[] = {{INFINITY, 1.0}, {-INFINITY, 0.0}, {NAN, 0.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    first_message = world->messages().size();
    cap->SetThrusterGroupLevel(THGROUP_ATT_PITCHUP, c.level);
    EXPECT_EQ(cap->GetThrusterGroupLevel(THGROUP_ATT_PITCHUP), c.held);
    EXPECT_NE(Check(), "");
    cap->SetThrusterGroupLevel(THGROUP_ATT_PITCHUP, 0.5);
  }
}

}  // namespace

namespace {

// A capsule under power 435 m up, falling at 7 km/s through thick air with
// its rates: stiff enough that a sub-step at the 0.1 ms floor still fails
// the error test. The host step's last sliver came out 0.15 % longer than
// the floor, was taken whole, rejected, and tried again unchanged for ever
// (found by the keys fuzz target; the state is that input's).
TEST_F(StepGuaranteeTest, AHostStepEndsWhenItsLastSliverFailsAtTheSubStepFloor) {
  Make({"PYLD 1 0 1 1 0 0.0010 0 0.0 0.0000 0.0000", "TRGT NULL 2 0 0 0 0 0 0",
        "HTCH 0 0.0000 1 0.0000 0 0.0000", "SOLP 0 0.0000 1 0.0000"});
  const double speed = 7000.0 * (65358 / 65535.0), climb = -0.5 * kPi;
  Place(250000.0 * (128 / 65535.0), {0.0, speed * std::sin(climb), speed * std::cos(climb)},
        HorizonAttitude(2 * kPi / 255.0, (128 / 255.0 - 0.5) * kPi, 0.0),
        {46 / 255.0 - 0.5, 15 / 255.0 - 0.5, 3 / 255.0 - 0.5});
  world->set_time_acceleration(100.0);
  cap->clbkConsumeBufferedKey(111, false, nullptr);

  const double start = world->sim_time();
  for (int i = 0; i < 7 && world->FindVessel(rec) != nullptr; ++i) world->StepBy(2 / 255.0);
  EXPECT_GT(world->sim_time(), start);
  EXPECT_EQ(hardening::CheckHostState(*world), "");
}

}  // namespace
