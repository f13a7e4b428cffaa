// Scenario files through the headless host: a whole world written and read
// back, the hand-written entry line, the reader's errors, and the calls a
// module makes while its block is read and written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "module/ostrel1_capsule.h"
#include "sim/files/scenario.h"
#include "sim/units.h"
#include "sim/world/world.h"
#include "tests/support/fixture.h"

namespace {

using sim::RotationFromEuler;
using testing_support::Capsule;
using testing_support::DataDir;
using testing_support::HorizonAttitude;

// Multiplying by it turns degrees into radians for the host's calls; dividing a radian value by it
// gives degrees back for the checks.
constexpr double kDeg = sim::kRadPerDeg;

// A data folder of the test's own: the build's modules, meshes and textures,
// the capsule's class files, and two small plain classes. "test_box" has no
// attachment points; "test_cargo" can hang on a parent by one.
class ScenarioDataDir {
 public:
  // mkdtemp fills in the XXXXXX in place, so the pattern has to be a writable array and not a
  // pointer to a literal. Setup failures abort, because gtest's fatal assertions cannot be used in
  // a constructor.
  ScenarioDataDir() {
    char pattern[] = "/tmp/ostrel1_scenario_XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    dir_ = made;
    const std::string data = DataDir();
    // These three folders are linked whole, but Config/Vessels below has to be a real folder: the
    // test writes its own class files there, and through a link they would land in the shared data
    // folder.
    for (const char *sub : {"Modules", "Meshes", "Textures"}) Link(data + "/" + sub, dir_ + "/" + sub);
    Run("mkdir -p '" + dir_ + "/Config/Vessels' '" + dir_ + "/Scenarios'");
    // The capsule's class file and its folder are linked one by one, so that they sit beside the
    // generated classes.
    Link(data + "/Config/Vessels/ostrel1_capsule.cfg", dir_ + "/Config/Vessels/ostrel1_capsule.cfg");
    Link(data + "/Config/Vessels/ostrel1", dir_ + "/Config/Vessels/ostrel1");
    Write("Config/Vessels/test_box.cfg", "Size = 2\nEmptyMass = 500\n");
    // Its one attachment point is on the parent-facing side, so BuildMission can take the front of
    // the list as the hook, and the cargo's side of the link is saved as point 0.
    Write("Config/Vessels/test_cargo.cfg",
          "Size = 1\nEmptyMass = 250\nAttachment = parent 0 0 -0.5  0 0 -1  0 1 0  CARGO\n");
  }
  // rm -rf removes the symbolic links themselves and does not follow them, so the build's modules,
  // meshes and textures stay.
  ~ScenarioDataDir() { Run("rm -rf '" + dir_ + "'"); }

  const std::string &dir() const { return dir_; }
  std::string Path(const std::string &rel) const { return dir_ + "/" + rel; }
  // The folder of rel has to exist already, since ofstream creates files but not directories.
  // Binary mode keeps the line ends as given, and the stream closes on return, so a load straight
  // afterwards sees the whole text.
  void Write(const std::string &rel, const std::string &text) const {
    std::ofstream f(Path(rel), std::ios::binary);
    f << text;
  }

