// The headless host's HUD surface: every text with its place, colour and
// exact bytes, the host's default HUD first.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "module/ostrel1_capsule.h"
#include "sim/units.h"
#include "sim/world/world.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::CapsuleTest;
using testing_support::HorizonAttitude;

constexpr double kDeg = sim::kRadPerDeg;
const DWORD kHostGreen = 0x00FF00;

struct Expected {
  int x, y;
  DWORD colour;
  std::string text;
};

// Compares by position, so the order of the lines counts. Lines beyond the expected ones are
// allowed, and a caller that wants none checks the total itself. The size assertion guards the
// indexing but leaves only this helper, not the calling test.
void ExpectDefaultHud(const std::vector<sim::HudText> &texts, const std::vector<Expected> &want) {
  ASSERT_GE(texts.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].text);
    EXPECT_EQ(texts[i].x, want[i].x);
    EXPECT_EQ(texts[i].y, want[i].y);
    EXPECT_EQ(texts[i].colour, want[i].colour);
    EXPECT_EQ(texts[i].text, want[i].text);
  }
}

TEST(HostHud, PlainVesselGetsTheDefaultHudOnly) {
  auto world = testing_support::MakeWorld();
  sim::Vessel *v =
      world->CreateVessel("Probe", "ostrel1/ostrel1_nosecone", testing_support::FlyingStatus(*world));
  // 30 m/s east and 40 m/s down over the ground: 50 m/s of airspeed.
  world->PlaceVessel(v, 10 * kDeg, 20 * kDeg, 12345.678, {30, -40, 0}, HorizonAttitude(0, 0));
  const std::vector<sim::HudText> texts = world->DrawHud(v, 800, 600);
  // 12345.678 m rounds to 12.35 km, and V/S is the upward component alone, hence -40.0 beside a
  // speed of 50.0.
  ExpectDefaultHud(texts, {{10, 10, kHostGreen, "Probe"},
                           {10, 26, kHostGreen, "ALT 12.35 km"},
                           {10, 42, kHostGreen, "SPD 50.0 m/s"},
                           {10, 58, kHostGreen, "V/S -40.0 m/s"}});
  EXPECT_EQ(texts.size(), 4u);
}

class CapsuleHudTest : public CapsuleTest {};

TEST_F(CapsuleHudTest, DefaultHudComesFirstAndTheCapsulesBytesArriveExactly) {
  cap->hud_reentry_page = 1;
  cap->velocity_heading = -10 * kDeg;
  // Set outside one turn on purpose: 370 degrees has to be shown as 10.00, while -10 keeps its
  // sign.
  cap->required_heading = 370 * kDeg;
  const std::vector<sim::HudText> texts = world->DrawHud(rec, 1024, 768);
  ASSERT_GT(texts.size(), 4u);
  EXPECT_EQ(texts[0].text, "Ostrel");
  EXPECT_EQ(texts[0].colour, kHostGreen);
  // Everything after the host's four lines is the capsule's, from its delta-v line on.
  EXPECT_EQ(texts[4].text.rfind("Remaining dV = ", 0), 0u) << texts[4].text;

  struct Want {
    int y;
    std::string text;
  } wants[] = {
      {295, "Vel.Hdg. -10.00\xB0"},  // row 296, one pixel higher at 768
      {311, "Req.Hdg. 10.00\xB0"},
  };
  for (const Want &w : wants) {
    // Without the flag, a row that was never drawn would pass, because the inner checks would not
    // run.
    bool found = false;
    for (const sim::HudText &t : texts) {
      if (t.y != w.y) continue;
      found = true;
      EXPECT_EQ(t.text, w.text);
      EXPECT_EQ(t.x, 10);
      EXPECT_EQ(t.colour, 0x66FFFFu);
      // Where char is signed, 0xB0 is negative and would not equal the int 0xB0 without the cast.
      // A UTF-8 degree sign also ends in this byte; the full text comparison above rules that out.
      EXPECT_EQ(static_cast<unsigned char>(t.text.back()), 0xB0);
    }
    EXPECT_TRUE(found) << w.text;
  }
}

TEST_F(CapsuleHudTest, DrawingRefusesAbsentVesselsAndEmptySurfaces) {
  struct Case {
    int w, h;
  } sizes[] = {{0, 768}, {1024, 0}, {-5, 100}};
  for (const Case &c : sizes)
    EXPECT_THROW(world->DrawHud(rec, c.w, c.h), sim::HostError) << c.w << "x" << c.h;
  int not_a_vessel = 0;
  // The address belongs to an int, so DrawHud has to check it against the vessels it holds before
  // reading through it.
  EXPECT_THROW(world->DrawHud(reinterpret_cast<sim::Vessel *>(&not_a_vessel), 1024, 768), sim::HostError);
  EXPECT_THROW(world->DrawHud(nullptr, 1024, 768), sim::HostError);
}

}  // namespace
