// The precision entry flies what it predicts: on the shallow entries, where
// the bank's late profile, the floor and the roll decide the hand-over,
// every hand-over speed the predictor gave for the bank it asked for below
// 40 km is held against the speed the capsule flew through the hand-over's
// 2,500 m with.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module/ostrel1_capsule.h"
#include "tests/support/fixture.h"
#include "tools/flight/flight.h"

namespace {

using testing_support::DataDir;

struct Correction {
  double time, altitude;  // s, m: when the prediction was made
  double predicted;       // m/s, the hand-over speed it gave
};

struct Record {
  std::vector<Correction> corrections;
  double flown = NAN;  // m/s over the ground at the hand-over's altitude
};

// Flies the mission and keeps the hand-over speed of every correction's
// nominal prediction (the probe beside it only makes the secant) below
// `below` m, and the ground speed the capsule had as it passed the
// hand-over's altitude.
Record FlyAndRecord(const std::string &scenario, double density_scale, double below) {
  const double kHandOver = 2500.0;
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = scenario;
  for (const flight::Action &a : flight::ReadScript(DataDir() + "/Scenarios/default_entry.script"))
    o.actions.push_back(a);
  o.keep_every_sample = false;
  o.keep_trajectory = false;
  Record rec;
  double last_at = NAN, prev_alt = NAN, prev_speed = NAN;
  sim::World *world = nullptr;
  ostrel1_capsule *cap = nullptr;
  sim::Vessel *vessel = nullptr;
  o.observer = [&](flight::Flight &f) {
    if (cap == nullptr) return;
    double lat, lon, alt;
    world->GlobalToEquatorial(vessel->pos_G, lat, lon, alt);
    const double speed = length(vessel->vel_G - world->AtmosphereVelocity(vessel->pos_G));
    if (std::isnan(rec.flown) && prev_alt > kHandOver && alt <= kHandOver)
      rec.flown = prev_speed + (speed - prev_speed) * (prev_alt - kHandOver) / (prev_alt - alt);
    prev_alt = alt;
    prev_speed = speed;
    const ostrel1::precision::EntryState &e = cap->precision.entry;
    // A correction was made this step.
    if (e.active == 1 && e.predicted_at != last_at && cap->edl_state == 1 && alt < below)
      rec.corrections.push_back({f.last_sample().time, alt, e.handover_speed});
    last_at = e.predicted_at;
  };
  flight::Flight f(o);
  f.world().environment().density_scale = density_scale;
  world = &f.world();
  vessel = &f.record_to_set_up();
  cap = testing_support::Capsule(vessel);
  const flight::FlightResult &r = f.Run();
  EXPECT_EQ(r.outcome, "landed");
  return rec;
}

// At every correction below 40 km, what the bank asked for then is what
// brought the capsule down, reversals, floor and late lift up included,
// within 130 m/s. The cases are the shallow edge of the corridor, where one
// bank held to the end would hand over far too fast and the profile's late
// lift up does most of the slowing. The predictions err fast after each
// reversal: the lift a short lean loses counts in the measured lift, on
// the safe side (measured over the lean flown, every case came within
// 50 m/s, but a capsule that counted on that lift crashed where it lands;
// see the lift's sensing). (At -15.4 deg the predictions were up to 60 m/s
// fast besides while the bank between corrections held still where every
// prediction had ramped it towards lift up: each correction found the
// target a little further than the last and banked a little more lift up,
// all the way down.)
TEST(PrecisionFlights, FlyTheHandOverTheyPredict) {
  struct Case {
    double fpa_deg, density_scale;
  };
  const Case cases[] = {{-15.2, 1.0}, {-15.2, 1.05}, {-15.4, 1.0}, {-15.4, 1.05}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fpa_deg);
    SCOPED_TRACE(c.density_scale);
    const Record rec = FlyAndRecord(testing_support::DefaultEntryAt(c.fpa_deg), c.density_scale, 40000.0);
    ASSERT_FALSE(std::isnan(rec.flown));
    ASSERT_GT(rec.corrections.size(), 20u);
    double worst = 0.0;
    const Correction *at = nullptr;
    for (const Correction &k : rec.corrections)
      if (std::fabs(k.predicted - rec.flown) >= worst) {
        worst = std::fabs(k.predicted - rec.flown);
        at = &k;
      }
    EXPECT_LT(worst, 130.0) << "flown " << rec.flown << " m/s; predicted " << at->predicted << " at " << at->altitude
                           << " m (t " << at->time << " s)";
  }
}

}  // namespace