 private:
  // The link stores the target as given, and a relative target would be looked up from the link's
  // own folder rather than from the working directory.
  static void Link(const std::string &from, const std::string &to) {
    if (symlink(from.c_str(), to.c_str()) != 0) std::abort();
  }
  // Any non-zero status from the shell stops the whole test program, so no test runs on a
  // half-made folder.
  static void Run(const std::string &cmd) {
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  std::string dir_;
};

// A file that cannot be opened reads as "", so a comparison with non-empty contents also shows
// that the file is there.
std::string ReadText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// What a vessel's host record and, for a capsule, its state say.
struct VesselState {
  // A plain copy of values without pointers into the world, so it stays usable after NewWorld has
  // destroyed the vessel it was taken from.
  std::string name, class_name;
  // rpos is measured from the planet's centre, while vel is the global velocity as the vessel
  // holds it.
  VECTOR3 rpos, vel, omega;
  MATRIX3 rot;
  bool landed;
  // In radians; ExpectSameWorld compares them just for landed vessels.
  double lat, lon;
  // The mass in each tank, in the vessel's tank order.
  std::vector<double> propellant;
  // Stays empty, with parent_point at -1, for a vessel that hangs on nothing.
  std::string parent;
  int parent_point = -1;  // index among the parent's child-side points
  // Capsule fields, when it is one.
  bool capsule = false;
  // For a vessel of another class these keep their defaults on both sides of a comparison, so
  // ExpectSameWorld can compare them without asking for the class.
  int solar_deploy_state = 0, grapple_state = 0, edl_state = 0, hud_reentry_page = 0, nosecone_jettisoned = 0;
  double solar_deploy_pos = 0, hatch_pos = 0;
  std::string target_name;
  double ballast_mass = 0;
};

// Vessels and bases keep the world's own order, and the comparison goes by index, so a load that
// reorders them counts as a difference.
struct WorldState {
  double mjd, rotation, warp;
  std::vector<std::pair<std::string, VECTOR3>> bases;  // lat, lon, elevation
  std::vector<VesselState> vessels;
};

// Numbers a parent's points the way the second figure of an ATTACHED line does: parent-facing
// points are passed over without being counted. With points {to parent, child A, child B}, B gives
// 1. A point that is not in the list, or that itself faces a parent, gives -1.
int ChildSideIndex(const sim::Vessel &v, const sim::Attachment *a) {
  int n = 0;
  for (const auto &p : v.attachments) {
    if (p->toparent) continue;
    if (p.get() == a) return n;
    ++n;
  }
  return -1;
}

WorldState Snapshot(const sim::World &w) {
  WorldState s;
  s.mjd = w.mjd();
  // Folded into -pi..pi, so that angles a whole number of turns apart compare equal: 7.0 rad
  // becomes about 0.717.
  s.rotation = std::remainder(w.PlanetRotationAngle(), sim::kTwoPi);
  s.warp = w.time_acceleration();
  for (const auto &b : w.planet().bases) s.bases.push_back({b->name, {b->lat, b->lon, b->elevation}});
  for (const auto &v : w.vessels()) {
    VesselState vs;
    vs.name = v->name;
    vs.class_name = v->class_name;
    // Taking the planet's position off makes the value independent of where the planet stands in
    // the global frame.
    vs.rpos = v->pos_G - w.planet().pos;
    vs.vel = v->vel_G;
    vs.omega = v->omega_V;
    vs.rot = v->rot_VG;
    vs.landed = v->landed;
    vs.lat = v->landed_lat;
    vs.lon = v->landed_lon;
    for (const auto &p : v->propellants) vs.propellant.push_back(p->mass);
    // parent_point is the vessel's own hook; its mate is the point on the parent. The index
    // therefore has to be counted among the attachments of mate_vessel, not among those of v.
    if (v->parent_point != nullptr && v->parent_point->mate_vessel != nullptr) {
      vs.parent = v->parent_point->mate_vessel->name;
      vs.parent_point = ChildSideIndex(*v->parent_point->mate_vessel, v->parent_point->mate);
    }
    // The capsule's fields are reached just after the class name has matched, as another class has
    // no such state behind it.
    if (v->class_name == "ostrel1_capsule") {
      const ostrel1_capsule *c = Capsule(v.get());
      vs.capsule = true;
      vs.solar_deploy_state = c->solar_deploy_state;
      vs.grapple_state = c->grapple_state;
      vs.edl_state = c->edl_state;
      vs.hud_reentry_page = c->hud_reentry_page;
      vs.nosecone_jettisoned = c->nosecone_jettisoned;
      vs.solar_deploy_pos = c->solar_deploy_pos;
      vs.hatch_pos = c->hatch_pos;
      vs.target_name = c->target_name;
      vs.ballast_mass = c->ballast_mass;
    }
    s.vessels.push_back(vs);
  }
  return s;
}

double Dist(const VECTOR3 &a, const VECTOR3 &b) { return length(a - b); }

// The largest difference between matching elements. For two nearly equal rotations it is about the
// size of the angle between them in radians, so the 1e-9 limit used below is about 1e-9 rad.
double RotDiff(const MATRIX3 &a, const MATRIX3 &b) {
  const double d[9] = {a.m11 - b.m11, a.m12 - b.m12, a.m13 - b.m13, a.m21 - b.m21, a.m22 - b.m22,
                       a.m23 - b.m23, a.m31 - b.m31, a.m32 - b.m32, a.m33 - b.m33};
  double m = 0;
  for (double x : d) m = std::fmax(m, std::fabs(x));
  return m;
}

// The expected state comes first. The two size checks are fatal because the loops after them index
// both lists by the same i; a fatal failure leaves this function but not the test that called it.
void ExpectSameWorld(const WorldState &want, const WorldState &got) {
  // In days: 1e-9 of a day is about 0.09 ms.
  EXPECT_NEAR(got.mjd, want.mjd, 1e-9);
  // On a radius of 3389.9 km, 1e-12 rad is a few micrometres at the surface.
  EXPECT_NEAR(got.rotation, want.rotation, 1e-12);
  EXPECT_EQ(got.warp, want.warp);
  ASSERT_EQ(got.bases.size(), want.bases.size());
  for (size_t i = 0; i < want.bases.size(); ++i) {
    EXPECT_EQ(got.bases[i].first, want.bases[i].first);
    // The vector mixes radians and metres, so the one limit means about 3 mm along the ground but
    // 1e-9 m in elevation.
    EXPECT_LT(Dist(got.bases[i].second, want.bases[i].second), 1e-9) << want.bases[i].first;
  }
  ASSERT_EQ(got.vessels.size(), want.vessels.size());
  for (size_t i = 0; i < want.vessels.size(); ++i) {
    const VesselState &a = want.vessels[i], &b = got.vessels[i];
    // Puts the vessel's name into the failure messages of this pass.
    SCOPED_TRACE(a.name);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.class_name, a.class_name);
    EXPECT_LT(Dist(b.rpos, a.rpos), 1e-3);  // m
    EXPECT_LT(Dist(b.vel, a.vel), 1e-3);    // m/s
    EXPECT_LT(Dist(b.omega, a.omega), 1e-9);
    EXPECT_LT(RotDiff(b.rot, a.rot), 1e-9);
    EXPECT_EQ(b.landed, a.landed);
    // In flight the landed place carries no meaning, so it is left out. On the ground 1e-10 rad is
    // about 0.3 mm.
    if (a.landed) {
      EXPECT_NEAR(b.lat, a.lat, 1e-10);
      EXPECT_NEAR(b.lon, a.lon, 1e-10);
    }
    ASSERT_EQ(b.propellant.size(), a.propellant.size());
    for (size_t t = 0; t < a.propellant.size(); ++t) EXPECT_NEAR(b.propellant[t], a.propellant[t], 1e-6);
    EXPECT_EQ(b.parent, a.parent);
    EXPECT_EQ(b.parent_point, a.parent_point);
    EXPECT_EQ(b.capsule, a.capsule);
    // Compared exactly, the fractions too: BuildMission uses 0.4375, 0.125 and 150.5, which have
    // short, exact forms both in binary and in decimal text.
    EXPECT_EQ(b.solar_deploy_state, a.solar_deploy_state);
    EXPECT_EQ(b.grapple_state, a.grapple_state);
    EXPECT_EQ(b.edl_state, a.edl_state);
    EXPECT_EQ(b.hud_reentry_page, a.hud_reentry_page);
    EXPECT_EQ(b.nosecone_jettisoned, a.nosecone_jettisoned);
    EXPECT_EQ(b.solar_deploy_pos, a.solar_deploy_pos);
    EXPECT_EQ(b.hatch_pos, a.hatch_pos);
    EXPECT_EQ(b.target_name, a.target_name);
    EXPECT_EQ(b.ballast_mass, a.ballast_mass);
  }
}

class ScenarioTest : public ::testing::Test {
 protected:
  // The old world is destroyed before the new one is built; assigning the new pointer straight
  // away would have both alive for a moment. The data folder is kept, so a file saved from one
  // world can be loaded into the next.
  void NewWorld() {
    world.reset();
    sim::WorldOptions options;
    options.data_dir = data.dir();
    options.physics = false;
    world = std::make_unique<sim::World>(options);
  }
  void SetUp() override { NewWorld(); }
  // The world goes here, while the data folder its modules are linked in still exists.
  void TearDown() override { world.reset(); }

  // Loads text into a fresh world and returns the error message, "" when it loaded.
  std::string LoadError(const std::string &text) {
    // The fresh world stays in the fixture after the call, so a test can look at what the text
    // made, or at what a refused text left behind.
    NewWorld();
    try {
      // The name is not opened as a file; it is what the reader puts at the front of its errors,
      // as in "case.scn:3: ...".
      sim::LoadScenarioText(*world, text, "case.scn");
    } catch (const sim::HostError &e) {
      // Other kinds of exception are not caught here, so they reach gtest and fail the test.
      return e.what();
    }
    return "";
  }

