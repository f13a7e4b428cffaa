// Separations flown in the host: each part becomes a vessel of its own class
// at its spawn point, moving away at its separation velocity; the capsule
// loses the part's meshes and mass; the trunk hears what it carried away.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sim/files/scenario.h"
#include "sim/units.h"
#include "tests/test_mass_fixture.h"

namespace {

using mass_testing::FreshCapsuleTest;
namespace fs = std::filesystem;

using sim::kPi;
constexpr double kDeg = sim::kRadPerDeg;

std::string Str(const VECTOR3 &v) {
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// Deleted slots stay in the vector, so an index names the same mesh before and after a separation
// and the result can be compared with a fixed set such as {2, 3, 4}.
std::set<UINT> DeletedMeshes(const sim::Vessel *v) {
  std::set<UINT> out;
  for (UINT i = 0; i < v->meshes.size(); ++i)
    if (v->meshes[i].deleted) out.insert(i);
  return out;
}

// Base of the suites below: it puts the capsule into a known flight state and reads a part's
// motion back in the capsule's own axes, where the spawn values are given.
class SeparationTest : public FreshCapsuleTest {
 protected:
  // A tilted, rolled, turning capsule moving over the ground, so that every
  // frame conversion of the spawn shows.
  void Fly(double altitude = 120000.0) {
    Place(10, 20, altitude, _V(100, -5, 50),
          testing_support::HorizonAttitude(30 * kDeg, 20 * kDeg, 10 * kDeg));
    rec->omega_V = _V(0.01, -0.02, 0.03);
  }

  // The plain difference of the two global velocities, turned into capsule axes by the transpose
  // of rot_VG. No term for the capsule's rotation is added, so a spawn that included one would
  // show up here.
  VECTOR3 VelocityInCapsuleFrame(const sim::Vessel *v) const { return tmul(rec->rot_VG, v->vel_G - rec->vel_G); }

  // Animation 0 follows the tracking angle and animation 1 the deployment. That is the reverse of
  // the HAND line, which gives deployment first.
  double TrunkAnim(const sim::Vessel *trunk, int i) const { return trunk->animations[i].state; }
};

// ---------------------------------------------------------------- spawning

enum class Event { kNoseCone, kFairings, kTrunk };

// What one spawned vessel must look like at the moment of separation, before any step has moved
// it. Spawn and velocity are relative to the capsule.
struct SpawnedPart {
  const char *name;
  const char *class_name;
  const char *mesh;
  VECTOR3 spawn;     // capsule frame, m
  VECTOR3 velocity;  // capsule frame, m/s
  double spin_x;     // rad/s added
  double mass;       // kg
};

struct SeparationCase {
  const char *what;
  Event event;
  std::vector<SpawnedPart> parts;
  // Mesh slots of the capsule that must be marked deleted, and no others: the sets are compared
  // whole, so an extra deletion fails as well as a missing one.
  std::set<UINT> deleted;
  double capsule_mass;  // kg
};
// GoogleTest finds PrintTo through the type's namespace and uses it to show the parameter in its
// messages. Without it a struct like this is printed as raw bytes.
void PrintTo(const SeparationCase &c, std::ostream *os) { *os << c.what; }

// The parameter comes in through WithParamInterface because the fixture already derives from
// testing::Test. TestWithParam would bring in a second copy of that base.
class SeparationTable : public SeparationTest, public ::testing::WithParamInterface<SeparationCase> {
 protected:
  // Calls the jettison methods directly, past the latch and the altitude trigger. No step runs, so
  // the parts are still exactly at their spawn points when they are measured.
  void Trigger(Event e) {
    switch (e) {
      case Event::kNoseCone:
        cap->JettisonNoseCone();
        break;
      case Event::kFairings:
        cap->JettisonFairings();
        break;
      case Event::kTrunk:
        cap->JettisonTrunk();
        break;
    }
  }
};

TEST_P(SeparationTable, PartAppearsAtItsPointMovingAwayAndTheCapsuleSheds) {
  const SeparationCase &c = GetParam();
  Fly();
  // Taken before the separation, so that the part is compared with the rate the capsule had when
  // it let go, even if the separation were to alter the capsule's own rate.
  const VECTOR3 capsule_omega = rec->omega_V;
  Trigger(c.event);

  for (const SpawnedPart &p : c.parts) {
    sim::Vessel *part = world->FindVessel(p.name);
    ASSERT_NE(part, nullptr) << c.what << ": " << p.name;
    EXPECT_EQ(part->class_name, p.class_name);
    ASSERT_FALSE(part->meshes.empty());
    EXPECT_EQ(part->meshes[0].name, p.mesh);
    EXPECT_DOUBLE_EQ(oapiGetMass(part), p.mass) << p.name;
    EXPECT_LT(length(InCapsuleFrame(part) - p.spawn), 1e-3) << p.name << Str(InCapsuleFrame(part));
    // The tight limit also shows that the capsule's turning is left out of the part's velocity.
    // For the nose cone, 2.8 m ahead of the origin, the rates set in Fly would add about 0.06 m/s,
    // far above 1e-6.
    EXPECT_LT(length(VelocityInCapsuleFrame(part) - p.velocity), 1e-6)
        << p.name << Str(VelocityInCapsuleFrame(part));
    // The part keeps the capsule's rates and gets its spin on top, about x alone. For the nose
    // cone that is 0.01 + 1.047 rad/s about x, with y and z unchanged.
    EXPECT_LT(length(part->omega_V - (capsule_omega + _V(p.spin_x, 0, 0))), 1e-12) << p.name;
    EXPECT_FALSE(part->landed);
  }
  EXPECT_EQ(DeletedMeshes(rec), c.deleted) << c.what;
  EXPECT_DOUBLE_EQ(rec->empty_mass, c.capsule_mass) << c.what;
}

// Leaves forward and sideways at 5 m/s each, tumbling at 60 degrees per second about x. The
// capsule loses the same 50 kg that the new vessel weighs.
const SpawnedPart kNoseCone = {"Ostrel_NoseCone",
                               "ostrel1/ostrel1_nosecone",
                               "ostrel1/ostrel1_nosecone",
                               {0.01, 0, 2.805},
                               {0, 5, 5},
                               60 * kDeg,
                               50};
// The two fairings mirror each other: x of the spawn point and both velocity components change
// sign, so they part to opposite sides. Neither gets any spin of its own.
const SpawnedPart kFairing1 = {"Ostrel_Fairing1",
                               "ostrel1/ostrel1_fairing1",
                               "ostrel1/ostrel1_fairing1",
                               {1.603, 0, -1.877},
                               {2.5, 0.44, 0},
                               0,
                               75};
const SpawnedPart kFairing2 = {"Ostrel_Fairing2",
                               "ostrel1/ostrel1_fairing2",
                               "ostrel1/ostrel1_fairing2",
                               {-1.603, 0, -1.877},
                               {-2.5, -0.44, 0},
                               0,
                               75};
// The fairings still on ride away with the trunk and count in its mass.
const SpawnedPart kTrunk = {
    "Ostrel_Trunk", "ostrel1/ostrel1_trunk", "ostrel1/ostrel1_trunk", {0, 0, -1.92}, {0, 0, -0.3}, 0, 1150};

// The masses follow from the full capsule's 4612 kg: less 50 for the nose cone is 4562, less 2 x
// 75 for the fairings is 4462, and less 1150 for the trunk with its fairings is 3462. The trunk
// also takes fairing slots 3 and 4 with it.
INSTANTIATE_TEST_SUITE_P(
    Parts, SeparationTable,
    ::testing::Values(SeparationCase{"nose cone", Event::kNoseCone, {kNoseCone}, {5}, 4562},
                      SeparationCase{"fairings", Event::kFairings, {kFairing1, kFairing2}, {3, 4}, 4462},
                      SeparationCase{
                          "trunk with the fairings on", Event::kTrunk, {kTrunk}, {2, 3, 4}, 3462}));

TEST_F(SeparationTest, PartsFlyApartUnderTheHostsPhysics) {
  Fly();
  rec->omega_V = _V(0, 0, 0);  // keep the capsule frame still while the parts drift
  world->set_physics(true);
  cap->JettisonNoseCone();
  cap->JettisonFairings();
  // The latch is set moving just short of its end, so that one 0.05 s step is enough to finish its
  // travel and release the trunk.
  cap->trunk_release_state = 1;
  cap->trunk_release_pos = 0.99;
  Step(0.05);  // the trunk goes in this step's pre-step
  ASSERT_EQ(cap->trunk_jettisoned, 1);
  // The clock starts after the step that released the trunk. The pre-step comes before that step's
  // motion, so the trunk has already drifted for 0.05 s just like the parts cast off earlier;
  // dt_extra adds this back for all four.
  const double t0 = world->sim_time();
  for (int i = 0; i < 40; ++i) Step(0.05);
  const double t = world->sim_time() - t0;

  struct Drift {
    const char *name;
    VECTOR3 spawn, velocity;
    double dt_extra;  // s flown before t0
  } drifts[] = {{"Ostrel_NoseCone", {0.01, 0, 2.805}, {0, 5, 5}, 0.05},
                {"Ostrel_Fairing1", {1.603, 0, -1.877}, {2.5, 0.44, 0}, 0.05},
                {"Ostrel_Fairing2", {-1.603, 0, -1.877}, {-2.5, -0.44, 0}, 0.05},
                {"Ostrel_Trunk", {0, 0, -1.92}, {0, 0, -0.3}, 0.05}};
  for (const Drift &d : drifts) {
    sim::Vessel *part = world->FindVessel(d.name);
    ASSERT_NE(part, nullptr) << d.name;
    // Straight-line drift in capsule axes. With t = 2.0 s the nose cone has flown 2.05 s and
    // should be at (0.01, 10.25, 13.055), the trunk at z = -1.92 - 0.3 x 2.05 = -2.535.
    const VECTOR3 expected = d.spawn + d.velocity * (t + d.dt_extra);
    EXPECT_LT(length(InCapsuleFrame(part) - expected), 0.02) << d.name << Str(InCapsuleFrame(part));
  }
  // Still tumbling at the rate it was kicked into.
  EXPECT_NEAR(world->FindVessel("Ostrel_NoseCone")->omega_V.x, 60 * kDeg, 1e-3);
}

struct AltitudeCase {
  double altitude;  // m
  bool goes;
};
void PrintTo(const AltitudeCase &c, std::ostream *os) { *os << c.altitude << " m"; }

class NoseConeTrigger : public SeparationTest, public ::testing::WithParamInterface<AltitudeCase> {};

TEST_P(NoseConeTrigger, GoesByItselfOnlyAbove150km) {
  // The altitudes lie half a metre either side of 150 km, so a threshold moved by a metre, or one
  // read in other units, fails one of the two cases.
  Fly(GetParam().altitude);
  PreStep(0.1);
  EXPECT_EQ(cap->nosecone_jettisoned, GetParam().goes ? 1 : 0);
  EXPECT_EQ(world->FindVessel("Ostrel_NoseCone") != nullptr, GetParam().goes);
  EXPECT_EQ(rec->meshes[ostrel1::kMeshNoseCone].deleted, GetParam().goes);
  PreStep(0.1);
  // The second pre-step still finds the capsule above the limit, so only the jettisoned flag keeps
  // it from casting off another cone. A duplicate is looked for under the name with _2 added.
  EXPECT_EQ(world->FindVessel("Ostrel_NoseCone_2"), nullptr) << "once only";
}

INSTANTIATE_TEST_SUITE_P(Altitudes, NoseConeTrigger,
                         ::testing::Values(AltitudeCase{149999.5, false}, AltitudeCase{150000.5, true},
                                           AltitudeCase{400000.0, true}));

// ---------------------------------------------------------------- trunk hand-over

struct HandOverCase {
  const char *what;
  bool fairings_first;
  // State and position must agree: the first case pairs 2 with 1.0 for stowed arrays, the second 0
  // with 0.0 for spread ones.
  int deploy_state;
  double deploy_pos;
  int track_state;
  double track_pos;
  // Deployment, tracking and fairings flag as the trunk saves them, positions with four decimals.
  // The flag is 1 when the fairings are gone, so "0" stands for fairings on.
  const char *hand_line;
};
void PrintTo(const HandOverCase &c, std::ostream *os) { *os << c.what; }

class TrunkHandOver : public SeparationTest, public ::testing::WithParamInterface<HandOverCase> {};

// The trunk goes as in flight, released by the latch in the pre-step; what it
// was told shows in its wings, its fairings, its mass and its scenario line,
// and survives a save and reload.
TEST_P(TrunkHandOver, TrunkCarriesTheArraysAndFairingsItWasTold) {
  const HandOverCase &c = GetParam();
  Fly();
  if (c.fairings_first) cap->JettisonFairings();
  cap->solar_deploy_state = c.deploy_state;
  cap->solar_deploy_pos = c.deploy_pos;
  cap->solar_track_state = c.track_state;  // locked: the position stays as set
  cap->solar_track_pos = c.track_pos;
  // Only 0.05 of the latch's travel is left, which the single pre-step below completes. Started
  // much lower, the trunk would still be attached and the assertion after it would stop the test.
  cap->trunk_release_state = 1;
  cap->trunk_release_pos = 0.95;
  PreStep(0.1);
  ASSERT_EQ(cap->trunk_jettisoned, 1);
  // The flag is set whichever way the fairings left, on their own or with the trunk. Whether
  // separate fairing vessels exist is what tells the two cases apart.
  EXPECT_EQ(cap->fairings_jettisoned, 1);
  EXPECT_EQ(world->FindVessel("Ostrel_Fairing1") != nullptr, c.fairings_first)
      << "fairings on the trunk make no vessels of their own";

  sim::Vessel *trunk = world->FindVessel("Ostrel_Trunk");
  ASSERT_NE(trunk, nullptr);
  // Used on the trunk just released and again on the reloaded one, so both must meet the same
  // expectations. Trunk meshes 1 and 2 are the fairings: they are hidden rather than deleted, and
  // their 150 kg counts only while they show.
  auto check = [&](sim::Vessel *tr, const char *when) {
    const bool fairings_on = !c.fairings_first;
    EXPECT_DOUBLE_EQ(TrunkAnim(tr, 0), c.track_pos) << when;
    EXPECT_DOUBLE_EQ(TrunkAnim(tr, 1), c.deploy_pos) << when;
    EXPECT_EQ(tr->meshes[1].visibility != MESHVIS_NEVER, fairings_on) << when;
    EXPECT_EQ(tr->meshes[2].visibility != MESHVIS_NEVER, fairings_on) << when;
    EXPECT_DOUBLE_EQ(tr->empty_mass, fairings_on ? 1150.0 : 1000.0) << when;
  };
  check(trunk, "after the hand-over");

  // The text is checked before it is loaded again, so a wrong HAND line is reported as a saving
  // error and not mixed up with a reading error.
  const std::string saved = sim::SaveScenarioText(*world, "hand-over");
  EXPECT_NE(saved.find(std::string("HAND ") + c.hand_line + "\n"), std::string::npos) << saved;

  // The old world goes first and takes its vessels with it. rec and cap point into it, so they are
  // cleared, and from here on the trunk has to be found again by name.
  world.reset();
  rec = nullptr;
  cap = nullptr;
  world = testing_support::MakeWorld(false);
  sim::LoadScenarioText(*world, saved, "saved");
  sim::Vessel *reloaded = world->FindVessel("Ostrel_Trunk");
  ASSERT_NE(reloaded, nullptr);
  check(reloaded, "after reloading");
}

INSTANTIATE_TEST_SUITE_P(States, TrunkHandOver,
                         ::testing::Values(HandOverCase{"stowed, untracked, fairings on", false, 2, 1.0, 0,
                                                        0.0, "1.0000 0.0000 0"},
                                           HandOverCase{"spread, locked at 0.3, fairings cast off before",
                                                        true, 0, 0.0, 3, 0.3, "0.0000 0.3000 1"}));

TEST_F(SeparationTest, TrunkModuleLoadsAsAVesselModuleOfItsOwn) {
  cap->JettisonTrunk();
  sim::Vessel *trunk = world->FindVessel("Ostrel_Trunk");
  ASSERT_NE(trunk, nullptr);
  ASSERT_NE(trunk->module, nullptr);
  EXPECT_NE(trunk->module, rec->module);
  EXPECT_EQ(trunk->module->name, "ostrel1/ostrel1_trunk");
  EXPECT_EQ(trunk->module->version, 20100830);
  EXPECT_TRUE(trunk->module->init_lib_seen);
  // Interface version 2 belongs to VESSEL2, the class the next test casts iface to in order to
  // reach its key callback.
  EXPECT_EQ(trunk->iface->Version(), 2);
}

// Hand-over values arrive as text through the buffered-key callback: code 2302 carries the
// deployment and 2304 the fairings flag. A text that does not read is still consumed, with a
// return of 1, but leaves the trunk as it was.
TEST_F(SeparationTest, TrunkIgnoresBadHandOverTexts) {
  cap->JettisonTrunk();
  sim::Vessel *trunk = world->FindVessel("Ostrel_Trunk");
  ASSERT_NE(trunk, nullptr);
  VESSEL2 *t = static_cast<VESSEL2 *>(trunk->iface);
  // The starting value every rejected text must leave in place. If it were not 1.0, the
  // comparisons in the loop would say nothing about the texts.
  ASSERT_DOUBLE_EQ(TrunkAnim(trunk, 1), 1.0);

  std::string unterminated(400, '5');  // no terminator within the 256 it may read
  // The string does end, but only after 400 characters. The terminator therefore lies beyond the
  // part the trunk may read, while strlen and the copy below still have an end to stop at.
  unterminated += '\0';
  const char *bad[] = {"", "abc", "0.5x", "1.5", "-0.1", "nan", "inf", "1e999", unterminated.c_str()};
  for (const char *text : bad) {
    // The callback takes a writable char pointer, so each text is copied into a buffer of exactly
    // its length plus the terminator.
    std::vector<char> buf(text, text + std::strlen(text) + 1);
    EXPECT_EQ(t->clbkConsumeBufferedKey(2302, false, buf.data()), 1) << text;
    EXPECT_DOUBLE_EQ(TrunkAnim(trunk, 1), 1.0) << "kept after '" << std::string(text).substr(0, 20) << "'";
  }
  EXPECT_EQ(t->clbkConsumeBufferedKey(2302, false, nullptr), 1);
  char fairings_text[] = "99999999999999999999";
  t->clbkConsumeBufferedKey(2304, false, fairings_text);
  EXPECT_NE(trunk->meshes[1].visibility, MESHVIS_NEVER) << "an out-of-range flag is not taken";

  // A key press, or a code that is no hand-over, is not consumed.
  char half[] = "0.5";
  EXPECT_EQ(t->clbkConsumeBufferedKey(2302, true, half), 0);
  EXPECT_EQ(t->clbkConsumeBufferedKey(2301, false, half), 0);
  EXPECT_DOUBLE_EQ(TrunkAnim(trunk, 1), 1.0);
  // Blanks and a line break around the number are accepted, unlike the trailing letter in "0.5x".
  // It also proves that the rejections above were due to the texts and not to a callback that
  // ignores everything.
  char good[] = " 0.25 \n";
  t->clbkConsumeBufferedKey(2302, false, good);
  EXPECT_DOUBLE_EQ(TrunkAnim(trunk, 1), 0.25);
}

struct HandLineCase {
  const char *line;
  double deploy, track;  // what the trunk shows after loading
  bool fairings_on;
};
void PrintTo(const HandLineCase &c, std::ostream *os) { *os << c.line; }

class TrunkHandLine : public SeparationTest, public ::testing::WithParamInterface<HandLineCase> {};

// A reloaded trunk reads its HAND line by the same rules as the hand-over:
// a value that does not read, an integer too large for the flag included,
// keeps what the trunk had, and nothing after it is read.
TEST_P(TrunkHandLine, ValuesThatDoNotReadKeepTheTrunksOwn) {
  // The trunk is made straight from a scenario line, without a capsule handing anything over, so
  // what a rejected value leaves behind is the trunk's own default: deployment 1, tracking 0,
  // fairings on.
  const HandLineCase &c = GetParam();
  sim::Vessel *trunk = world->CreateVesselFromLines("Ostrel_Trunk", "ostrel1/ostrel1_trunk", {c.line});
  ASSERT_NE(trunk, nullptr);
  EXPECT_DOUBLE_EQ(TrunkAnim(trunk, 1), c.deploy);
  EXPECT_DOUBLE_EQ(TrunkAnim(trunk, 0), c.track);
  EXPECT_EQ(trunk->meshes[1].visibility != MESHVIS_NEVER, c.fairings_on);
  EXPECT_DOUBLE_EQ(trunk->empty_mass, c.fairings_on ? 1150.0 : 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Lines, TrunkHandLine,
                         ::testing::Values(HandLineCase{"HAND 0.0000 0.3000 1", 0.0, 0.3, false},
                                           HandLineCase{"HAND 0.0000 0.3000 0", 0.0, 0.3, true},
                                           HandLineCase{"HAND 0.2500 1.5000 1", 0.25, 0.0, true},
                                           HandLineCase{"HAND nan 0.3000 1", 1.0, 0.0, true},
                                           HandLineCase{"HAND 0.0000 0.3000 4294967297", 0.0, 0.3, true},
                                           HandLineCase{"HAND 0.0000 0.3000 99999999999999999999", 0.0, 0.3,
                                                        true},
                                           HandLineCase{"HAND 0.5000 0.3000 x1", 0.5, 0.3, true}));

// ---------------------------------------------------------------- trunk class problems

// A data folder like the build's, whose trunk class is missing, names a
// module that is not there, or has no module at all.
class TrunkClassProblems : public SeparationTest, public ::testing::WithParamInterface<const char *> {
 protected:
  // The base teardown runs while the folder still exists. Removing the folder then deletes the
  // links themselves and not the data they point to; an empty root_ means no folder was made.
  void TearDown() override {
    SeparationTest::TearDown();
    if (!root_.empty()) fs::remove_all(root_);
  }

  void MakeDataDir(const char *trunk_cfg) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char tmpl[] = "/tmp/ostrel1_separation_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const std::string data = testing_support::DataDir();
    // The link targets are made absolute with canonical, since a relative target would be looked
    // up from the temporary folder and not from the working directory.
    for (const char *sub : {"Modules", "Meshes", "Textures", "Scenarios"})
      fs::create_directory_symlink(fs::canonical(data + "/" + sub), root_ + "/" + sub);
    const std::string vessels = data + "/Config/Vessels";
    fs::create_directories(root_ + "/Config/Vessels/ostrel1");
    fs::create_symlink(fs::canonical(vessels + "/ostrel1_capsule.cfg"),
                       root_ + "/Config/Vessels/ostrel1_capsule.cfg");
    for (const char *part : {"ostrel1_nosecone", "ostrel1_fairing1", "ostrel1_fairing2"}) {
      const std::string rel = std::string("/ostrel1/") + part + ".cfg";
      fs::create_symlink(fs::canonical(vessels + rel), root_ + "/Config/Vessels" + rel);
    }
    // A null text leaves the class file out altogether. The temporary stream closes at the end of
    // the statement, so the file is complete before a world reads it.
    if (trunk_cfg != nullptr) std::ofstream(root_ + "/Config/Vessels/ostrel1/ostrel1_trunk.cfg") << trunk_cfg;
  }

  std::string root_;
};

TEST_P(TrunkClassProblems, CapsuleSideOfTheSeparationGoesOn) {
  const char *cfg = GetParam();
  MakeDataDir(std::string(cfg) == "none" ? nullptr : cfg);
  // The fixture's world uses the regular data folder, so it is replaced by one that reads from
  // root_, and rec and cap are set again to the capsule of the new world.
  world.reset();
  sim::WorldOptions options;
  options.data_dir = root_;
  options.physics = false;
  world = std::make_unique<sim::World>(options);
  rec = world->CreateVessel("Ostrel", "ostrel1_capsule", testing_support::FlyingStatus(*world));
  cap = testing_support::Capsule(rec);

  cap->trunk_release_state = 1;
  cap->trunk_release_pos = 0.95;
  PreStep(0.1);
  EXPECT_EQ(cap->trunk_jettisoned, 1);
  EXPECT_EQ(cap->fairings_jettisoned, 1);
  // The same meshes and mass go as in a normal separation, 4612 - 1150 = 3462 kg, although the
  // trunk's class cannot be used as it should be.
  EXPECT_EQ(DeletedMeshes(rec), (std::set<UINT>{2, 3, 4}));
  EXPECT_DOUBLE_EQ(rec->empty_mass, 3462.0);
  EXPECT_NE(cap->airfoil_vertical, nullptr);
  EXPECT_NE(cap->airfoil_horizontal, nullptr);
  PreStep(0.1);  // and the capsule flies on
}

// The first value is a marker for no class file at all. The other two are the contents of the
// file: a module name that has no module behind it, and a class with a mesh and a mass but no
// Module line.
INSTANTIATE_TEST_SUITE_P(Classes, TrunkClassProblems,
                         ::testing::Values("none", "Module = ostrel1/no_such_trunk\n",
                                           "Mesh = ostrel1/ostrel1_trunk\nEmptyMass = 1000\n"));

// ---------------------------------------------------------------- restored scenarios

struct RestoreCase {
  const char *what;
  // The first value goes into the PARA line; the other four open the PYLD line in this order,
  // which is not the order of the mesh slots.
  int para_mesh_state, nosecone, hatch_removed, fairings, trunk;
  std::set<UINT> deleted;
  double mass;  // kg
};
void PrintTo(const RestoreCase &c, std::ostream *os) { *os << c.what; }

class RestoreTable : public SeparationTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTable, LoadedCapsuleDropsOnlyTheMeshesOfPartsGone) {
  const RestoreCase &c = GetParam();
  char para[128], pyld[128];
  std::snprintf(para, sizeof para, "PARA 2 1.0000 0.5000 0.0000 0.0000 %d 1.0000", c.para_mesh_state);
  std::snprintf(pyld, sizeof pyld, "PYLD %d %d %d %d 0 0.0010 0 0.0 0.0000 0.0000", c.nosecone,
                c.hatch_removed, c.fairings, c.trunk);
  sim::Vessel *v = world->CreateVesselFromLines("Loaded", "ostrel1_capsule", {para, pyld});
  EXPECT_EQ(DeletedMeshes(v), c.deleted) << c.what;
  EXPECT_DOUBLE_EQ(v->empty_mass, c.mass) << c.what;
  // The two are the fixture's own capsule and the one loaded here. Parts already gone in the
  // scenario are only taken off the capsule, not created as vessels again.
  EXPECT_EQ(world->vessels().size(), 2u) << "nothing is spawned on loading";
}

// Each nonzero flag takes out its own part's mass: 50 for the nose cone, 2 for the hatch, 150 for
// the fairings, 1000 for the trunk. With all four at 2 that gives 4612 - 1202 = 3410 kg. A trunk
// flag of 1 also removes fairing meshes 3 and 4, whatever the fairings flag says.
INSTANTIATE_TEST_SUITE_P(
    Flags, RestoreTable,
    ::testing::Values(RestoreCase{"all on", 3, 0, 0, 0, 0, {}, 4612},
                      RestoreCase{"nose cone gone", 3, 1, 0, 0, 0, {5}, 4562},
                      RestoreCase{"fairings gone", 3, 0, 0, 1, 0, {3, 4}, 4462},
                      RestoreCase{"trunk and fairings gone", 3, 1, 0, 1, 1, {2, 3, 4, 5}, 3412},
                      RestoreCase{"trunk gone, fairings flag still 0", 3, 0, 0, 0, 1, {2, 3, 4}, 3612},
                      RestoreCase{"parachute mesh state 0", 0, 0, 0, 0, 0, {1, 7}, 4612},
                      RestoreCase{"mesh state 0 and hatch removed", 0, 0, 1, 0, 0, {1, 7}, 4610},
                      // A flag other than 0 or 1 removes no mesh but still takes the
                      // part's mass out, and the flags after it are read as usual.
                      RestoreCase{"edited flags of 2", 3, 2, 2, 2, 2, {}, 3410},
                      RestoreCase{"a flag of 2 among valid ones", 3, 1, 0, 2, 1, {2, 3, 4, 5}, 3412},
                      RestoreCase{"a negative flag", 3, 0, -1, 1, 1, {2, 3, 4}, 3460}));

}  // namespace
