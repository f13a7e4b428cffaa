#include "tests/support/fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "sim/units.h"
#include "telemetry/ostrel1_telemetry.h"
#include "tests/support/data_dir.h"

namespace testing_support {

// The tests call module members, so they link the internal build of the
// module, and the host must load that same library.
std::string DataDir() { return InternalModuleDataDir(); }

sim::Vessel *LandingCapsule(sim::World &world, double altitude) {
  sim::Vessel *rec = world.CreateVessel("Ostrel", "ostrel1_capsule", FlyingStatus(world, altitude));
  ostrel1_capsule *cap = Capsule(rec);
  cap->JettisonNoseCone();
  cap->JettisonTrunk();
  return rec;
}

std::string DefaultEntryAt(double fpa_deg) {
  std::ifstream in(DataDir() + "/Scenarios/default_entry.scn");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string from = "ENTRY 180000 0 0 5826 90 -16.0";
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return DataDir() + "/Scenarios/default_entry.scn";
  char line[64];
  std::snprintf(line, sizeof line, "ENTRY 180000 0 0 5826 90 %.1f", fpa_deg);
  text.replace(at, from.size(), line);
  const std::string path =
      testing::TempDir() + "/" + std::to_string(getpid()) + "_entry_" + std::to_string(fpa_deg) + ".scn";
  std::ofstream(path) << text;
  return path;
}

std::string SourceDir() {
  const char *env = std::getenv("OSTREL1_SOURCE_DIR");
  if (env != nullptr && *env != '\0') return env;
  return OSTREL1_SOURCE_DIR_DEFAULT;
}

std::unique_ptr<sim::World> MakeWorld(bool physics) {
  sim::WorldOptions options;
  options.data_dir = DataDir();
  options.physics = physics;
  return std::make_unique<sim::World>(options);
}

MATRIX3 HorizonAttitude(double heading, double pitch, double roll) {
  // Vessel +z along (east, up, north) = (cos p sin h, sin p, cos p cos h);
  // +y is the "up" of the vessel before roll, perpendicular to +z in the
  // vertical plane containing it; +x completes the left-handed frame.
  const double ch = std::cos(heading), sh = std::sin(heading);
  const double cp = std::cos(pitch), sp = std::sin(pitch);
  VECTOR3 z{cp * sh, sp, cp * ch};
  VECTOR3 y0{-sp * sh, cp, -sp * ch};
  // x = y cross z in the componentwise sense gives a left-handed triad
  // (x right, y up, z forward) when expressed in horizon axes.
  VECTOR3 x0 = crossp(y0, z);
  const double cr = std::cos(roll), sr = std::sin(roll);
  // Bank right (positive roll) turns +y towards +x.
  VECTOR3 y = y0 * cr + x0 * sr;
  VECTOR3 x = x0 * cr - y0 * sr;
  // Columns are the vessel axes in horizon coordinates.
  return MATRIX3{x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z};
}

VESSELSTATUS FlyingStatus(const sim::World &world, double altitude, double north_speed) {
  VESSELSTATUS vs{};
  vs.rbody = const_cast<sim::Planet *>(&world.planet());
  const double r = world.planet().radius + altitude;
  // Over 0 N 0 E; exact axes are the host's, so go through its frames.
  VECTOR3 gpos = world.SurfacePoint(0, 0, altitude);
  vs.rpos = gpos - world.planet().pos;
  MATRIX3 h = world.HorizonFrame(gpos);  // rows: east, up, north in global axes
  VECTOR3 north{h.m31, h.m32, h.m33};
  vs.rvel = world.AtmosphereVelocity(gpos) + north * north_speed;
  (void)r;
  vs.status = 0;
  return vs;
}

ostrel1_capsule *Capsule(sim::Vessel *v) {
  // A capsule from another copy of the module than the one linked here would
  // have module-wide values the test cannot see.
  const void *loaded = v->module != nullptr ? dlsym(v->module->dl, OSTREL1_TELEMETRY_SYMBOL) : nullptr;
  if (loaded != reinterpret_cast<const void *>(&ostrel1_telemetry))
    ADD_FAILURE() << "vessel '" << v->name << "' is not a capsule of the module library this test links "
                  << "(run the tests on the data folder " << OSTREL1_INTERNAL_DATA_DIR << ")";
  return static_cast<ostrel1_capsule *>(v->iface);
}

void CapsuleTest::SetUp() {
  world = MakeWorld(false);
  rec = world->CreateVessel("Ostrel", "ostrel1_capsule", FlyingStatus(*world));
  cap = Capsule(rec);
}

void CapsuleTest::TearDown() {
  cap = nullptr;
  rec = nullptr;
  world.reset();
}

void CapsuleTest::Place(double lat_deg, double lon_deg, double alt, const VECTOR3 &vel_enu,
                        const MATRIX3 &attitude) {
  const double d = sim::kRadPerDeg;
  world->PlaceVessel(rec, lat_deg * d, lon_deg * d, alt, vel_enu, attitude);
}

sim::Attachment *PointById(sim::Vessel *v, const std::string &id) {
  for (auto &a : v->attachments)
    if (a->id == id) return a.get();
  return nullptr;
}

sim::Attachment *FreeChildPoint(sim::Vessel *v) {
  for (auto &a : v->attachments)
    if (!a->toparent && a->mate_vessel == nullptr) return a.get();
  return nullptr;
}

void EntryCapsuleTest::SetUp() {
  CapsuleTest::SetUp();
  cap->trunk_jettisoned = 1;
  cap->nosecone_jettisoned = 1;
  cap->CreateEntryAerodynamics();
}

}  // namespace testing_support
