// The world keys of a dispersion set (density waves, winds aloft,
// turbulence, navigation errors) as a run's world gets them, the realistic
// set as the campaign record keeps it, and the settings `--set` fixes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"
#include "tools/campaign/campaign.h"
#include "tools/campaign/dispersions.h"

namespace {

using campaign::CampaignError;
using campaign::DispersionSet;
using nlohmann::json;

campaign::CampaignSpec Spec(const DispersionSet &set) {
  campaign::CampaignSpec s;
  s.scenario = testing_support::DataDir() + "/Scenarios/default_entry.scn";
  s.runs = 2;
  s.dispersions = set;
  return s;
}

// Every world key a run draws is the value its world flies with; the run's
// own seed draws the profiles and errors.
TEST(CampaignWorldKeys, ARunsWorldFliesItsDrawnValues) {
  const campaign::CampaignSpec spec = Spec(campaign::RealisticSet());
  campaign::DispersedRun run0(spec, 0), run1(spec, 1);
  const sim::Environment &e = run0.flight().world().environment();
  const campaign::Draw &d = run0.draw();
  struct Field {
    int key;
    double value;
  };
  const Field fields[] = {
      {campaign::kDensityWaveSigma, e.density_wave_sigma},
      {campaign::kDensityWaveScale, e.density_wave_scale_km},
      {campaign::kWindAloft, e.wind_aloft_mps},
      {campaign::kWindAloftFrom, e.wind_aloft_from_deg},
      {campaign::kWindAloftHeight, e.wind_aloft_km},
      {campaign::kWindTurbulence, e.wind_turbulence_mps},
      {campaign::kNavPositionSigma, e.nav_position_sigma_m},
      {campaign::kNavVelocitySigma, e.nav_velocity_sigma_mps},
      {campaign::kNavAccelBias, e.nav_accel_bias_ug},
      {campaign::kRadarAltitude, e.radar_altitude_m},
      {campaign::kRadarAltitudeSigma, e.radar_altitude_sigma},
      {campaign::kNavFixAltitude, e.nav_fix_altitude_m},
      {campaign::kNavFixSigma, e.nav_fix_sigma_m},
      {campaign::kVelocimeterAltitude, e.velocimeter_altitude_m},
      {campaign::kVelocimeterSigma, e.velocimeter_sigma_mps},
  };
  for (const Field &f : fields) {
    SCOPED_TRACE(campaign::ParamName(f.key));
    ASSERT_TRUE(d.dispersed[f.key]);
    EXPECT_EQ(f.value, d.value[f.key]);
  }
  EXPECT_TRUE(e.wind_aloft);
  EXPECT_TRUE(e.navigation);
  EXPECT_EQ(e.seed, d.world_seed);
  EXPECT_NE(run1.flight().world().environment().seed, e.seed);
  // The capsule navigates with error; the parts it sheds would not.
  EXPECT_EQ(e.scaled_class, "ostrel1_capsule");
  EXPECT_NE(run0.flight().world().Navigation(run0.flight().record_to_set_up()), nullptr);
  // A set without them leaves the world nominal and the queries on the truth.
  campaign::DispersedRun plain(Spec(campaign::StandardSet()), 0);
  const sim::Environment &p = plain.flight().world().environment();
  EXPECT_FALSE(p.navigation);
  EXPECT_FALSE(p.wind_aloft);
  EXPECT_EQ(p.density_wave_sigma, 0.0);
  EXPECT_EQ(p.wind_turbulence_mps, 0.0);
}

// Which keys put which model in force: any navigation key the navigation
// (its altimeter at the world's defaults), either wind-aloft key the wind
// aloft; its height alone only moves where one would be reached.
TEST(CampaignWorldKeys, OneKeyPutsItsModelInForce) {
  struct Row {
    const char *setting;
    bool navigation, wind_aloft;
  };
  const Row rows[] = {
      {"radar_altitude_sigma=0.01", true, false}, {"nav_fix_altitude_m=4500", true, false},
      {"velocimeter_sigma_mps=0.1", true, false},  {"wind_aloft_from_deg=90", false, true},
      {"wind_aloft_km=12", false, false},          {"density_wave_sigma=0.05", false, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.setting);
    DispersionSet set;
    set.name = "one";
    campaign::ApplySettings(set, {r.setting});
    campaign::DispersedRun run(Spec(set), 0);
    const sim::Environment &e = run.flight().world().environment();
    EXPECT_EQ(e.navigation, r.navigation);
    EXPECT_EQ(e.wind_aloft, r.wind_aloft);
    if (r.navigation) {
      EXPECT_EQ(e.radar_altitude_m, 10000.0);
    }
  }
}

// The campaign record holds the set whole, and --rerun reads it back: the
// realistic set comes back the same, its standard part the standard set's.
TEST(CampaignWorldKeys, TheRealisticSetRoundTripsAndHoldsTheStandardSet) {
  const DispersionSet realistic = campaign::NamedOrFileSet("realistic");
  EXPECT_EQ(realistic.name, "realistic");
  const DispersionSet back = campaign::ParseDispersions(json::parse(campaign::DispersionsJson(realistic).dump()), "x");
  EXPECT_EQ(campaign::DispersionsJson(back), campaign::DispersionsJson(realistic));
  const DispersionSet standard = campaign::StandardSet();
  for (int p = 0; p < campaign::kParamCount; ++p) {
    SCOPED_TRACE(campaign::ParamName(p));
    EXPECT_TRUE(realistic.Disperses(p));
    if (standard.Disperses(p)) {
      EXPECT_EQ(json(campaign::DispersionsJson(realistic)[campaign::ParamName(p)]),
                json(campaign::DispersionsJson(standard)[campaign::ParamName(p)]));
    }
  }
  for (uint64_t run = 0; run < 50; ++run) {
    const campaign::Draw a = campaign::DrawRun(realistic, 1, run), b = campaign::DrawRun(back, 1, run);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.world_seed, b.world_seed);
  }
}

