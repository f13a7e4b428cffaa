// The campaign's own arithmetic: the counter-based draws, the dispersion
// file's rules, the statistics against point sets with known answers, and
// the dispersed starting state in the host.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "sim/units.h"
#include "support/fixture.h"
#include "tools/campaign/campaign.h"
#include "tools/campaign/counter_rng.h"
#include "tools/campaign/dispersions.h"
#include "tools/campaign/isolate.h"
#include "tools/campaign/statistics.h"

namespace {

using campaign::CampaignError;
using campaign::DispersionSet;
using nlohmann::json;

using sim::kPi;

TEST(CampaignDraws, EachKeyHasItsOwnStreamAndTheDistributionAsked) {
  const DispersionSet standard = campaign::StandardSet();
  // A set with one key fewer: every other key's draws stay as they were,
  // so widening a set does not reshuffle the cases it already had.
  DispersionSet fewer = standard;
  fewer.dist[campaign::kDensityScale] = {};
  const int n = 20000;
  double sum = 0, sum2 = 0, lo = 1e9, hi = -1e9, wind_lo = 1e9, wind_hi = -1e9;
  for (int i = 0; i < n; ++i) {
    const campaign::Draw a = campaign::DrawRun(standard, 42, i);
    const campaign::Draw b = campaign::DrawRun(fewer, 42, i);
    for (int p = 0; p < campaign::kParamCount; ++p)
      if (p != campaign::kDensityScale) {
        ASSERT_EQ(a.value[p], b.value[p]) << campaign::ParamName(p) << " run " << i;
      }
    EXPECT_EQ(b.value[campaign::kDensityScale], 1.0);
    const double x = a.value[campaign::kEntryFlightPath];
    sum += x;
    sum2 += x * x;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    wind_lo = std::min(wind_lo, a.value[campaign::kWindSpeed]);
    wind_hi = std::max(wind_hi, a.value[campaign::kWindSpeed]);
  }
  // sigma 0.2, clipped at 3 sigma: the clip trims the sigma by about 1.3 %.
  const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
  EXPECT_NEAR(mean, 0.0, 0.006);
  EXPECT_NEAR(sd, 0.2 * 0.9866, 0.004);
  EXPECT_GE(lo, -0.6);
  EXPECT_LE(hi, 0.6);
  EXPECT_LT(lo, -0.5);  // the tails are there, up to the clip
  EXPECT_GE(wind_lo, 0.0);
  EXPECT_LT(wind_hi, 20.0);
  EXPECT_GT(wind_hi, 19.9);
  // Another seed, another campaign.
  EXPECT_NE(campaign::DrawRun(standard, 43, 0).value[campaign::kEntrySpeed],
            campaign::DrawRun(standard, 42, 0).value[campaign::kEntrySpeed]);
  // Ballast is entered in tenths of a kilogram, as the box keeps it.
  const double ballast = campaign::DrawRun(standard, 42, 7).value[campaign::kBallast];
  EXPECT_DOUBLE_EQ(ballast * 10, std::round(ballast * 10));
  // Tenths, not whole kilograms: over many runs most draws have some.
  int with_tenths = 0;
  for (int i = 0; i < 200; ++i) {
    const double b = campaign::DrawRun(standard, 42, i).value[campaign::kBallast];
    ASSERT_NEAR(b * 10, std::round(b * 10), 1e-9) << "run " << i;
    if (std::fabs(b - std::round(b)) > 0.05) ++with_tenths;
  }
  EXPECT_GT(with_tenths, 150);
}

TEST(CampaignDraws, WordsOfNeighbouringCountersAreUnrelated) {
  // Each output bit flips for about half of the neighbouring inputs.
  int flips[64] = {};
  const int n = 4096;
  for (int i = 0; i < n; ++i) {
    const uint64_t a = campaign::CounterWord(1, i, 0, 0), b = campaign::CounterWord(1, i + 1, 0, 0);
    for (int bit = 0; bit < 64; ++bit) flips[bit] += ((a ^ b) >> bit) & 1;
  }
  for (int bit = 0; bit < 64; ++bit) EXPECT_NEAR(flips[bit], n / 2, n / 10) << "bit " << bit;
}

// State one item leaves in its process (as a module's globals would) is
// never seen by the next, whatever worker runs it; failures stay with
// their item.
int g_module_wide = 0;
TEST(CampaignIsolation, EachItemStartsFromTheParentsStateAndFailuresStayWithIt) {
  std::vector<std::pair<long, campaign::ChildOutcome>> done;
  // A file the parent holds open (a folder's lock) is not open in an item.
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int held = fcntl(devnull, F_DUPFD_CLOEXEC, 10);  // clear of the fd a child's pipe takes
  close(devnull);
  ASSERT_GE(held, 10);
  campaign::RunIsolated(
      {0, 1, 2, 3, 4, 5}, 2, 1.0,
      [held](long i) -> std::string {
        if (fcntl(held, F_GETFD) != -1) throw CampaignError("the parent's file is open here");
        const int seen = g_module_wide;
        g_module_wide += 100;
        if (i == 2) throw CampaignError("no good");
        if (i == 3) std::abort();
        if (i == 4)
          for (;;) pause();
        return std::to_string(seen);
      },
      [&](long i, const campaign::ChildOutcome &o) { done.emplace_back(i, o); });
  close(held);
  ASSERT_EQ(done.size(), 6u);
  EXPECT_EQ(g_module_wide, 0);
  std::sort(done.begin(), done.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (long i : {0, 1, 5}) {
    EXPECT_TRUE(done[i].second.ok) << i;
    EXPECT_EQ(done[i].second.output, "0") << i;
  }
  EXPECT_EQ(done[2].second.failure, "error: no good");
  EXPECT_EQ(done[3].second.failure.rfind("crashed: killed by signal 6", 0), 0u) << done[3].second.failure;
  EXPECT_EQ(done[4].second.failure, "over its wall-time limit of 1 s");
}

TEST(CampaignDispersions, FileRoundTripsThroughTheCampaignRecord) {
  const json j = json::parse(R"({"name": "mine",
      "density_scale": {"normal": {"mean": 1, "sigma": 0.1, "clip_sigma": 2}},
      "roll_deg": {"uniform": {"low": -90, "high": 90}}})");
  const DispersionSet s = campaign::ParseDispersions(j, "f.json");
  EXPECT_EQ(s.name, "mine");
  EXPECT_TRUE(s.Disperses(campaign::kDensityScale));
  EXPECT_FALSE(s.Disperses(campaign::kDragScale));
  const DispersionSet back =
      campaign::ParseDispersions(json::parse(campaign::DispersionsJson(s).dump()), "x");
  EXPECT_EQ(campaign::DispersionsJson(back), campaign::DispersionsJson(s));
  EXPECT_EQ(campaign::DispersionsJson(campaign::StandardSet())["name"], "standard");
}

TEST(CampaignDispersions, BadFilesGiveOneErrorNamingFileAndKey) {
  struct Case {
    const char *text, *error;
  };
  const Case cases[] = {
      {R"([1, 2])", "f.json: expected a JSON object"},
      {R"({"density_scale": {"normal": {"mean": 1, "sigma": 0.01, "clip_sigma": 3}}})",
       "key 'name': missing"},
      {R"({"name": 3})", "key 'name': must be a non-empty string"},
      {R"({"name": "x", "denisty_scale": {"normal": {"mean": 1, "sigma": 0.1}}})",
       "key 'denisty_scale': unknown key"},
      {R"({"name": "x", "lift_scale": {"gauss": {"mean": 1, "sigma": 0.1}}})",
       "key 'lift_scale': the distribution has an unknown field \"gauss\""},
      {R"({"name": "x", "lift_scale": {"normal": {"mean": 1}}})",
       "key 'lift_scale': \"normal\" needs \"sigma\""},
      {R"({"name": "x", "lift_scale": {"normal": {"mean": "1", "sigma": 0.1}}})",
       "\"mean\" must be a number"},
      {R"({"name": "x", "roll_deg": {"normal": {"mean": 0, "sigma": -1}}})",
       "key 'roll_deg': sigma must not be negative"},
      {R"({"name": "x", "roll_deg": {"uniform": {"low": 10, "high": 0}}})", "high must not be below low"},
      {R"({"name": "x", "roll_deg": {"normal": {"mean": 0, "sigma": 1}, "uniform": {"low": 0, "high": 1}}})",
       "expected one distribution"},
      {R"({"name": "x", "drag_scale": {"normal": {"mean": 1, "sigma": 0.1}, "clip_sigma": 3}})",
       "clip_sigma goes inside the \"normal\" object"},
      {R"({"name": "x", "drag_scale": {"normal": {"mean": 1, "sigma": 0.1, "clip_sigma": 0.5}}})",
       "clip_sigma must be at least 1"},
      {R"({"name": "x", "drag_scale": {"normal": {"mean": 1, "sigma": 0.1}}})",
       "key 'drag_scale': valid values are > 0, and a normal without clip_sigma reaches any value"},
      {R"({"name": "x", "drag_scale": {"normal": {"mean": 1, "sigma": 0.4, "clip_sigma": 3}}})",
       "key 'drag_scale': draws reach -0.2"},
      {R"({"name": "x", "engine_thrust_scale": {"uniform": {"low": 0, "high": 1}}})",
       "key 'engine_thrust_scale': draws reach 0, outside the valid range > 0"},
      {R"({"name": "x", "wind_speed_mps": {"uniform": {"low": -1, "high": 10}}})",
       "outside the valid range >= 0 m/s"},
      {R"({"name": "x", "ballast_kg": {"uniform": {"low": 0, "high": 7000}}})",
       "key 'ballast_kg': draws reach 7000, outside the valid range 0 to 6000 kg"},
      {R"({"name": "x", "roll_deg": {"uniform": {"low": 0, "high": 1e999}}})", "must be finite"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    json j;
    try {
      j = json::parse(c.text);
    } catch (const std::exception &) {
      // nlohmann reads 1e999 as infinity only with a number overflow; a parse
      // failure counts as the file's error too.
      continue;
    }
    try {
      campaign::ParseDispersions(j, "f.json");
      ADD_FAILURE() << "accepted";
    } catch (const CampaignError &e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("f.json: ", 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
  // The checks that need the scenario's entry.
  const DispersionSet steep = campaign::ParseDispersions(
      json::parse(R"({"name": "x", "entry_flight_path_deg": {"uniform": {"low": -1, "high": 16.5}}})"),
      "f.json");
  EXPECT_THROW(campaign::CheckAgainstEntry(steep, "f.json", -16, 5826), CampaignError);
  EXPECT_NO_THROW(campaign::CheckAgainstEntry(steep, "f.json", -17, 5826));
  const DispersionSet open = campaign::ParseDispersions(
      json::parse(R"({"name": "x", "entry_speed_mps": {"normal": {"mean": 0, "sigma": 10}}})"), "f.json");
  EXPECT_THROW(campaign::CheckAgainstEntry(open, "f.json", -16, 5826), CampaignError);
  // The speed's lowest draw against the entry speed of 5826 m/s, whatever
  // the distribution: it must leave the capsule some speed.
  const struct {
    const char *speed;
    bool refused;
  } speeds[] = {
      {R"({"uniform": {"low": -5826, "high": 0}})", true},
      {R"({"uniform": {"low": -6000, "high": -5900}})", true},
      {R"({"uniform": {"low": -5825, "high": 100}})", false},
      {R"({"normal": {"mean": 0, "sigma": 2000, "clip_sigma": 3}})", true},
      {R"({"normal": {"mean": 0, "sigma": 1900, "clip_sigma": 3}})", false},
  };
  for (const auto &c : speeds) {
    SCOPED_TRACE(c.speed);
    const DispersionSet set = campaign::ParseDispersions(
        json::parse(std::string(R"({"name": "x", "entry_speed_mps": )") + c.speed + "}"), "f.json");
    if (c.refused) {
      try {
        campaign::CheckAgainstEntry(set, "f.json", -16, 5826);
        ADD_FAILURE() << "accepted";
      } catch (const CampaignError &e) {
        EXPECT_NE(std::string(e.what()).find("f.json: key 'entry_speed_mps': "), std::string::npos) << e.what();
      }
    } else {
      EXPECT_NO_THROW(campaign::CheckAgainstEntry(set, "f.json", -16, 5826));
    }
  }
}

TEST(CampaignStatistics, PercentilesInterpolateBetweenOrderStatistics) {
  struct Case {
    std::vector<double> v;
    double p, expected;
  };
  const Case cases[] = {
      {{3, 1, 4, 2}, 50, 2.5},
      {{3, 1, 4, 2}, 90, 3.7},
      {{3, 1, 4, 2}, 0, 1},
      {{3, 1, 4, 2}, 100, 4},
      {{7}, 1, 7},
      {{7}, 99, 7},
      {{0, 10}, 25, 2.5},
      {{5, 5, 5, 9}, 99, 8.88},
  };
  for (const Case &c : cases) EXPECT_NEAR(campaign::Percentile(c.v, c.p), c.expected, 1e-12) << c.p;
  EXPECT_TRUE(std::isnan(campaign::Percentile({}, 50)));
  // A known normal sample: its quantile points Phi^-1((k - 0.5) / n).
  std::vector<double> q;
  const int n = 20001;
  for (int k = 1; k <= n; ++k) {
    // Inverse of the normal CDF by bisection on erfc.
    const double target = (k - 0.5) / n;
    double a = -10, b = 10;
    for (int it = 0; it < 60; ++it) {
      const double m = (a + b) / 2;
      (0.5 * std::erfc(-m / std::sqrt(2.0)) < target ? a : b) = m;
    }
    q.push_back(3 + 2 * a);  // mean 3, sigma 2
  }
  EXPECT_NEAR(campaign::Percentile(q, 50), 3.0, 1e-9);
  // The interpolated percentile of n points sits about half a plotting
  // position (0.5 / n) inside the true quantile.
  EXPECT_NEAR(campaign::Percentile(q, 90), 3 + 2 * 1.2815516, 1e-3);
  EXPECT_NEAR(campaign::Percentile(q, 99), 3 + 2 * 2.3263479, 5e-3);
  EXPECT_NEAR(campaign::Percentile(q, 1), 3 - 2 * 2.3263479, 5e-3);
}

TEST(CampaignStatistics, EllipseOfKnownPointSets) {
  struct Case {
    double a, b, azimuth_deg, ce, cn;
  };
  // Points evenly spread around an ellipse: their covariance is diag(a^2/2,
  // b^2/2) in the ellipse's own axes (times n / (n - 1) for the sample form).
  const Case cases[] = {{1000, 300, 30, 50, -20},
                        {800, 800 * 0.999, 0.5, 0, 0},
                        {500, 100, 135, -400, 900},
                        {2000, 10, 90, 0, 0}};
  const int n = 360;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.azimuth_deg);
    std::vector<campaign::Point2> pts;
    const double az = c.azimuth_deg * kPi / 180;
    for (int i = 0; i < n; ++i) {
      const double t = 2 * kPi * i / n, u = c.a * std::cos(t), v = c.b * std::sin(t);
      pts.push_back({c.ce + u * std::sin(az) + v * std::cos(az), c.cn + u * std::cos(az) - v * std::sin(az)});
    }
    const campaign::Ellipse e = campaign::Ellipse99(pts);
    ASSERT_TRUE(e.valid);
    const double k = campaign::kChi2Scale99 * std::sqrt(n / (n - 1.0) / 2);
    EXPECT_NEAR(e.center_east, c.ce, 1e-6);
    EXPECT_NEAR(e.center_north, c.cn, 1e-6);
    EXPECT_NEAR(e.semi_major, k * c.a, 1e-6 * c.a);
    EXPECT_NEAR(e.semi_minor, k * c.b, 1e-6 * c.a);
    if (c.a - c.b > 1) {
      EXPECT_NEAR(e.azimuth_deg, c.azimuth_deg, 1e-6);
    }
  }
  // A sampled normal cloud: 99 % of it inside the ellipse, within sampling.
  std::mt19937_64 gen(5);
  std::normal_distribution<double> nd;
  std::vector<campaign::Point2> cloud;
  for (int i = 0; i < 20000; ++i) {
    const double x = 300 * nd(gen), y = 100 * nd(gen);
    cloud.push_back({x * 0.6 - y * 0.8 + 10, x * 0.8 + y * 0.6 - 5});
  }
  const campaign::Ellipse e = campaign::Ellipse99(cloud);
  EXPECT_NEAR(e.semi_major, 300 * campaign::kChi2Scale99, 15);
  EXPECT_NEAR(e.semi_minor, 100 * campaign::kChi2Scale99, 5);
  EXPECT_NEAR(e.azimuth_deg, std::atan2(0.6, 0.8) * 180 / kPi, 1);
  int inside = 0;
  const double az = e.azimuth_deg * kPi / 180;
  for (const auto &p : cloud) {
    const double de = p.east - e.center_east, dn = p.north - e.center_north;
    const double u = de * std::sin(az) + dn * std::cos(az), v = de * std::cos(az) - dn * std::sin(az);
    inside += (u * u) / (e.semi_major * e.semi_major) + (v * v) / (e.semi_minor * e.semi_minor) <= 1;
  }
  EXPECT_NEAR(inside / 20000.0, 0.99, 0.003);
  EXPECT_FALSE(campaign::Ellipse99({{1, 2}}).valid);
}

// What an ellipse holds, said rather than assumed: a north-south line of
// touchdowns with one far to the west is no normal cloud, and the mean-and-
// covariance ellipse holds well under 99 % of it; the target-centred
// containment ellipse holds 99 % of any cloud, with no more room than that.
TEST(CampaignStatistics, ContainmentHoldsNinetyNinePercentOfAnyCloud) {
  // Most of the line within 20 m of the target, a tenth of it out to 180 m.
  std::vector<campaign::Point2> line;
  for (int i = 0; i < 900; ++i) line.push_back({0, -20 + 40.0 * i / 899});
  for (int i = 0; i < 99; ++i) line.push_back({0, -180 + 360.0 * i / 98});
  line.push_back({-2370, 0});
  const campaign::Ellipse moments = campaign::Ellipse99(line);
  const double moments_inside = campaign::FractionInside(moments, line);
  EXPECT_LT(moments_inside, 0.98);
  const campaign::Ellipse held = campaign::ContainmentEllipse99(line);
  ASSERT_TRUE(held.valid);
  EXPECT_EQ(held.center_east, 0);
  EXPECT_EQ(held.center_north, 0);
  EXPECT_GE(campaign::FractionInside(held, line), 0.99);
  // Along the line, and no longer than the line's reach needs; the outlier
  // does not widen it.
  EXPECT_NEAR(std::fmod(held.azimuth_deg + 90, 180), 90, 1e-3);
  EXPECT_LE(held.semi_major, 181);
  EXPECT_LT(held.semi_minor, 1);

  // A normal cloud about an offset aim point: the moments ellipse holds
  // 99 % within sampling error (3 sigma of a binomial count), and the
  // containment ellipse at least 99 % and at most one point more.
  std::mt19937_64 gen(11);
  std::normal_distribution<double> nd;
  std::vector<campaign::Point2> cloud;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    const double x = 300 * nd(gen), y = 80 * nd(gen);
    cloud.push_back({x * 0.6 - y * 0.8 + 40, x * 0.8 + y * 0.6 - 25});
  }
  const double sampling = 3 * std::sqrt(0.99 * 0.01 / n);
  EXPECT_NEAR(campaign::FractionInside(campaign::Ellipse99(cloud), cloud), 0.99, sampling);
  const double held_inside = campaign::FractionInside(campaign::ContainmentEllipse99(cloud), cloud);
  EXPECT_GE(held_inside, 0.99);
  EXPECT_LE(held_inside, 0.99 + 1.0 / n);
  EXPECT_TRUE(std::isnan(campaign::FractionInside(campaign::Ellipse99({{1, 2}}), cloud)));
}

TEST(CampaignStatistics, EastNorthKeepsDistanceAndBearing) {
  const double r = 3389920;
  const campaign::Point2 east = campaign::EastNorthOf(0, 1, 0, 0, r);
  EXPECT_NEAR(east.east, r * kPi / 180, 1e-6);
  EXPECT_NEAR(east.north, 0, 1e-6);
  const campaign::Point2 north = campaign::EastNorthOf(10.5, 20, 10, 20, r);
  EXPECT_NEAR(north.north, r * 0.5 * kPi / 180, 1e-6);
  EXPECT_NEAR(north.east, 0, 1e-6);
}

// The starting state a run's draws give, seen in the host before the first step.
class DispersedStart : public ::testing::Test {
 protected:
  campaign::CampaignSpec Spec(const std::string &set_json) {
    campaign::CampaignSpec s;
    s.scenario = testing_support::DataDir() + "/Scenarios/default_entry.scn";
    s.runs = 1;
    s.dispersions = campaign::ParseDispersions(json::parse(set_json), "test");
    return s;
  }
  // Ground-relative speed, flight-path angle and heading (deg) of the capsule.
  static void Entry(flight::Flight &f, double &speed, double &fpa, double &heading) {
    sim::World &w = f.world();
    const sim::Vessel &v = f.record_to_set_up();
    const VECTOR3 g = mul(w.HorizonFrame(v.pos_G), v.vel_G - w.AtmosphereVelocity(v.pos_G));
    speed = length(g);
    fpa = std::asin(g.y / speed) * 180 / kPi;
    heading = std::atan2(g.x, g.z) * 180 / kPi;
  }
};

TEST_F(DispersedStart, EntryOffsetsAndMovesShowInTheStartingState) {
  const campaign::CampaignSpec none = Spec(R"({"name": "none"})");
  campaign::DispersedRun base(none, 0);
  double s0, f0, h0;
  Entry(base.flight(), s0, f0, h0);
  double lat0, lon0, alt0;
  base.flight().world().GlobalToEquatorial(base.flight().record_to_set_up().pos_G, lat0, lon0, alt0);

  const campaign::CampaignSpec offsets = Spec(R"({"name": "o",
      "entry_flight_path_deg": {"uniform": {"low": -0.5, "high": -0.5}},
      "entry_speed_mps": {"uniform": {"low": 20, "high": 20}},
      "entry_heading_deg": {"uniform": {"low": 1, "high": 1}},
      "entry_downrange_km": {"uniform": {"low": -30, "high": -30}},
      "entry_crossrange_km": {"uniform": {"low": 10, "high": 10}}})");
  campaign::DispersedRun run(offsets, 0);
  double s1, f1, h1;
  Entry(run.flight(), s1, f1, h1);
  EXPECT_NEAR(f1 - f0, -0.5, 1e-9);
  EXPECT_NEAR(s1 - s0, 20, 1e-6);
  EXPECT_NEAR(h1 - h0, 1, 1e-9);  // the default entry runs along the equator: the track keeps its heading
  double lat1, lon1, alt1;
  run.flight().world().GlobalToEquatorial(run.flight().record_to_set_up().pos_G, lat1, lon1, alt1);
  const double r = sim::PlanetConstants::kRadius;
  // Heading east on the equator: 30 km back is west, 10 km to the right is south.
  EXPECT_NEAR((lon1 - lon0) * r, -30000, 1);
  EXPECT_NEAR((lat1 - lat0) * r, -10000, 1);
  EXPECT_NEAR(alt1, alt0, 1e-3);
}

TEST_F(DispersedStart, RollTurnsTheCapsuleAboutItsOwnAxis) {
  campaign::DispersedRun base(Spec(R"({"name": "none"})"), 0);
  campaign::DispersedRun rolled(Spec(R"({"name": "r", "roll_deg": {"uniform": {"low": 90, "high": 90}}})"),
                                0);
  auto axis = [](const sim::Vessel &v, int i) {
    const double c[3][3] = {{v.rot_VG.m11, v.rot_VG.m21, v.rot_VG.m31},
                            {v.rot_VG.m12, v.rot_VG.m22, v.rot_VG.m32},
                            {v.rot_VG.m13, v.rot_VG.m23, v.rot_VG.m33}};
    return VECTOR3{c[i][0], c[i][1], c[i][2]};
  };
  const sim::Vessel &a = base.flight().record_to_set_up(), &b = rolled.flight().record_to_set_up();
  testing_support::ExpectNear(axis(b, 2), axis(a, 2), 1e-12, "+z stays");
  // A quarter turn to the right: +y goes where +x was.
  testing_support::ExpectNear(axis(b, 1), axis(a, 0), 1e-12, "+y onto +x");
  testing_support::ExpectNear(axis(b, 0), -axis(a, 1), 1e-12, "+x onto -y");
  EXPECT_LT(length(b.vel_G - a.vel_G), 1e-9);
}

TEST_F(DispersedStart, BallastEnteredThroughTheBoxShowsInTheMass) {
  campaign::DispersedRun base(Spec(R"({"name": "none"})"), 0);
  base.flight().RunDueActions();
  base.flight().StepOnce();
  const double m0 = base.flight().record_to_set_up().empty_mass;
  // Whole kilograms and tenths both reach the mass as drawn.
  for (const double kg : {1000.0, 1000.3}) {
    SCOPED_TRACE(kg);
    const std::string k = std::to_string(kg);
    campaign::DispersedRun heavy(
        Spec(R"({"name": "b", "ballast_kg": {"uniform": {"low": )" + k + R"(, "high": )" + k + "}}}"), 0);
    heavy.flight().RunDueActions();
    heavy.flight().StepOnce();
    EXPECT_NEAR(heavy.flight().record_to_set_up().empty_mass - m0, kg, 0.01);  // kept as a float
  }
}

}  // namespace

