// Landing target tracking: range, bearing, headings and cross range of a
// target vessel or base, and what a missing target leaves behind.
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/test_edl_fixture.h"

namespace {

using edl_testing::EdlTest;
using edl_testing::kDeg;
using edl_testing::kPi;

// Angle difference brought into -pi..pi.
double AngleDiff(double a, double b) { return std::remainder(a - b, 2 * kPi); }

// Adds one helper to the shared fixture. The tests then set a target by name, place the capsule
// with a chosen velocity, call UpdateTargetTracking once and read the results from the capsule's
// fields.
class TrackingTest : public EdlTest {
 protected:
  // Latitude and longitude are taken in degrees and converted here, unlike AddBase, which the
  // tests hand radians. The vessel is placed with zero velocity.
  sim::Vessel *PlainVessel(const char *name, double lat_deg, double lon_deg, double alt) {
    sim::Vessel *v =
        world->CreateVessel(name, "ostrel1/ostrel1_nosecone", testing_support::FlyingStatus(*world));
    world->PlaceVessel(v, lat_deg * kDeg, lon_deg * kDeg, alt, {0, 0, 0},
                       testing_support::HorizonAttitude(0, kPi / 2));
    return v;
  }
};

TEST_F(TrackingTest, BearingHeadingAndCrossRangeOfABaseOnTheEquator) {
  struct Case {
    const char *what;
    double target_lon_deg;
    VECTOR3 velocity;  // east, up, north
    double bearing, heading;
    double cross_sign;  // cross range / range
  } cases[] = {
      {"due east, flying north", 0.5, {0, 0, 1000}, kPi / 2, 0, +1},
      {"due west, flying north", -0.5, {0, 0, 1000}, 3 * kPi / 2, 0, -1},
      {"due west, flying west", -0.5, {-1000, 0, 0}, 3 * kPi / 2, -kPi / 2, 0},
      {"due east, flying south", 0.5, {0, -50, -1000}, kPi / 2, kPi, -1},
  };
  world->AddBase("Alpha", 0.0, 0.0);
  sim::Base *base = world->FindBase("Alpha");
  SetTarget("Alpha");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The same base is moved for each case, so the name set as target stays valid; the update must
    // follow both this and the capsule's placement.
    base->lon = c.target_lon_deg * kDeg;
    At(40000, c.velocity);
    cap->UpdateTargetTracking();

    VECTOR3 p, q;
    cap->GetGlobalPos(p);
    oapiGetGlobalPos(base, &q);
    EXPECT_NEAR(cap->target_range, length(q - p), 1e-6);
    EXPECT_NEAR(cap->target_bearing, c.bearing, 1e-6);
    EXPECT_GE(cap->target_bearing, 0.0);
    EXPECT_LE(cap->target_bearing, 2 * kPi);
    EXPECT_EQ(cap->required_heading, cap->target_bearing);
    // Compared through AngleDiff because due south may come out as pi or -pi, which are the same
    // heading.
    EXPECT_NEAR(std::fabs(AngleDiff(cap->velocity_heading, c.heading)), 0.0, 1e-9);
    EXPECT_GE(cap->velocity_heading, -kPi);  // signed: west is -pi/2, not 3 pi/2
    EXPECT_LE(cap->velocity_heading, kPi);
    // The expected ratio is the sine of bearing minus velocity heading. Due east flying north
    // gives sin(pi/2) = 1, a target right of the track; due east flying south gives sin(pi/2 - pi)
    // = -1, left of it.
    EXPECT_NEAR(cap->cross_range / cap->target_range, c.cross_sign, 1e-6);
  }
  EXPECT_EQ(ostrel1::gravity_body, cap->GetGravityRef());
}

