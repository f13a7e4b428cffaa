// The payload box attaches only through a capsule: a box left open while the
// capsule that opened it went away must not attach to whatever vessel its
// handle names now.
#include <gtest/gtest.h>

#include "module/ostrel1_capsule.h"
#include "tests/test_host_mesh_fixture.h"

namespace {

class PayloadBoxOwnerTest : public mesh_fixture::ScratchWorldTest {};

TEST_F(PayloadBoxOwnerTest, OnlyACapsuleTakesThePayload) {
  Write("Config/Vessels/carrier.cfg",
        "Size = 2\nEmptyMass = 500\nAttachment = child 0 0 1  0 0 1  0 1 0  C1\n");
  Write("Config/Vessels/cargo.cfg",
        "Size = 1\nEmptyMass = 50\nAttachment = parent 0 0 -1  0 0 -1  0 1 0  P\n");
  VESSELSTATUS vs = testing_support::FlyingStatus(*world);
  sim::Vessel *carrier = world->CreateVessel("Carrier", "carrier", vs);
  sim::Vessel *cargo = world->CreateVessel("Cargo", "cargo", vs);
  ASSERT_NE(carrier, nullptr);
  ASSERT_NE(cargo, nullptr);

  ostrel1::input_vessel = carrier;
  char text[] = "Cargo";
  EXPECT_FALSE(ostrel1_capsule::PayloadInput(nullptr, text, nullptr));
  EXPECT_EQ(carrier->attachments[0]->mate_vessel, nullptr);
  EXPECT_EQ(cargo->parent_point, nullptr);
  ostrel1::input_vessel = nullptr;
}

}  // namespace
