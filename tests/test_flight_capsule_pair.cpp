// Two capsules in one scenario, flown by the tool one at a time: each keeps
// the target and the ballast its own block gave it, whichever is flown and
// whichever was loaded last, and the tool reports the flown capsule's target
// as the capsule itself gives it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "telemetry/ostrel1_telemetry.h"
#include "tests/support/fixture.h"
#include "tools/flight/flight.h"

namespace {

using testing_support::DataDir;

// The first capsule is on a guided entry towards Meridian with 500 kg of
// ballast; the second, loaded after it, names another base, has dropped
// its nose cone, fairings and trunk and carries none.
const char *kPair =
    "BEGIN_ENVIRONMENT\n"
    "  PLANET Mars\n"
    "  BASE Meridian 0 17.388 0\n"
    "  BASE Southpad -20 10 0\n"
    "END_ENVIRONMENT\n"
    "BEGIN_SHIPS\n"
    "First:ostrel1_capsule\n"
    "  STATUS Flying Mars\n"
    "  ENTRY 120000 0 0 5826 90 -16.0\n"
    "  TRGT Meridian 1 0 0 0 0 0 0\n"
    "  PYLD 1 0 1 1 0 0.0010 0 500.0 0.0000 0.0000\n"
    "END\n"
    "Second:ostrel1_capsule\n"
    "  STATUS Flying Mars\n"
    "  ENTRY 150000 0 5 5000 90 -10.0\n"
    "  TRGT Southpad 0 0 0 0 0 0 0\n"
    "  PYLD 1 0 1 1 0 0.0010 0 0.0 0.0000 0.0000\n"
    "END\n"
    "END_SHIPS\n";

TEST(CapsulePair, EachFlownCapsuleKeepsItsOwnTargetAndBallast) {
  const std::string scn = testing::TempDir() + "/" + std::to_string(getpid()) + "_pair.scn";
  {
    std::FILE *f = std::fopen(scn.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kPair, f);
    std::fclose(f);
  }
  const struct {
    const char *vessel;
    const char *target;
    int edl_state;
    double ballast;
    double empty_mass;  // kg: the bare capsule's 3412 and the ballast
  } cases[] = {
      {"First", "Meridian", OSTREL1_EDL_GUIDED, 500.0, 3912.0},
      {"Second", "Southpad", OSTREL1_EDL_OFF, 0.0, 3412.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.vessel);
    flight::FlightOptions o;
    o.data_dir = DataDir();
    o.scenario = scn;
    o.vessel = c.vessel;
    o.until = 1.0;
    flight::Flight f(o);
    const flight::FlightResult &r = f.Run();
    EXPECT_EQ(r.target.name, c.target);
    const Ostrel1Telemetry *t = f.telemetry();
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->target_name, c.target);
    EXPECT_EQ(t->target_found, 1);
    // With the other capsule's target, or none, a guided entry would have
    // dropped to the altitude schedule.
    EXPECT_EQ(t->edl_state, c.edl_state);
    EXPECT_EQ(t->ballast_kg, c.ballast);
    EXPECT_DOUBLE_EQ(f.record_to_set_up().empty_mass, c.empty_mass);
  }
  std::remove(scn.c_str());
}

}  // namespace