TEST_F(TrackingTest, HigherTargetAheadCountsTheHeightInRangeButNotInBearing) {
  // Flying north at 20 km; the target is a vessel 0.1 deg further north and
  // 10 km higher.
  At(20000, {0, 0, 800});
  PlainVessel("Beacon", 0.1, 0.0, 30000);
  SetTarget("Beacon");
  cap->UpdateTargetTracking();

  const double radius = sim::PlanetConstants::kRadius;
  const double r1 = radius + 20000, r2 = radius + 30000, theta = 0.1 * kDeg;
  // Law of cosines on the triangle formed by the planet's centre and the two vessels, so both the
  // 0.1 deg of arc and the 10 km of height enter the distance.
  const double chord = std::sqrt(r1 * r1 + r2 * r2 - 2 * r1 * r2 * std::cos(theta));
  EXPECT_NEAR(cap->target_range, chord, 1e-3);
  EXPECT_GT(cap->target_range, 10000.0);  // more than the height alone, so not the ground distance
  // A bearing in 0..2 pi can land just below 2 pi for a target due north; the wrapped difference
  // accepts that as zero.
  EXPECT_NEAR(AngleDiff(cap->target_bearing, 0.0), 0.0, 1e-9);
  EXPECT_NEAR(cap->cross_range, 0.0, 1e-6 * cap->target_range);
}

TEST_F(TrackingTest, AVesselWinsOverABaseOfTheSameName) {
  // The two namesakes lie on opposite sides of the capsule, so the bearing alone shows which one
  // was picked: pi/2 for the base, 3 pi/2 for the vessel.
  world->AddBase("Alpha", 0.0, 0.5 * kDeg);  // east
  PlainVessel("Alpha", 0.0, -0.5, 0.0);      // west
  SetTarget("Alpha");
  At(40000, {0, 0, 1000});
  cap->UpdateTargetTracking();
  EXPECT_NEAR(cap->target_bearing, 3 * kPi / 2, 1e-6);
  EXPECT_LT(cap->cross_range, 0.0);
}

TEST_F(TrackingTest, ASecondCapsuleIsATargetLikeAnyVessel) {
  sim::Vessel *other =
      world->CreateVessel("Ostrel2", "ostrel1_capsule", testing_support::FlyingStatus(*world));
  world->PlaceVessel(other, 0.0, 0.5 * kDeg, 10000, {0, 0, 0}, testing_support::HorizonAttitude(0, kPi / 2));
  SetTarget("Ostrel2");
  At(40000, {0, 0, 1000});
  cap->UpdateTargetTracking();
  EXPECT_NEAR(cap->target_bearing, kPi / 2, 1e-6);
  EXPECT_NEAR(cap->cross_range, cap->target_range, 1e-6 * cap->target_range);
}

TEST_F(TrackingTest, AMissingTargetLeavesTheRecordAloneExceptTheGuidedFallback) {
  // Only state 1 moves, to 2; the others, 2 included, must come out as they went in.
  struct Case {
    int edl_state_before, edl_state_after;
  } cases[] = {{0, 0}, {1, 2}, {2, 2}, {3, 3}};
  SetTarget("Nowhere");
  At(40000, {0, 0, 1000});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.edl_state_before);
    // Distinct non-zero values, so that a reset to zero or a fresh calculation would show up in
    // the comparison.
    cap->target_range = 1234.5;
    cap->cross_range = -6.0;
    cap->target_bearing = 0.25;
    cap->required_heading = 0.5;
    cap->velocity_heading = -0.75;
    cap->edl_state = c.edl_state_before;
    // The snapshot covers the whole capsule object and is taken after the fields are set, so a
    // write to any other member is caught too.
    std::vector<unsigned char> before(sizeof(ostrel1_capsule));
    std::memcpy(before.data(), static_cast<void *>(cap), before.size());

    cap->UpdateTargetTracking();

    EXPECT_EQ(cap->edl_state, c.edl_state_after);
    cap->edl_state = c.edl_state_before;  // the one field allowed to move
    EXPECT_EQ(std::memcmp(before.data(), static_cast<void *>(cap), before.size()), 0);
  }
}

TEST_F(TrackingTest, ATargetFoundAgainUpdatesAtOnceButDoesNotResumeGuidance) {
  world->AddBase("Alpha", 0.0, 0.5 * kDeg);
  SetTarget("Alpha");
  At(40000, {0, 0, 1000});
  cap->edl_state = 2;
  // Cleared first, so a positive range afterwards can only come from this one update.
  cap->target_range = 0;
  cap->UpdateTargetTracking();
  EXPECT_GT(cap->target_range, 0.0);
  EXPECT_EQ(cap->edl_state, 2);
}

}  // namespace