  // Declared before world and so destroyed after it: the folder outlives the world that uses it,
  // even when TearDown does not run.
  ScenarioDataDir data;
  std::unique_ptr<sim::World> world;
};

// A world worth saving: a capsule in flight with a cargo hanging on its
// capsule bay, a plain vessel in flight and one on the ground, a base, and
// the clock and the planet moved on from their starting values.
void BuildMission(sim::World &w) {
  // The date is the start date plus the simulated time in days: 60123.25 + 5432.1 / 86400 is about
  // 60123.3129. With both parts non-zero, a save that drops either one shows up.
  w.set_mjd0(60123.25);
  w.set_sim_time(5432.1);
  w.planet().rotation_offset = 0.7;
  w.set_time_acceleration(10);
  // One base has its elevation given and the other leaves it to the default, so both forms go
  // through the file.
  w.AddBase("Gale", -5.4 * kDeg, 137.8 * kDeg, -4400);
  w.AddBase("Jezero", 18.4 * kDeg, 77.5 * kDeg);

  VESSELSTATUS vs = testing_support::FlyingStatus(w, 150000.0, 3000.0);
  sim::Vessel *cap = w.CreateVessel("Ostrel", "ostrel1_capsule", vs);
  w.PlaceVessel(cap, 12.5 * kDeg, -33.25 * kDeg, 151234.5678, {1234.5, -87.25, 4321.125},
                HorizonAttitude(0.4, -0.3, 0.2));
  cap->omega_V = {0.01, -0.02, 0.003};
  // A part-filled tank, as a full or an empty one could come back right merely by default.
  cap->propellants[0]->mass = 0.37 * cap->propellants[0]->max_mass;
  ostrel1_capsule *c = Capsule(cap);
  // The fields are set directly, to values other than the zeros of an untouched VesselState, so
  // one that is lost on the way makes ExpectSameWorld fail.
  c->solar_deploy_state = 1;
  c->solar_deploy_pos = 0.4375;
  c->grapple_state = 2;
  c->edl_state = 1;
  c->hud_reentry_page = 1;
  c->hatch_pos = 0.125;
  // The space matters because words on a scenario line are parted by spaces; the TRGT line writes
  // it as '+', the form ModuleLinesKeepTheModulesOwnHandling feeds in.
  std::strcpy(c->target_name, "Gale Crater");
  c->ballast_mass = 150.5;

  sim::Vessel *cargo = w.CreateVessel("Cargo", "test_cargo", vs);
  sim::Attachment *bay = nullptr;  // third child-side point: the capsule bay of the class file
  int n = 0;
  // n is raised just for child-side points, because && stops at a parent-facing one first. The
  // third such point meets n == 2, which is the 2 in the saved "ATTACHED 0:2,Ostrel".
  for (auto &a : cap->attachments)
    if (!a->toparent && n++ == 2) bay = a.get();
  sim::Attachment *hook = cargo->attachments.front().get();
  // A failure here returns from BuildMission alone: the test is marked failed but carries on with
  // a world that lacks the probe and the lander.
  ASSERT_TRUE(w.Attach(cap, bay, cargo, hook));

  sim::Vessel *probe = w.CreateVessel("Probe", "test_box", vs);
  // A second vessel in flight, of a class without tanks or attachment points, covers the empty
  // lists.
  w.PlaceVessel(probe, -40 * kDeg, 100 * kDeg, 300000, {-10, 20, 3500}, HorizonAttitude(2.5, 0.1, -1.0));
  probe->omega_V = {0, 0.05, 0};

  sim::Vessel *lander = w.CreateVessel("Lander", "test_box", vs);
  // Latitude, longitude and heading, in radians. This gives the upright rest that the lines below
  // then disturb.
  w.LandVessel(lander, 18.4 * kDeg, 77.3 * kDeg, 123.4567 * kDeg);
  // Come down under physics it rests as it touched down: tilted, its lowest
  // point on the ground rather than upright on its touchdown points.
  const MATRIX3 tilt = RotationFromEuler({7 * kDeg, -3 * kDeg, 0});
  // Keeps the upright attitude for the product below, which is r times tilt. As rot_VG takes
  // vessel axes to global ones, the tilt on the right acts first and turns the vessel about its
  // own axes.
  const MATRIX3 r = lander->rot_VG;
  lander->rot_VG = MATRIX3{r.m11 * tilt.m11 + r.m12 * tilt.m21 + r.m13 * tilt.m31,
                        r.m11 * tilt.m12 + r.m12 * tilt.m22 + r.m13 * tilt.m32,
                        r.m11 * tilt.m13 + r.m12 * tilt.m23 + r.m13 * tilt.m33,
                        r.m21 * tilt.m11 + r.m22 * tilt.m21 + r.m23 * tilt.m31,
                        r.m21 * tilt.m12 + r.m22 * tilt.m22 + r.m23 * tilt.m32,
                        r.m21 * tilt.m13 + r.m22 * tilt.m23 + r.m23 * tilt.m33,
                        r.m31 * tilt.m11 + r.m32 * tilt.m21 + r.m33 * tilt.m31,
                        r.m31 * tilt.m12 + r.m32 * tilt.m22 + r.m33 * tilt.m32,
                        r.m31 * tilt.m13 + r.m32 * tilt.m23 + r.m33 * tilt.m33};
  // Moves the vessel 0.35 m along its own tilted +z axis, so its position no longer matches the
  // place LandVessel stored.
  lander->pos_G += mul(lander->rot_VG, VECTOR3{0, 0, 0.35});
  double alt = 0;
  // Works the landed place out again from the moved position. The sideways part of the shift is
  // roughly 0.046 m, or 1.4e-8 rad, far above the 1e-10 rad that ExpectSameWorld allows, so a
  // stale place would not go unnoticed. The altitude is an output the call requires and is not
  // used.
  w.GlobalToEquatorial(lander->pos_G, lander->landed_lat, lander->landed_lon, alt);
  w.UpdateChildren();
}

// The snapshot is taken before saving, and both routes back are held against it. As the file and
// the text are first shown to be the same bytes, a difference between the two passes points to the
// loading route.
TEST_F(ScenarioTest, WorldComesBackFromTextAndFromFile) {
  BuildMission(*world);
  const WorldState saved = Snapshot(*world);
  const std::string text = sim::SaveScenarioText(*world, "Two lines\nof description");
  const std::string path = data.Path("Scenarios/mission.scn");
  sim::SaveScenario(*world, path, "Two lines\nof description");
  EXPECT_EQ(ReadText(path), text);

  for (int from_file = 0; from_file < 2; ++from_file) {
    SCOPED_TRACE(from_file ? "file" : "text");
    NewWorld();
    if (from_file) {
      sim::LoadScenario(*world, path);
    } else {
      sim::LoadScenarioText(*world, text, "mission.scn");
    }
    ExpectSameWorld(saved, Snapshot(*world));
    // The description is read from the file on its own, without a world, so it is the same check
    // in both passes.
    EXPECT_EQ(sim::ReadScenarioDescription(path), "Two lines\nof description");
  }
  // The capsule tracks its target under the name it had before saving.
  EXPECT_STREQ(Capsule(world->FindVessel("Ostrel"))->target_name, "Gale Crater");
}

// Saves, loads and saves again, then compares the two texts line by line for the chosen keys.
// Lines such as RPOS are left out; the test above covers positions with a tolerance.
TEST_F(ScenarioTest, SavingAgainAfterLoadingGivesTheSameModuleLines) {
  BuildMission(*world);
  const std::string first = sim::SaveScenarioText(*world, "");
  NewWorld();
  sim::LoadScenarioText(*world, first, "first.scn");
  const std::string second = sim::SaveScenarioText(*world, "");
  // Picks the lines that contain one of the keys anywhere, in file order. A line holding two keys
  // is taken twice, but in both texts alike.
  auto module_lines = [](const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
      for (const char *k : {"SOLP", "HTCH", "PARA", "TRGT", "PYLD", "ATTACHED", "STATUS", "PRPLEVEL"})
        if (l.find(k) != std::string::npos) out.push_back(l);
    return out;
  };
  EXPECT_EQ(module_lines(second), module_lines(first));
  // Two saves that both lost the line would still be equal, so its presence is checked separately:
  // the cargo's point 0 on child-side point 2 of Ostrel.
  EXPECT_NE(first.find("  ATTACHED 0:2,Ostrel"), std::string::npos) << first;
}

TEST_F(ScenarioTest, EntryLineGivesTheStatedGroundRelativeState) {
  // Metres, degrees, metres per second, then degrees for heading and flight path, in the order of
  // the ENTRY line.
  struct Case {
    double alt, lat, lon, speed, heading, fpa;
  } cases[] = {
      {180000, 0, 0, 5826, 90, -16},
      {125000, 35.5, -120.25, 4500, 0, -8.5},
      {60000, -62, 170, 3000, 225, 3},
      {10000, 10, 45, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.alt << " " << c.heading << " " << c.fpa);
    char text[512];
    // %g keeps six significant digits, so a case value may not need more: -120.25 is written
    // whole, while 1234567 would turn into 1.23457e+06 and miss the check. The rotation is
    // non-zero so that the longitude has to be carried through the planet's turn.
    std::snprintf(text, sizeof text,
                  "BEGIN_ENVIRONMENT\n  ROTATION 1.1\nEND_ENVIRONMENT\nBEGIN_SHIPS\nProbe:test_box\n"
                  "  STATUS Flying Mars\n  ENTRY %g %g %g %g %g %g\nEND\nEND_SHIPS\n",
                  c.alt, c.lat, c.lon, c.speed, c.heading, c.fpa);
    ASSERT_EQ(LoadError(text), "");
    sim::Vessel *v = world->FindVessel("Probe");
    ASSERT_NE(v, nullptr);
    VESSEL *iface = v->iface;
    EXPECT_NEAR(iface->GetAltitude(), c.alt, 1e-3);
    double lat, lon, alt;
    world->GlobalToEquatorial(v->pos_G, lat, lon, alt);
    EXPECT_NEAR(lat / kDeg, c.lat, 1e-9);
    EXPECT_NEAR(lon / kDeg, c.lon, 1e-9);
    VECTOR3 hor;
    // The horizon frame has x east, y up and z north. The first case, 5826 m/s at heading 90 and
    // path -16, gives x of about 5600, y of about -1606 and z of about 0.
    ASSERT_TRUE(iface->GetHorizonAirspeedVector(hor));
    EXPECT_NEAR(length(hor), c.speed, 1e-6);
    // A vessel at rest has no direction, and the division by the length would be 0/0.
    if (c.speed > 0) {
      EXPECT_NEAR(std::asin(hor.y / length(hor)) / kDeg, c.fpa, 1e-9);
      // On a vertical path the horizontal part vanishes, which leaves no heading to compare.
      if (std::fabs(c.fpa) < 90) {
        double heading = std::atan2(hor.x, hor.z) / kDeg;
        // atan2 answers within -180..180, while headings run from 0 to 360: the case of 225 comes
        // out as -135 and is brought back here.
        if (heading < 0) heading += 360;
        EXPECT_NEAR(heading, c.heading, 1e-9);
      }
    }
  }
}

// POS gives the longitude first, so 77.5 18.4 has to come back as latitude 18.4 and longitude
// 77.5.
TEST_F(ScenarioTest, LandedVesselStaysWhereTheFileSays) {
  ASSERT_EQ(LoadError("BEGIN_SHIPS\nLander:test_box\n  STATUS Landed Mars\n  POS 77.5 18.4\n  HEADING 45\n"
                      "END\nEND_SHIPS\n"),
            "");
  sim::Vessel *v = world->FindVessel("Lander");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->landed);
  EXPECT_NEAR(v->landed_lat / kDeg, 18.4, 1e-12);
  EXPECT_NEAR(v->landed_lon / kDeg, 77.5, 1e-12);
  // +z up, +y along the heading.
  const VECTOR3 up = mul(world->HorizonFrame(v->pos_G), mul(v->rot_VG, VECTOR3{0, 0, 1}));
  // rot_VG takes a vessel axis to the global frame and HorizonFrame takes that on to east, up and
  // north, so the result can be read as a heading.
  const VECTOR3 fwd = mul(world->HorizonFrame(v->pos_G), mul(v->rot_VG, VECTOR3{0, 1, 0}));
  EXPECT_NEAR(up.y, 1.0, 1e-12);
  EXPECT_NEAR(std::atan2(fwd.x, fwd.z) / kDeg, 45.0, 1e-9);
  VECTOR3 ground;
  // The vessel is carried round with the planet, so its global velocity is not zero; measured
  // against the turning surface, it has to be.
  v->iface->GetHorizonAirspeedVector(ground);
  EXPECT_LT(length(ground), 1e-6);
}

