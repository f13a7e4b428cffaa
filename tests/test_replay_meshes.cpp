// The shipped meshes against the sizes and offsets the module gives them:
// each mesh, placed where the module adds it, must sit where the vehicle's
// parts are (heat shield on the landing plane, docking ring at the port,
// side hatch on the hull, trunk down to the launcher attachment, fairings
// round the trunk, nose cone over the ring, engine nozzles at the flame
// points), so what the replay page draws is the vehicle the module flies.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace {

using testing_support::CapsuleTest;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Mesh indices the module adds (its mesh table).
enum : UINT { kCapsule = 0, kHatch = 1, kTrunk = 2, kFairing1 = 3, kFairing2 = 4, kNoseCone = 5 };

struct Extent {
  double min[3] = {kInf, kInf, kInf}, max[3] = {-kInf, -kInf, -kInf};
  double rmin = kInf, rmax = 0;  // distance from the vessel's z axis
  void Add(const VECTOR3 &p) {
    const double c[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      min[k] = std::min(min[k], c[k]);
      max[k] = std::max(max[k], c[k]);
    }
    const double r = std::hypot(p.x, p.y);
    rmin = std::min(rmin, r);
    rmax = std::max(rmax, r);
  }
};

class MeshExtentTest : public CapsuleTest {
 protected:
  // Vertices of a mesh's groups at rest in vessel coordinates (the slot's
  // offset added); all groups when none are named.
  Extent Of(UINT mesh, std::vector<UINT> groups = {}) const {
    const sim::MeshSlot &slot = rec->meshes.at(mesh);
    EXPECT_NE(slot.mesh, nullptr) << "mesh " << mesh;
    Extent e;
    if (slot.mesh == nullptr) return e;
    if (groups.empty())
      for (UINT g = 0; g < slot.mesh->groups.size(); ++g) groups.push_back(g);
    for (UINT g : groups)
      for (const VECTOR3 &p : slot.mesh->groups.at(g).vertices) e.Add(p + slot.offset);
    return e;
  }
  const sim::MeshGroup &Group(UINT mesh, const std::string &name) const {
    for (const sim::MeshGroup &g : rec->meshes.at(mesh).mesh->groups)
      if (g.name == name) return g;
    throw std::runtime_error("no group " + name);
  }
  // The hull's outer radius at a height. The hull is a surface of
  // revolution written ring by ring along its profile; the outer surface at
  // z is the largest radius any two neighbouring rings give there.
  double HullRadius(double z) const {
    std::vector<std::pair<double, double>> rings;  // (z, radius) in profile order
    for (const VECTOR3 &p : Group(kCapsule, "hull").vertices) {
      const double r = std::hypot(p.x, p.y);
      if (rings.empty() || std::fabs(rings.back().first - p.z) > 1e-9)
        rings.push_back({p.z, r});
      else
        rings.back().second = std::max(rings.back().second, r);
    }
    double best = NAN;
    for (size_t i = 1; i < rings.size(); ++i) {
      const auto &a = rings[i - 1], &b = rings[i];
      if (a.first == b.first || z < std::min(a.first, b.first) || z > std::max(a.first, b.first)) continue;
      const double r = a.second + (b.second - a.second) * (z - a.first) / (b.first - a.first);
      if (!(r <= best)) best = r;
    }
    return best;
  }
};

TEST_F(MeshExtentTest, CapsuleRestsOnTheLandingPlaneAndEndsAtTheDockingPort) {
  const Extent shield = Of(kCapsule, {18}), all = Of(kCapsule);
  // The touchdown points lie in one plane normal to z: the heat shield's
  // lowest point is on it, and nothing of the capsule reaches below.
  for (const VECTOR3 &td : rec->touchdown) EXPECT_DOUBLE_EQ(td.z, rec->touchdown[0].z);
  EXPECT_NEAR(shield.min[2], rec->touchdown[0].z, 0.005);
  EXPECT_GE(all.min[2], rec->touchdown[0].z - 1e-9);
  // Blunt: wide and shallow, the hull's widest part.
  EXPECT_GT(shield.rmax, 1.85);
  EXPECT_LT(shield.max[2] - shield.min[2], 0.25);
  EXPECT_GE(shield.rmax, Of(kCapsule, {19}).rmax);
  // The docking ring's face is at the docking port.
  ASSERT_FALSE(rec->docks.empty());
  const Extent ring = Of(kCapsule, {20});
  EXPECT_NEAR(ring.max[2], rec->docks[0]->pos.z, 0.03);
  EXPECT_LT(ring.rmin, 0.6);
  EXPECT_GT(ring.rmax, 0.6);
  // The whole capsule lies within the vessel's size.
  EXPECT_LE(all.rmax, rec->size);
  EXPECT_LE(all.max[2] - all.min[2], 2 * rec->size);
}

