// Test fixture: a world of the headless host with the capsule created
// through the host's normal path (module load, ovcInit, class set-up,
// post-creation).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "module/ostrel1_capsule.h"
#include "sim/world/world.h"

namespace testing_support {

// The runtime data folder of the build (modules, meshes, textures, config).
std::string DataDir();
// The source tree (for data files a test reads directly).
std::string SourceDir();

// A world without physics unless asked: tests set the state they need and
// run the callbacks themselves.
std::unique_ptr<sim::World> MakeWorld(bool physics = false);

// A status for a vessel in free flight at an altitude over 0 N 0 E, moving
// north at the given ground speed, +z pointing up.
VESSELSTATUS FlyingStatus(const sim::World &world, double altitude = 100000.0, double north_speed = 0.0);

// Rotation of the vessel frame into the horizon frame from heading, pitch and
// roll of the vessel's +z axis (rad): heading clockwise from north, pitch up
// from the horizontal, roll about +z.
MATRIX3 HorizonAttitude(double heading, double pitch, double roll = 0.0);

ostrel1_capsule *Capsule(sim::Vessel *v);

// A capsule flying at an altitude (as FlyingStatus) with its nose cone and
// trunk gone: ready for its landing.
sim::Vessel *LandingCapsule(sim::World &world, double altitude);

// The default mission's scenario with another entry flight-path angle
// (deg), written where a test can fly it; the path.
std::string DefaultEntryAt(double fpa_deg);

// A vessel's attachment point by its id, or null.
sim::Attachment *PointById(sim::Vessel *v, const std::string &id);
// The lowest-index child-side point with nothing on it, or null.
sim::Attachment *FreeChildPoint(sim::Vessel *v);

// Each component of a within tol of b's; what names the check in a failure.
inline void ExpectNear(const VECTOR3 &a, const VECTOR3 &b, double tol, const std::string &what = "") {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

class CapsuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Places the capsule at lat/lon (deg), altitude (m), ground velocity in
  // the horizon frame (east, up, north) and attitude.
  void Place(double lat_deg, double lon_deg, double alt, const VECTOR3 &vel_enu,
             const MATRIX3 &attitude = HorizonAttitude(0, 1.5707963267948966));
  // Runs one pre-step of length dt (no physics, no post-step).
  void PreStep(double dt) { world->RunPreSteps(dt); }
  // Runs one whole host step of length dt.
  void Step(double dt) { world->StepBy(dt); }

  std::unique_ptr<sim::World> world;
  sim::Vessel *rec = nullptr;
  ostrel1_capsule *cap = nullptr;
};

// The capsule after trunk and nose cone are gone, with its entry airfoils:
// the capsule as it flies from the entry interface down.
class EntryCapsuleTest : public CapsuleTest {
 protected:
  void SetUp() override;
};

}  // namespace testing_support