// The landed form of a block: POS gives longitude first, then latitude, and
// POS with HEADING alone (no RPOS, no AROT) sets the vessel down as saved.
TEST_F(ScenarioTest, LandedVesselSavesPosAsLongitudeLatitudeAndReloadsFromIt) {
  sim::Vessel *lander = world->CreateVessel("Lander", "test_box", testing_support::FlyingStatus(*world));
  world->LandVessel(lander, 18.4 * kDeg, 77.3 * kDeg, 123.5 * kDeg);
  const std::string saved = sim::SaveScenarioText(*world, "");
  std::string kept;
  double pos[2] = {0, 0}, heading = 0;
  int pos_lines = 0, heading_lines = 0;
  // Copies the saved text without its RPOS and AROT lines and picks up POS and HEADING on the way.
  // Reading the key with >> skips the indent.
  std::istringstream in(saved);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "POS") {
      words >> pos[0] >> pos[1];
      ++pos_lines;
    } else if (key == "HEADING") {
      words >> heading;
      ++heading_lines;
    } else if (key == "RPOS" || key == "AROT") {
      continue;  // the reload must manage without them
    }
    kept += line + "\n";
  }
  // Fatal, since without exactly one POS and one HEADING line the numbers read above would mean
  // nothing. The world holds a single vessel, so one of each is right.
  ASSERT_EQ(pos_lines, 1) << saved;
  ASSERT_EQ(heading_lines, 1) << saved;
  // The two angles differ widely, so a save with the order swapped cannot pass.
  EXPECT_NEAR(pos[0], 77.3, 1e-9) << "POS starts with the longitude";
  EXPECT_NEAR(pos[1], 18.4, 1e-9) << "POS ends with the latitude";
  EXPECT_NEAR(heading, 123.5, 1e-9);

  ASSERT_EQ(LoadError(kept), "") << kept;
  sim::Vessel *v = world->FindVessel("Lander");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->landed);
  EXPECT_NEAR(v->landed_lat / kDeg, 18.4, 1e-9);
  EXPECT_NEAR(v->landed_lon / kDeg, 77.3, 1e-9);
  // The vessel's +y axis points along the heading when landed.
  const VECTOR3 fwd = mul(world->HorizonFrame(v->pos_G), mul(v->rot_VG, VECTOR3{0, 1, 0}));
  EXPECT_NEAR(std::atan2(fwd.x, fwd.z) / kDeg, 123.5, 1e-9);
}