TEST(CampaignWorldKeys, SettingsFixAKeyOrAreRefusedWithOneLine) {
  DispersionSet set = campaign::RealisticSet();
  campaign::ApplySettings(set, {"nav_position_sigma_m=0", "wind_aloft_mps=35.5"});
  for (uint64_t run = 0; run < 20; ++run) {
    const campaign::Draw d = campaign::DrawRun(set, 9, run);
    EXPECT_EQ(d.value[campaign::kNavPositionSigma], 0.0);
    EXPECT_EQ(d.value[campaign::kWindAloft], 35.5);
  }
  struct Case {
    std::vector<std::string> settings;
    const char *error;
  };
  const Case cases[] = {
      {{"nav_positon_sigma_m=3"}, "key 'nav_positon_sigma_m': unknown key"},
      {{"density_wave_sigma"}, "expected KEY=VALUE"},
      {{"=3"}, "expected KEY=VALUE"},
      {{"wind_turbulence_mps="}, "'' is not a finite number"},
      {{"radar_altitude_sigma=nan"}, "'nan' is not a finite number"},
      {{"nav_accel_bias_ug=30ug"}, "'30ug' is not a finite number"},
      {{"density_wave_sigma=1.5"}, "key 'density_wave_sigma': value 1.5 is outside the valid range 0 to 1"},
      {{"density_wave_scale_km=0"}, "outside the valid range > 0 km"},
      {{"wind_aloft_mps=-5"}, "outside the valid range >= 0 m/s"},
      {{"nav_fix_sigma_m=1e7"}, "beyond the limit of 1000000 m"},
      {{"nav_fix_sigma_m=20", "nav_fix_sigma_m=30"}, "key 'nav_fix_sigma_m': given twice"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings.back());
    DispersionSet s = campaign::StandardSet();
    try {
      campaign::ApplySettings(s, c.settings);
      ADD_FAILURE() << "accepted";
    } catch (const CampaignError &e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.error), std::string::npos) << what;
      EXPECT_EQ(what.rfind("--set '" + c.settings.back() + "'", 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos);
    }
  }
}

}  // namespace