namespace {

TEST_F(DispersedStart, HostFactorsReachTheWorldAndItsQueries) {
  campaign::DispersedRun base(Spec(R"({"name": "none"})"), 0);
  campaign::DispersedRun run(Spec(R"({"name": "host",
      "density_scale": {"uniform": {"low": 1.1, "high": 1.1}},
      "lift_scale": {"uniform": {"low": 0.9, "high": 0.9}},
      "drag_scale": {"uniform": {"low": 1.2, "high": 1.2}},
      "wind_speed_mps": {"uniform": {"low": 20, "high": 20}},
      "wind_from_deg": {"uniform": {"low": 270, "high": 270}},
      "engine_thrust_scale": {"uniform": {"low": 1.05, "high": 1.05}}})"),
                             0);
  sim::World &w = run.flight().world();
  const sim::Environment &e = w.environment();
  EXPECT_EQ(e.density_scale, 1.1);
  EXPECT_EQ(e.lift_scale, 0.9);
  EXPECT_EQ(e.drag_scale, 1.2);
  EXPECT_EQ(e.engine_thrust_scale, 1.05);
  EXPECT_EQ(e.scaled_class, "ostrel1_capsule");  // the shed parts fly undispersed
  EXPECT_EQ(base.flight().world().environment().density_scale, 1.0);
  for (double km : {0.0, 10.0, 35.0, 70.0, 120.0}) {
    const double nominal = base.flight().world().AtmosphereAt(km * 1000).density;
    EXPECT_NEAR(w.AtmosphereAt(km * 1000).density, 1.1 * nominal, 1e-12 * nominal) << km;
  }
  // A wind from 270 deg blows towards the east: at the same ground velocity
  // the capsule's airspeed gains 20 m/s towards the west.
  const sim::Vessel &a = base.flight().record_to_set_up(), &b = run.flight().record_to_set_up();
  ASSERT_LT(length(a.vel_G - b.vel_G), 1e-9);
  const VECTOR3 air_a = mul(w.HorizonFrame(a.pos_G), a.vel_G - base.flight().world().AirVelocity(a.pos_G));
  const VECTOR3 air_b = mul(w.HorizonFrame(b.pos_G), b.vel_G - w.AirVelocity(b.pos_G));
  testing_support::ExpectNear(air_b - air_a, VECTOR3{-20, 0, 0}, 1e-9, "airspeed change (east, up, north)");
}

}  // namespace