// A vessel may be a little below the mean surface (a deep crater), not
// inside the planet; a state that is not finite, or one the reader would
// refuse, is never written.
TEST_F(ScenarioTest, DepthLimitAndNonFiniteStatesOnSave) {
  // The distance of 3380.92 km from the centre is about 9 km below the mean surface of 3389.9 km
  // and still loads; the reader's test below has 3378.92 km, 11.0 km down, refused.
  EXPECT_EQ(LoadError("BEGIN_SHIPS\nBox:test_box\n  RPOS 0 3380920 0\n  RVEL 0 0 1\nEND\nEND_SHIPS\n"), "");

  struct Case {
    const char *what;
    // Breaks one property of a vessel that was sound until then, so the message can be tied to
    // that change. The expected figures follow from the values: 1e3 rad/s is 57295.8 deg/s, and
    // {0, 3e5, 4e5} has length 500000.
    void (*spoil)(sim::World &, sim::Vessel &);
    const char *named;
  } cases[] = {
      {"position", [](sim::World &, sim::Vessel &v) { v.pos_G.x = std::nan(""); }, "its position is not finite"},
      {"velocity", [](sim::World &, sim::Vessel &v) { v.vel_G.z = HUGE_VAL; }, "its velocity is not finite"},
      {"attitude", [](sim::World &, sim::Vessel &v) { v.rot_VG.m22 = std::nan(""); }, "its attitude is not finite"},
      {"spinning", [](sim::World &, sim::Vessel &v) { v.omega_V.y = 1e3; }, "it turns at 57295.8 deg/s"},
      {"racing", [](sim::World &, sim::Vessel &v) { v.vel_G = {0, 3e5, 4e5}; }, "it moves at 500000 m/s"},
      {"landed at the centre",
       [](sim::World &w, sim::Vessel &v) {
         // The landed flag must not exempt a vessel from the depth check: at the planet's centre
         // the depth is the whole mean radius.
         v.landed = true;
         v.pos_G = w.planet().pos;
       },
       "it is 3389.9 km below the mean surface"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NewWorld();
    sim::Vessel *v = world->CreateVessel("Box", "test_box", testing_support::FlyingStatus(*world));
    c.spoil(*world, *v);
    const std::string path = data.Path("Scenarios/spoilt.scn");
    {
      // The file exists before the save, so the last check can tell a refusal from one that had
      // already emptied or replaced it.
      std::ofstream(path) << "old contents\n";
    }
    try {
      sim::SaveScenario(*world, path, "");
      // Non-fatal, so the file check and the remaining cases still run after a save that should
      // have been refused.
      ADD_FAILURE() << "saved";
    } catch (const sim::HostError &e) {
      EXPECT_NE(std::string(e.what()).find("vessel 'Box' cannot be saved: " + std::string(c.named)),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(ReadText(path), "old contents\n");
  }
}

// A module's block goes through the status, not the file reader: a landed
// place far above the ground is refused there, with a warning, instead of
// carrying the vessel round with the planet's turn out in space.
TEST_F(ScenarioTest, LandedStatusFarAboveTheGroundIsIgnoredWithAWarning) {
  // The distance of 341000010 km less the radius of 3389.9 km leaves about 340996620 km, the
  // figure the warning has to show.
  sim::Vessel *v = world->CreateVesselFromLines(
      "Ostrel", "ostrel1_capsule", {"STATUS Landed Mars", "POS 17.388 0", "HEADING 30", "RPOS 341000010000 0 0"});
  ASSERT_NE(v, nullptr);
  // Turning with Mars at that distance would mean about 24000 km/s, so this bound tells whether
  // the landed status was applied after all.
  EXPECT_LT(length(v->vel_G), 1000.0);
  bool warned = false;
  for (const sim::HostMessage &m : world->messages())
    warned = warned || (m.text.find("landed status 340996620") != std::string::npos &&
                        m.text.find("above the mean surface ignored") != std::string::npos);
  EXPECT_TRUE(warned);
  // The vessel has to be left in a state the writer accepts, as the writer refuses impossible
  // speeds and depths.
  EXPECT_NO_THROW(sim::SaveScenarioText(*world, ""));
}

// An ENTRY line of a module's block that the file reader would refuse is
// left out with a warning: the place before it stays, and the vessel still
// saves (far out, the turning air alone moved it faster than any save
// writes; through the planet's centre it came out on the far side).
TEST_F(ScenarioTest, ImpossibleEntryOfAModulesBlockIsIgnoredWithAWarning) {
  // Far out it is the planet's turn that makes the speed: 2e13 m at about 7.09e-5 rad/s is about
  // 1.4e9 m/s, although the line itself asks for 649 m/s. The second altitude of -21474836492 m is
  // the 21474836.5 km of its warning.
  const struct {
    const char *line;
    const char *warning;
  } cases[] = {
      {"ENTRY 19999999999999 -0.442178 649 20 0 0", "ENTRY gives a speed of 1.4"},
      {"ENTRY -21474836492 -0.042156 649 20 0 0", "ENTRY altitude is 21474836.5 km below"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // Both cases share one world, so the first one's messages are dropped before the second looks
    // for its own.
    world->messages().clear();
    // The good ENTRY comes first and the impossible one last, so a reader that let the last line
    // win without checking it would lose the 180 km altitude.
    sim::Vessel *v = world->CreateVesselFromLines(
        "Ostrel", "ostrel1_capsule", {"STATUS Flying Mars", "ENTRY 180000 0 0 3500 90 0", c.line});
    ASSERT_NE(v, nullptr);
    double lat, lon, alt;
    world->GlobalToEquatorial(v->pos_G, lat, lon, alt);
    EXPECT_NEAR(alt, 180000.0, 1.0);
    // 3500 m/s eastward plus some 250 m/s of turning air stays below this limit.
    EXPECT_LT(length(v->vel_G), 4000.0);
    bool warned = false;
    for (const sim::HostMessage &m : world->messages())
      warned = warned || (m.text.find(c.warning) != std::string::npos &&
                          m.text.find("the line is ignored") != std::string::npos);
    EXPECT_TRUE(warned);
    EXPECT_NO_THROW(sim::SaveScenarioText(*world, ""));
    // Clears the way for the next case, which makes its vessel under the same name.
    world->DeleteVessel(v);
  }
}

TEST_F(ScenarioTest, ReaderRefusesBadFilesNamingFileAndLine) {
  const std::string ships = "BEGIN_SHIPS\n";
  const std::string box = "Box:test_box\n  STATUS Flying Mars\n  RPOS 3400000 0 0\n  RVEL 0 0 1\n";
  struct Case {
    const char *what;
    std::string text;
    // Counted from 1. A bad line is named itself; something that is absent, such as a position, is
    // reported at the END that closes the block, or at the last line when the file stops early.
    int line;
    const char *message;
  } cases[] = {
      {"unknown section", "BEGIN_DESC\nx\nEND_DESC\nBEGIN_WEATHER\n", 4, "unknown section 'BEGIN_WEATHER'"},
      {"RPOS short", ships + "Box:test_box\n  RPOS 1 2\n  RVEL 0 0 0\nEND\nEND_SHIPS\n", 3, "malformed RPOS"},
      {"RPOS words", ships + "Box:test_box\n  RPOS a b c\n  RVEL 0 0 0\nEND\nEND_SHIPS\n", 3,
       "malformed RPOS"},
      {"RVEL too long", ships + "Box:test_box\n  RPOS 1 2 3\n  RVEL 0 0 0 0\nEND\nEND_SHIPS\n", 4,
       "malformed RVEL"},
      {"unknown class", ships + box + "END\nShip:no_such_class\n  ENTRY 1 0 0 0 0 0\nEND\nEND_SHIPS\n", 7,
       "unknown vessel class 'no_such_class'"},
      {"class out of the folder", ships + "Evil:../../../etc/passwd\nEND\nEND_SHIPS\n", 2, "'..'"},
      {"block without END", ships + box + "END_SHIPS\n", 6, "vessel 'Box' (line 2) has no END"},
      {"file ends in a block", ships + box, 5, "has no END"},
      {"no END_SHIPS", ships + box + "END\n", 6, "has no END_SHIPS"},
      {"no END_DESC", "BEGIN_DESC\nabout\n", 2, "has no END_DESC"},
      {"bad STATUS", ships + "Box:test_box\n  STATUS Hovering Mars\nEND\nEND_SHIPS\n", 3,
       "neither Flying nor Landed"},
      {"other body", ships + "Box:test_box\n  STATUS Flying Phobos\nEND\nEND_SHIPS\n", 3,
       "unknown reference body"},
      {"no position", ships + "Box:test_box\n  STATUS Flying Mars\nEND\nEND_SHIPS\n", 4, "has no position"},
      {"landed without POS", ships + "Box:test_box\n  STATUS Landed Mars\nEND\nEND_SHIPS\n", 4, "no POS"},
      {"ENTRY and RPOS", ships + box + "  ENTRY 100000 0 0 10 0 0\nEND\nEND_SHIPS\n", 6, "both give"},
      {"ENTRY too short", ships + "Box:test_box\n  ENTRY 100000 0 0 10 0\nEND\nEND_SHIPS\n", 3,
       "malformed ENTRY"},
      {"ENTRY angle", ships + "Box:test_box\n  ENTRY 100000 0 0 10 0 95\nEND\nEND_SHIPS\n", 3, "flight-path"},
      {"PRPLEVEL form", ships + box + "  PRPLEVEL 0=0.5\nEND\nEND_SHIPS\n", 6, "malformed PRPLEVEL"},
      {"PRPLEVEL above full", ships + box + "  PRPLEVEL 0:1.5\nEND\nEND_SHIPS\n", 6, "within 0..1"},
      {"PRPLEVEL no such tank", ships + box + "  PRPLEVEL 0:0.5\nEND\nEND_SHIPS\n", 6, "has 0 tank(s)"},
      {"attached to nobody", ships + box + "  ATTACHED 0:0,Ghost\nEND\nEND_SHIPS\n", 6,
       "unknown vessel 'Ghost'"},
      {"attached bad form", ships + box + "  ATTACHED 0-0,Box2\nEND\nEND_SHIPS\n", 6, "malformed ATTACHED"},
      {"no such point", ships + box + "END\nCargo:test_cargo\n  ATTACHED 0:0,Box\nEND\nEND_SHIPS\n", 8,
       "no child-side attachment point 0"},
      {"duplicate name", ships + box + "END\n" + box + "END\nEND_SHIPS\n", 7, "second vessel named 'Box'"},
      {"vessel line", ships + "just words\nEND_SHIPS\n", 2, "expected a vessel line"},
      {"environment", "BEGIN_ENVIRONMENT\n  DATE 60000\nEND_ENVIRONMENT\n", 2, "malformed DATE"},
      {"planet", "BEGIN_ENVIRONMENT\n  PLANET Earth\nEND_ENVIRONMENT\n", 2, "unknown planet 'Earth'"},
      {"base in the sky", "BEGIN_ENVIRONMENT\n  BASE Meridian 0 17 1e308\nEND_ENVIRONMENT\n", 2,
       "BASE elevation 1e+308 m is not on the ground"},
      {"environment key", "BEGIN_ENVIRONMENT\n  GRAVITY 3.7\nEND_ENVIRONMENT\n", 2,
       "unknown environment line"},
      {"at the planet's centre", ships + "Box:test_box\n  STATUS Flying Mars\n  RPOS 0 0 0\n  RVEL 0 0 1\nEND\n", 4,
       "3389.9 km below the mean surface"},
      {"11 km down", ships + "Box:test_box\n  RPOS 0 3378920 0\n  RVEL 0 0 1\nEND\nEND_SHIPS\n", 3,
       "11.0 km below"},
      {"landed at the centre", ships + "Box:test_box\n  STATUS Landed Mars\n  RPOS 0 0 0\nEND\nEND_SHIPS\n", 4,
       "below the mean surface"},
      {"faster than anything flies", ships + "Box:test_box\n  RPOS 3500001 0 0\n  RVEL 0 21474836480 3301\nEND\nEND_SHIPS\n",
       4, "RVEL is 2.14748e+10 m/s; at most 100000 m/s"},
      {"entry faster than anything flies", ships + "Box:test_box\n  ENTRY 60000 0 0 1e6 90 -10\nEND\nEND_SHIPS\n", 3,
       "ENTRY speed is 1e+06 m/s"},
      {"landed out in space", ships + "Box:test_box\n  STATUS Landed Mars\n  RPOS 341000010000 0 0\nEND\nEND_SHIPS\n", 4,
       "is landed but its RPOS is 340996620"},
      {"spun beyond reason", ships + box + "  VROT -2147483695 -5 2\nEND\nEND_SHIPS\n", 6,
       "VROT turns at 2.14748e+09 deg/s; at most 36000 deg/s"},
      {"entry underground", ships + "Box:test_box\n  ENTRY -20000 0 0 10 0 0\nEND\nEND_SHIPS\n", 3,
       "ENTRY altitude is 20.0 km below"},
      {"entry where the turning air is faster than anything flies",
       ships + "Box:test_box\n  ENTRY 19999999999999 0 0 649 20 0\nEND\nEND_SHIPS\n", 3,
       "ENTRY gives a speed of 1.4"},
      {"endless line", ships + "Box:test_box\n  NOTE " + std::string(5000, 'x') + "\nEND\nEND_SHIPS\n", 3,
       "line longer than 4096 bytes"},
      {"endless description", "BEGIN_DESC\n" + std::string(4097, 'd') + "\nEND_DESC\n", 2, "longer than"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = LoadError(c.text);
    const std::string where = "case.scn:" + std::to_string(c.line) + ": ";
    // rfind from position 0 can match just at the start, so this asks whether the message begins
    // with the file and line.
    EXPECT_EQ(error.rfind(where, 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Nothing of a refused file stays in the world.
    EXPECT_TRUE(world->vessels().empty()) << error;
  }
}

// The environment section is sound and the fault sits in the ship block after it: test_box has no
// tanks, so PRPLEVEL 3:1 is refused once date, rotation, warp and bases have been read. They have
// to return to what is set here.
TEST_F(ScenarioTest, FailedLoadPutsTheEnvironmentBack) {
  world->set_mjd0(60000);
  world->set_sim_time(100);
  world->set_time_acceleration(1);
  world->AddBase("Home", 0, 0);
  const std::string text =
      "BEGIN_ENVIRONMENT\n  DATE MJD 61000\n  ROTATION 2\n  WARP 100\n  BASE Home 10 10\n  BASE Away 1 1\n"
      "END_ENVIRONMENT\nBEGIN_SHIPS\nBox:test_box\n  STATUS Flying Mars\n  RPOS 3400000 0 0\n  RVEL 0 0 0\n"
      "  PRPLEVEL 3:1\nEND\nEND_SHIPS\n";
  EXPECT_THROW(sim::LoadScenarioText(*world, text, "late.scn"), sim::HostError);
  // 100 s is about 0.001157 of a day, so both parts of the clock have to be restored, not just the
  // date.
  EXPECT_DOUBLE_EQ(world->mjd(), 60000 + 100 / 86400.0);
  EXPECT_EQ(world->time_acceleration(), 1);
  EXPECT_EQ(world->planet().rotation_offset, 0);
  // Away has to be gone again, and Home has to have its old latitude of 0 instead of the 10 from
  // the file.
  ASSERT_EQ(world->planet().bases.size(), 1u);
  EXPECT_EQ(world->planet().bases[0]->lat, 0);
  EXPECT_TRUE(world->vessels().empty());
}

TEST_F(ScenarioTest, ModuleLinesKeepTheModulesOwnHandling) {
  // Unreadable and unknown capsule lines are the module's business: the
  // file loads, the host's lines still apply, and of two TRGT lines the
  // later one, in file order, wins.
  const std::string text =
      "BEGIN_SHIPS\nOstrel:ostrel1_capsule\n  STATUS Flying Mars\n  SOLP x y\n  FOO bar baz\n"
      "  ENTRY 120000 0 0 4000 90 -10\n  TRGT First 1 0 0 0 0 0 0\n  trgt Second+Site 0 0 0 0 1 0 0\n"
      "  PYLD 1 0 1\n  PRPLEVEL 0:0.25\nEND\nEND_SHIPS\n";
  // SOLP with words and the unknown FOO must not fail the load, nor keep the ENTRY and PRPLEVEL
  // lines after them from applying.
  ASSERT_EQ(LoadError(text), "");
  sim::Vessel *v = world->FindVessel("Ostrel");
  ASSERT_NE(v, nullptr);
  const ostrel1_capsule *c = Capsule(v);
  // Shows three things at once: the later line wins, a lower-case key is accepted, and '+' is read
  // as a space.
  EXPECT_STREQ(c->target_name, "Second Site");
  EXPECT_EQ(c->edl_state, 0);
  EXPECT_EQ(c->hud_reentry_page, 1);
  EXPECT_EQ(c->nosecone_jettisoned, 1);
  EXPECT_EQ(c->fairings_jettisoned, 1);
  EXPECT_EQ(c->trunk_jettisoned, 0);
  EXPECT_NEAR(v->iface->GetAltitude(), 120000, 1e-3);
  EXPECT_NEAR(v->propellants[0]->mass, 0.25 * v->propellants[0]->max_mass, 1e-9);
}

// Written as it stands, this name would close the capsule's block early and open a vessel called
// Intruder. The box comes after the capsule, so the test also shows that the following block still
// reads.
TEST_F(ScenarioTest, LineBreakInAModuleValueCannotForgeABlockEnd) {
  VESSELSTATUS vs = testing_support::FlyingStatus(*world, 100000.0);
  sim::Vessel *cap = world->CreateVessel("Ostrel", "ostrel1_capsule", vs);
  world->CreateVessel("Box", "test_box", vs);
  std::strcpy(Capsule(cap)->target_name, "A\nEND\nIntruder:test_box");
  const std::string text = sim::SaveScenarioText(*world, "");
  // Looks for the name at the start of a line, where it would be taken for a vessel line; inside
  // the value it may remain.
  EXPECT_EQ(text.find("\nIntruder"), std::string::npos) << text;
  ASSERT_EQ(LoadError(text), "");
  ASSERT_EQ(world->vessels().size(), 2u);
  EXPECT_NE(world->FindVessel("Box"), nullptr);
}

// Covers two failures, a folder that does not exist and a name with a leading blank; the second
// aims at an existing file, which has to keep its contents.
TEST_F(ScenarioTest, SaveFailureLeavesTheOldFile) {
  BuildMission(*world);
  const std::string path = data.Path("Scenarios/keep.scn");
  data.Write("Scenarios/keep.scn", "old contents\n");
  EXPECT_THROW(sim::SaveScenario(*world, data.Path("no_such_dir/x.scn"), ""), sim::HostError);
  // A vessel name that would not read back stops the save before anything is written.
  world->FindVessel("Probe")->name = " Probe";
  EXPECT_THROW(sim::SaveScenario(*world, path, ""), sim::HostError);
  EXPECT_EQ(ReadText(path), "old contents\n");
  EXPECT_THROW(sim::LoadScenario(*world, data.Path("Scenarios/absent.scn")), sim::HostError);
}

// A bare END_DESC inside the description would end the section early and leave "Last" as a stray
// line. The writer puts a blank before it and the reader leaves that blank in place, so the text
// comes back with one added space rather than unchanged.
TEST_F(ScenarioTest, DescriptionLineLikeItsTerminatorSurvives) {
  const std::string desc = "First\nEND_DESC\nLast";
  const std::string text = sim::SaveScenarioText(*world, desc);
  EXPECT_EQ(sim::ScenarioDescriptionFromText(text, "d.scn"), "First\n END_DESC\nLast");
  EXPECT_EQ(LoadError(text), "");
}

// Every scenario shipped in data/Scenarios reads, and comes back the same
// after a save.
TEST(ShippedScenarios, LoadAndRoundTrip) {
  namespace fs = std::filesystem;
  // The files come from the source tree, subfolders included, and not from the scratch folder of
  // the tests above.
  const fs::path root = fs::path(testing_support::SourceDir()) / "data" / "Scenarios";
  int seen = 0;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".scn") continue;
    ++seen;
    SCOPED_TRACE(entry.path().string());
    auto world = testing_support::MakeWorld();
    ASSERT_NO_THROW(sim::LoadScenario(*world, entry.path().string()));
    EXPECT_FALSE(world->vessels().empty());
    const WorldState loaded = Snapshot(*world);
    const std::string text =
        sim::SaveScenarioText(*world, sim::ReadScenarioDescription(entry.path().string()));
    // Loading into a new world makes sure that what is compared came from the saved text; the
    // first snapshot holds copies and does not depend on the old world.
    world = testing_support::MakeWorld();
    ASSERT_NO_THROW(sim::LoadScenarioText(*world, text, "resaved.scn"));
    ExpectSameWorld(loaded, Snapshot(*world));
  }
  // Without this the test would pass with nothing checked if the folder held no scenario files.
  EXPECT_GT(seen, 0) << "no scenarios under " << root;
}

// Damaged files either load or are refused with a HostError; nothing else
// gets out and nothing crashes. Lines are dropped, repeated, cut short or
// given stray bytes, from a fixed seed so a failure can be replayed.
TEST_F(ScenarioTest, DamagedFilesLoadOrAreRefusedCleanly) {
  BuildMission(*world);
  const std::string good = sim::SaveScenarioText(*world, "desc");
  std::vector<std::string> lines;
  {
    std::istringstream in(good);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
  }
  // The generator's sequence is fixed by the C++ standard, and its raw output is reduced with %
  // because the library's distributions may differ between implementations.
  std::mt19937 rng(20240607);
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> damaged = lines;
    // One to three edits, so that some rounds come close to a good file and get past the first
    // lines.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t i = rng() % damaged.size();
      switch (rng() % 4) {
        case 0:
          damaged.erase(damaged.begin() + static_cast<long>(i));
          break;
        case 1:
          // Puts a copy of the line in front of itself, which gives repeated keys, block ends and
          // vessel names.
          damaged.insert(damaged.begin() + static_cast<long>(i), damaged[i]);
          break;
        case 2:
          // The + 1 lets a cut keep the whole line and, for an empty line, keeps the % from
          // dividing by zero.
          damaged[i] = damaged[i].substr(0, rng() % (damaged[i].size() + 1));
          break;
        default:
          // The byte can be any value, a line feed that splits the line or a zero byte included,
          // and the + 1 allows the place after the last character.
          damaged[i].insert(rng() % (damaged[i].size() + 1), 1, static_cast<char>(rng() % 256));
          break;
      }
      // Keeps at least one line, as the next edit takes a remainder by the number of lines.
      if (damaged.empty()) damaged.push_back("");
    }
    std::string text;
    for (const std::string &l : damaged) text += l + "\n";
    SCOPED_TRACE(testing::Message() << "round " << round);
    NewWorld();
    try {
      sim::LoadScenarioText(*world, text, "damaged.scn");
    } catch (const sim::HostError &e) {
      // A refusal has to name the file at its front and leave no vessel behind. A load that
      // succeeds is not checked further, since the damage may have been harmless.
      EXPECT_EQ(std::string(e.what()).rfind("damaged.scn:", 0), 0u) << e.what();
      EXPECT_TRUE(world->vessels().empty()) << e.what();
    }
  }
}

// ---------------------------------------------------------------- the module's calls

TEST_F(ScenarioTest, NextLineHandsTheBlockInOrderThenStops) {
  sim::Vessel *v = world->CreateVessel("Box", "test_box", testing_support::FlyingStatus(*world));
  // Set by hand in place of the file reader: the vessel itself serves as the file handle, and the
  // cursor marks the next line to hand out.
  v->scenario_lines = {"ONE 1", "TWO 2", "THREE 3"};
  v->scenario_cursor = 0;
  std::vector<std::string> got;
  char *line = nullptr;
  while (oapiReadScenario_nextline(static_cast<FILEHANDLE>(v), line)) {
    ASSERT_NE(line, nullptr);
    // Copied before the write below changes the buffer.
    got.push_back(line);
    line[0] = 'x';  // the line is the module's to write into
  }
  EXPECT_EQ(got, (std::vector<std::string>{"ONE 1", "TWO 2", "THREE 3"}));
  // Asking again after the end still gives false rather than starting over.
  EXPECT_FALSE(oapiReadScenario_nextline(static_cast<FILEHANDLE>(v), line));

  // A handle that is no vessel has to be recognised without being used as one; the read answers
  // false and sets the line to null.
  int not_a_vessel = 0;
  EXPECT_FALSE(oapiReadScenario_nextline(static_cast<FILEHANDLE>(&not_a_vessel), line));
  EXPECT_EQ(line, nullptr);
  // A write through something that is no save in progress goes nowhere.
  oapiWriteScenario_string(static_cast<FILEHANDLE>(&not_a_vessel), "KEY", "value");
  oapiWriteScenario_string(nullptr, "KEY", "value");
}

TEST_F(ScenarioTest, ParseScenarioLineExFillsTheStatusFromHostLinesOnly) {
  sim::Vessel *v = world->CreateVessel("Box", "test_box", testing_support::FlyingStatus(*world));
  // Starts from zeros, so the values checked below must have come from the lines.
  VESSELSTATUS vs{};
  std::vector<std::string> lines = {"RPOS 1 2 3", "rvel 4 5 6", "AROT 90 0 0",       "VROT 0 0 180",
                                    "RPOS 7 8",   "SOLP 1 2",   "STATUS Landed Mars"};
  // The call takes a writable char pointer, which is why the lines are strings of the test's own
  // and not literals. All of them go into the same status, one after the other.
  for (std::string &l : lines) v->iface->ParseScenarioLineEx(&l[0], &vs);
  EXPECT_EQ(vs.rpos.x, 1);  // the short RPOS is ignored
  EXPECT_EQ(vs.rpos.z, 3);
  EXPECT_EQ(vs.rvel.y, 5);
  // The file gives angles and turn rates in degrees, the status holds radians.
  EXPECT_NEAR(vs.arot.x, 90 * kDeg, 1e-15);
  EXPECT_NEAR(vs.vrot.z, 180 * kDeg, 1e-15);
  EXPECT_EQ(vs.status, VESSEL_STATUS_LANDED);
  EXPECT_EQ(vs.rbody, static_cast<void *>(&world->planet()));
  // A null line and, below, a null status have to be taken without a crash; there is no result to
  // check.
  v->iface->ParseScenarioLineEx(nullptr, &vs);
  std::string l = "RPOS 9 9 9";
  v->iface->ParseScenarioLineEx(&l[0], nullptr);
}

}  // namespace
