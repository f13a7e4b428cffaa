// The soft-footprint sweep: a held bank is flown as held, only where it is
// asked for, and the sweep's banks span lift up to lift down, the range
// falling with the bank's cosine.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tools/flight/flight.h"
#include "tools/flight/sweep.h"

namespace {

using testing_support::DataDir;

flight::FlightOptions DefaultMission(const std::string &guidance) {
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = DataDir() + "/Scenarios/default_entry.scn";
  o.actions = flight::ReadScript(DataDir() + "/Scenarios/default_entry.script");
  o.guidance = guidance;
  return o;
}

// In either mode the entry flies the held bank at every step it steers,
// whatever its guidance would ask; without a hold it flies its own.
TEST(FootprintSweep, HeldBankIsFlownThroughoutTheEntry) {
  for (const char *mode : {"classic", "precision"}) {
    SCOPED_TRACE(mode);
    flight::FlightOptions o = DefaultMission(mode);
    o.hold_bank_cos = 0.5;
    const flight::FlightResult held = flight::Flight(o).Run();
    const flight::FlightResult own = flight::Flight(DefaultMission(mode)).Run();
    int steered = 0, own_off = 0;
    for (const flight::Sample &s : held.samples) {
      if (std::isnan(s.bank_command_deg)) continue;
      ++steered;
      EXPECT_NEAR(s.bank_command_deg, 60.0, 1e-6);
    }
    for (const flight::Sample &s : own.samples)
      if (!std::isnan(s.bank_command_deg) && std::fabs(s.bank_command_deg - 60.0) > 1.0) ++own_off;
    EXPECT_GT(steered, 100);
    EXPECT_GT(own_off, 100);
  }
}

TEST(FootprintSweep, HoldLineReplacesAnyAndRefusesACosineOutOfRange) {
  const std::string text = "BEGIN_SHIPS\nOstrel:ostrel1_capsule\n  STATUS Landed Mars\n  HOLD 0.3\nEND\nEND_SHIPS\n";
  const std::string held = flight::HoldBankInScenario(text, -0.25);
  EXPECT_EQ(held.find("HOLD 0.3"), std::string::npos);
  EXPECT_NE(held.find("HOLD -0.250000"), std::string::npos);
  EXPECT_THROW(flight::HoldBankInScenario(text, 1.5), flight::FlightError);
  EXPECT_THROW(flight::HoldBankInScenario(text, std::nan("")), flight::FlightError);
}

// The eleven banks from lift up to lift down, in order; more lift up
// flies further (the soft ones land further down the track the higher
// the cosine); a failed flight is reported as such, not dropped.
TEST(FootprintSweep, FliesElevenBanksFromLiftUpToLiftDown) {
  const std::vector<double> c = flight::SweepCosines();
  ASSERT_EQ(c.size(), 11u);
  EXPECT_DOUBLE_EQ(c.front(), 1.0);
  EXPECT_DOUBLE_EQ(c.back(), -1.0);
  const flight::FlightOptions o = DefaultMission("classic");
  // In this process, one after another; the last fails.
  const auto run = [](const std::vector<long> &items, const std::function<std::string(long)> &work,
                      const std::function<void(long, bool, const std::string &)> &done) {
    for (long i : items) {
      if (i == 10)
        done(i, false, "time limit");
      else
        done(i, true, work(i));
    }
  };
  const std::vector<flight::SweepLine> lines = flight::FlySweep(
      [&](double bank_cos) {
        flight::FlightOptions held = o;
        held.hold_bank_cos = bank_cos;
        held.keep_every_sample = false;
        return flight::Flight(held).Run();
      },
      run);
  ASSERT_EQ(lines.size(), 11u);
  double last = INFINITY;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].bank_cos);
    EXPECT_DOUBLE_EQ(lines[i].bank_cos, c[i]);
    ASSERT_TRUE(lines[i].flown);
    EXPECT_LT(lines[i].long_by, last);
    last = lines[i].long_by;
  }
  EXPECT_FALSE(lines.back().flown);
  std::ostringstream out;
  flight::PrintSweep(lines, out);
  EXPECT_NE(out.str().find("failed: time limit"), std::string::npos);
  EXPECT_NE(out.str().find(" 1.0 "), std::string::npos);
}

}  // namespace