namespace {

// The factors a run draws act on the drag the host computes for the
// capsule in that run's world. Both capsules are moved down to 40 km, the
// same state in each world, where the drag is large enough to compare
// (the lift's own factor needs the entry airfoils, which come later in the
// flight; the physics tests cover it).
TEST_F(DispersedStart, DrawnFactorsScaleTheHostsDragForce) {
  auto drag_at_40km = [](campaign::DispersedRun &run) {
    sim::World &w = run.flight().world();
    sim::Vessel &v = run.flight().record_to_set_up();
    const VECTOR3 centre = w.planet().pos;
    v.pos_G = centre + unit(v.pos_G - centre) * (w.planet().radius + 40000);
    const sim::ForceBreakdown f = sim::ComputeForces(w, v);
    const VECTOR3 global = mul(v.rot_VG, f.body_drag + f.drag_elements + f.airfoils);
    return -dotp(global, unit(v.vel_G - w.AirVelocity(v.pos_G)));
  };
  campaign::DispersedRun base(Spec(R"({"name": "none"})"), 0);
  const double drag0 = drag_at_40km(base);
  ASSERT_GT(drag0, 1000.0);
  struct Row {
    const char *set;
    double drag_ratio;
  };
  const Row rows[] = {
      {R"({"name": "d", "drag_scale": {"uniform": {"low": 1.2, "high": 1.2}}})", 1.2},
      {R"({"name": "r", "density_scale": {"uniform": {"low": 1.1, "high": 1.1}}})", 1.1},
      {R"({"name": "l", "lift_scale": {"uniform": {"low": 0.8, "high": 0.8}}})", 1.0},
      {R"({"name": "e", "engine_thrust_scale": {"uniform": {"low": 1.05, "high": 1.05}}})", 1.0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.set);
    campaign::DispersedRun run(Spec(r.set), 0);
    ASSERT_LT(length(run.flight().record_to_set_up().vel_G - base.flight().record_to_set_up().vel_G), 1e-12);
    EXPECT_NEAR(drag_at_40km(run), r.drag_ratio * drag0, 1e-9 * drag0);
  }
}

}  // namespace