TEST_F(MeshExtentTest, SideHatchSitsOnTheHullWhereTheModulePutsIt) {
  const sim::MeshSlot &slot = rec->meshes.at(kHatch);
  ASSERT_NE(slot.mesh, nullptr);
  for (const sim::MeshGroup &g : slot.mesh->groups) {
    SCOPED_TRACE(g.name);
    for (const VECTOR3 &v : g.vertices) {
      const VECTOR3 p = v + slot.offset;
      const double proud = std::hypot(p.x, p.y) - HullRadius(p.z);
      EXPECT_GT(proud, 0.0) << p.x << " " << p.y << " " << p.z;
      EXPECT_LT(proud, 0.05) << p.x << " " << p.y << " " << p.z;
      EXPECT_LT(p.y, 0.0) << "on the hull's lower side";
    }
  }
  const Extent e = Of(kHatch);
  EXPECT_NEAR((e.min[2] + e.max[2]) / 2, slot.offset.z, 0.01);
  EXPECT_NEAR((e.min[0] + e.max[0]) / 2, slot.offset.x, 0.01);
}

TEST_F(MeshExtentTest, TrunkHangsFromTheShieldToTheLauncherPointInsideItsFairings) {
  const Extent body = Of(kTrunk, {0}), capsule = Of(kCapsule);
  const sim::Attachment *lv = testing_support::PointById(rec, "LV");
  ASSERT_NE(lv, nullptr);
  // Its aft end is where the stack sits on the launcher; its top is just
  // below the heat shield.
  EXPECT_NEAR(body.min[2], lv->pos.z, 0.02);
  EXPECT_LE(body.max[2], capsule.min[2]);
  EXPECT_GT(body.max[2], capsule.min[2] - 0.3);
  for (UINT f : {kFairing1, kFairing2}) {
    SCOPED_TRACE(f);
    const Extent e = Of(f);
    // Each fairing is one half of a shell about the vessel axis, on its own
    // side (its offset's), covering the trunk body from end to end.
    const double side = rec->meshes[f].offset.x > 0 ? 1 : -1;
    EXPECT_GE(side > 0 ? e.min[0] : -e.max[0], -0.01);
    EXPECT_GT(e.rmin, body.rmax);
    EXPECT_LE(e.rmax, rec->size);
    EXPECT_LE(e.min[2], body.min[2] + 0.05);
    EXPECT_GE(e.max[2], body.max[2] - 0.1);
  }
}

TEST_F(MeshExtentTest, NoseConeCoversTheDockingRing) {
  const Extent cone = Of(kNoseCone), ring = Of(kCapsule, {20});
  EXPECT_NEAR(cone.min[2], ring.max[2], 0.05);
  EXPECT_GE(Of(kNoseCone, {0}).rmax, ring.rmax);
  EXPECT_GT(cone.max[2], ring.max[2] + 0.5) << "a cone, not a cap";
}

TEST_F(MeshExtentTest, LandingEngineNozzlesOpenAtTheFlamePoints) {
  // The first four exhausts are the landing engines' flames.
  ASSERT_GE(rec->exhausts.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const sim::MeshGroup &bell = Group(kCapsule, "landing_engine_" + std::to_string(k + 1));
    const sim::Exhaust &ex = rec->exhausts[k];
    const VECTOR3 d = unit(ex.dir);
    // The exit: the ring of vertices furthest along the flame.
    double far = -kInf;
    for (const VECTOR3 &v : bell.vertices) far = std::max(far, dotp(v, d));
    VECTOR3 exit{0, 0, 0};
    int n = 0;
    for (const VECTOR3 &v : bell.vertices)
      if (dotp(v, d) > far - 1e-3) {  // the file keeps 4 decimals
        exit += v;
        ++n;
      }
    exit = exit / n;
    EXPECT_LT(length(exit - ex.pos), 0.02) << exit.x << " " << exit.y << " " << exit.z;
    // The bell runs back from the exit, against the flame.
    for (const VECTOR3 &v : bell.vertices) EXPECT_LE(dotp(v - ex.pos, d), 1e-3);
  }
}

}  // namespace
