// Aerodynamics and entry effects: the coefficient functions, the bare
// capsule's airfoils and their altitude scaling, the entry glow, charring
// and the touchdown dust, checked through what the host holds.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "sim/units.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/fixture.h"

using testing_support::CapsuleTest;
using testing_support::EntryCapsuleTest;

namespace {

// Every allocation of this test program is counted, so a test can show that
// the coefficient functions the host calls inside its step allocate nothing.
using testing_support::g_allocations;
int *volatile g_escape = nullptr;  // keeps the counter's self-check from being optimised away

constexpr double kDeg = sim::kRadPerDeg;
const char kCharredImage[] = "ostrel1/OstrelCharred.dds";

struct Coeffs {
  double cl, cm, cd;
};
Coeffs Call(AirfoilCoeffFunc f, double angle) {
  Coeffs c{-99, -99, -99};
  f(angle, 5.0, 1e6, &c.cl, &c.cm, &c.cd);
  return c;
}

// The bare capsule after trunk jettison, as post-creation sets it up.
class BareCapsuleTest : public EntryCapsuleTest {
 protected:
  // Flies north over 0 N 0 E at an airspeed (the air turns with the planet).
  void FlyAt(double altitude, double airspeed) { Place(0, 0, altitude, {0, 0, airspeed}); }
  const sim::Texture *Texture1(MESHHANDLE mesh) {
    return static_cast<const sim::Texture *>(oapiGetTextureHandle(mesh, 1));
  }
};

}  // namespace

// ---------------------------------------------------------------- coefficient functions

TEST(CoefficientFunctions, TablePoints) {
  struct Row {
    double deg;
    double lift;         // VerticalLiftCoeff / HorizontalLiftCoeff
    double entry_table;  // what EntryLiftCoeff feeds into the induced drag
  };
  const Row rows[] = {
      {0, 0, 0},           {90, 0, 0},       {-90, 0, 0},      {180, 0, 0},         {-180, 0, 0},
      {30, 2.4, -0.4 / 3}, {-45, -3.6, 0.2}, {135, 3.6, -0.2}, {10, 0.8, -0.4 / 9},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.deg) + " deg");
    const double a = r.deg * kDeg;
    for (AirfoilCoeffFunc f : {&ostrel1_capsule::VerticalLiftCoeff, &ostrel1_capsule::HorizontalLiftCoeff}) {
      const Coeffs c = Call(f, a);
      EXPECT_NEAR(c.cl, r.lift, 1e-12);
      EXPECT_EQ(c.cm, 0.0);
      EXPECT_EQ(c.cd, 0.00001);
    }
    const Coeffs e = Call(&ostrel1_capsule::EntryLiftCoeff, a);
    EXPECT_EQ(e.cl, 0.0);
    EXPECT_EQ(e.cm, 0.0);
    EXPECT_NEAR(e.cd, oapiGetInducedDrag(r.entry_table, 0.16, 0.2) + 2.5, 1e-12);
  }
  // The drag polar must really depend on the table: -45 deg costs more than 0.
  EXPECT_GT(Call(&ostrel1_capsule::EntryLiftCoeff, -45 * kDeg).cd,
            Call(&ostrel1_capsule::EntryLiftCoeff, 0).cd + 0.01);
}

// The host promises -pi..pi, but a NaN or infinite angle (a vessel at rest
// in the air gives atan2(0, 0) = 0 today; a broken airspeed would not) must
// not read outside the table: NaN counts as 0, anything beyond the ends as
// the end itself.
TEST(CoefficientFunctions, NonFiniteAndOutOfRangeAngles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double pi = 180 * kDeg;
  struct Row {
    double angle, same_as;
  };
  const Row rows[] = {{nan, 0}, {inf, pi}, {-inf, -pi}, {4.0, pi}, {-7.5, -pi}, {1e300, pi}};
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.angle));
    for (AirfoilCoeffFunc f : {&ostrel1_capsule::VerticalLiftCoeff, &ostrel1_capsule::HorizontalLiftCoeff,
                               &ostrel1_capsule::EntryLiftCoeff}) {
      const Coeffs got = Call(f, r.angle), want = Call(f, r.same_as);
      ASSERT_TRUE(std::isfinite(got.cl) && std::isfinite(got.cd));
      EXPECT_NEAR(got.cl, want.cl, 1e-12);
      EXPECT_NEAR(got.cd, want.cd, 1e-12);
    }
  }
}

TEST(CoefficientFunctions, AllocateNothing) {
  // The counter itself must see an allocation, or the check below proves nothing.
  long before = g_allocations;
  g_escape = new int(1);
  delete g_escape;
  ASSERT_EQ(g_allocations - before, 1);

  before = g_allocations;
  double sum = 0;
  for (int i = -2000; i <= 2000; ++i) {
    const double a = i * 0.0016;
    for (AirfoilCoeffFunc f : {&ostrel1_capsule::VerticalLiftCoeff, &ostrel1_capsule::HorizontalLiftCoeff,
                               &ostrel1_capsule::EntryLiftCoeff}) {
      const Coeffs c = Call(f, a);
      sum += c.cl + c.cd;
    }
  }
  EXPECT_EQ(g_allocations - before, 0);
  EXPECT_TRUE(std::isfinite(sum));
}

// ---------------------------------------------------------------- drag and airfoils

TEST_F(CapsuleTest, DragElementsAndStreamsReadTheirLevelsFromTheInstance) {
  ASSERT_EQ(rec->drag_elements.size(), 3u);
  const struct {
    const double *level;
    double factor;
    VECTOR3 ref;
  } want[3] = {{&cap->drag_scale, 1, {0, -0.044, 0.25}},
               {&cap->drag_scale, 19, {0, 0, 0}},
               {&cap->aux_drag_level, 3, {0, -1, 20}}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("drag element " + std::to_string(i + 1));
    EXPECT_EQ(rec->drag_elements[i].level, want[i].level);
    EXPECT_EQ(rec->drag_elements[i].factor, want[i].factor);
    EXPECT_EQ(rec->drag_elements[i].ref.y, want[i].ref.y);
    EXPECT_EQ(rec->drag_elements[i].ref.z, want[i].ref.z);
  }
  // The dust and glow streams follow instance fields, and nothing else makes
  // a reentry stream before the trunk goes.
  int dust = 0, glow = 0;
  for (const auto &s : rec->streams) {
    EXPECT_NE(s->kind, sim::Stream::kReentry);
    if (s->level == &cap->touchdown_stream_level) ++dust;
    if (s->level == &cap->glow_target) ++glow;
  }
  EXPECT_EQ(dust, 1);
  EXPECT_EQ(glow, 1);
  EXPECT_TRUE(rec->airfoils.empty());
}

TEST_F(BareCapsuleTest, AirfoilAreaFollowsAltitude) {
  ASSERT_EQ(rec->airfoils.size(), 2u);
  EXPECT_EQ(rec->airfoils[0].get(), cap->airfoil_vertical);
  EXPECT_EQ(rec->airfoils[1].get(), cap->airfoil_horizontal);
  int reentry = 0;
  for (const auto &s : rec->streams) reentry += s->kind == sim::Stream::kReentry;
  EXPECT_EQ(reentry, 2);

  struct Row {
    double altitude, drag_scale;
  };
  const Row rows[] = {{20000, 0.65}, {50000, 0.65}, {125000, 0.825}, {200000, 1.0}, {300000, 1.0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.altitude) + " m");
    cap->UpdateEntryAerodynamics(r.altitude, 0.0);
    EXPECT_NEAR(cap->drag_scale, r.drag_scale, 1e-12);
    EXPECT_NEAR(*rec->drag_elements[0].level, r.drag_scale, 1e-12);
    const sim::Airfoil &v = *rec->airfoils[0];
    const sim::Airfoil &h = *rec->airfoils[1];
    EXPECT_EQ(v.align, LIFT_VERTICAL);
    EXPECT_EQ(h.align, LIFT_HORIZONTAL);
    for (const sim::Airfoil *a : {&v, &h}) {
      EXPECT_NEAR(a->area, 3.0 / r.drag_scale, 1e-9);
      EXPECT_EQ(a->chord, 1.4);
      EXPECT_EQ(a->aspect, 1.0);
    }
    // The edit leaves each airfoil the lift law it was made with; the
    // lift-free entry function must not replace it.
    EXPECT_EQ(v.cf, &ostrel1_capsule::VerticalLiftCoeff);
    EXPECT_EQ(h.cf, &ostrel1_capsule::HorizontalLiftCoeff);
  }
  EXPECT_NEAR(rec->airfoils[0]->area, 3.0, 1e-12);
  cap->UpdateEntryAerodynamics(125000, 0.0);
  EXPECT_NEAR(rec->airfoils[0]->area, 3.636, 5e-4);
}

// The lift the guidance steers with, through the host's force model: the
// capsule lifts towards the side its nose leans to off the airflow, with
// q * S * 18 * (table at 10 deg) = q * S * 0.8.
TEST_F(BareCapsuleTest, NoseOffTheAirflowLiftsTowardsThatSide) {
  const double altitude = 40000, speed = 3000;
  struct Row {
    const char *what;
    double heading_deg, pitch_deg;
    double east, up;  // expected direction of the lift in the horizon frame
  };
  const Row rows[] = {
      {"nose up", 0, 10, 0, 1},
      {"nose down", 0, -10, 0, -1},
      {"nose right", 10, 0, 1, 0},
      {"nose left", -10, 0, -1, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Place(0, 0, altitude, {0, 0, speed},
          testing_support::HorizonAttitude(r.heading_deg * kDeg, r.pitch_deg * kDeg));
    cap->UpdateEntryAerodynamics(altitude, cap->GetAtmDensity());
    const double q = cap->GetDynPressure();
    ASSERT_GT(q, 0.0);
    const sim::ForceBreakdown f = sim::ComputeForces(*world, *rec);
    VECTOR3 hor;
    cap->HorizonRot(f.airfoils, hor);
    const double expected = q * (3.0 / cap->drag_scale) * 0.8;
    EXPECT_NEAR(hor.x, r.east * expected, 0.01 * expected);
    EXPECT_NEAR(hor.y, r.up * expected, 0.01 * expected);
  }
}

TEST_F(BareCapsuleTest, GlowTargetFromMachAndDensity) {
  const double altitude = 40000;
  const double a = sim::Atmosphere(altitude).speed_of_sound;
  ASSERT_GT(a, 100.0);
  struct Row {
    double mach, density, glow;
  };
  const Row rows[] = {{12, 5e-5, 0.1}, {9, 5e-5, 0},      {12, 2e-5, 0}, {14, 1.3e-4, 1},
                      {30, 1e-2, 1},   {11, 8e-5, 0.125}, {0, 1e-2, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE("Mach " + std::to_string(r.mach) + ", density " + std::to_string(r.density));
    FlyAt(altitude, r.mach * a);
    ASSERT_NEAR(cap->GetMachNumber(), r.mach, 1e-6);
    cap->UpdateEntryAerodynamics(altitude, r.density);
    EXPECT_NEAR(cap->glow_target, r.glow, 1e-9);
  }
}

// ---------------------------------------------------------------- charring

// Dynamic pressure is driven through the vessel's own flight state: placed
// at 30 km with the airspeed that gives each value.
TEST_F(BareCapsuleTest, CharringTriggerFromTheDynamicPressureHistory) {
  const double altitude = 30000;
  const double rho = sim::Atmosphere(altitude).density;
  ASSERT_GT(rho, 0.0);
  struct Row {
    const char *what;
    std::vector<double> q;  // Pa, one value per step
    int chars_at;           // step index, -1 never
  };
  const Row rows[] = {
      {"peak inside the band chars one step after it", {5000, 6500, 6800, 6700}, 3},
      {"above the hard limit chars at once", {6500, 7100}, 1},
      {"never above the band", {3000, 5999, 6000, 5500}, -1},
      {"a level value is no fall; 7000 is not above the limit", {6500, 6500, 7000, 7000}, -1},
      {"the peak is remembered through a dip out of the band", {6900, 5000, 6500}, 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    cap->heatshield_charred = 0;
    cap->peak_dyn_pressure = 0;
    int charred_at = -1;
    for (size_t k = 0; k < r.q.size(); ++k) {
      FlyAt(altitude, std::sqrt(2 * r.q[k] / rho));
      ASSERT_NEAR(cap->GetDynPressure(), r.q[k], 1e-6 * r.q[k]);
      cap->CheckHeatShieldCharring();
      if (cap->heatshield_charred == 1) {
        charred_at = static_cast<int>(k);
        break;
      }
    }
    EXPECT_EQ(charred_at, r.chars_at);
  }
}

TEST_F(BareCapsuleTest, CharringShowsInTheMeshTextures) {
  ASSERT_NE(cap->capsule_mesh, nullptr);
  ASSERT_NE(cap->hatch_mesh, nullptr);
  ASSERT_NE(Texture1(cap->capsule_mesh), nullptr);
  ASSERT_NE(Texture1(cap->hatch_mesh), nullptr);
  EXPECT_NE(Texture1(cap->capsule_mesh)->content, kCharredImage);
  EXPECT_NE(Texture1(cap->hatch_mesh)->content, kCharredImage);

  const double rho = sim::Atmosphere(30000).density;
  FlyAt(30000, std::sqrt(2 * 7500 / rho));
  cap->CheckHeatShieldCharring();
  ASSERT_EQ(cap->heatshield_charred, 1);
  EXPECT_EQ(Texture1(cap->capsule_mesh)->content, kCharredImage);
  EXPECT_EQ(Texture1(cap->hatch_mesh)->content, kCharredImage);
  // The slots the host draws are the same templates.
  EXPECT_EQ(static_cast<const sim::MeshTemplate *>(rec->meshes[0].mesh)->textures.at(0)->content,
            kCharredImage);
}

TEST(CharredScenario, LoadedCharredVesselShowsCharAndResumesItsGlow) {
  auto world = testing_support::MakeWorld(false);
  sim::Vessel *v = world->CreateVesselFromLines("Ostrel", "ostrel1_capsule",
                                                {"PYLD 0 0 0 1 1 0.0010 0 0.0 -1.0000 0.4000"});
  ASSERT_NE(v, nullptr);
  ostrel1_capsule *c = testing_support::Capsule(v);
  ASSERT_EQ(c->heatshield_charred, 1);
  const auto *tex = static_cast<const sim::Texture *>(oapiGetTextureHandle(c->capsule_mesh, 1));
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->content, kCharredImage);
  EXPECT_EQ(v->airfoils.size(), 2u);
  // The glow picks up from the saved level, heading for the target 0.
  world->RunPostSteps(1.0);
  EXPECT_NEAR(c->glow_level, 0.4 - 0.02, 1e-12);
}

// ---------------------------------------------------------------- glow

TEST_F(BareCapsuleTest, GlowLevelFollowsItsTargetAtTwoPercentPerSecond) {
  cap->heatshield_charred = 1;
  cap->glow_target = 1.0;
  cap->glow_level = 0.0;
  for (int i = 0; i < 20; ++i) world->RunPostSteps(0.5);
  EXPECT_NEAR(cap->glow_level, 0.2, 1e-9);
  for (int i = 0; i < 80; ++i) world->RunPostSteps(0.5);  // 50 s in all
  EXPECT_NEAR(cap->glow_level, 1.0, 1e-9);
  world->RunPostSteps(0.5);
  EXPECT_EQ(cap->glow_level, 1.0);  // held by the clamp

  // A target inside the range: once there, the level dithers within a step.
  cap->glow_target = 0.3;
  for (int i = 0; i < 80; ++i) world->RunPostSteps(0.5);
  for (int i = 0; i < 10; ++i) {
    world->RunPostSteps(0.5);
    EXPECT_LE(std::fabs(cap->glow_level - 0.3), 0.01 + 1e-9);
  }
}

TEST_F(BareCapsuleTest, GlowColourReachesTheVisualsDeviceMesh) {
  cap->heatshield_charred = 1;
  cap->glow_level = 0.5;
  cap->glow_target = 0.5;
  sim::Visual *vis = world->CreateVisual(rec);
  ASSERT_NE(vis, nullptr);
  ASSERT_FALSE(vis->meshes.empty());
  ASSERT_NE(vis->meshes[0], nullptr);
  EXPECT_EQ(cap->capsule_devmesh, vis->meshes[0].get());

  cap->glow_target = 1.0;
  world->RunPostSteps(5.0);  // level 0.6
  ASSERT_NEAR(cap->glow_level, 0.6, 1e-9);
  ASSERT_GT(vis->meshes[0]->materials.size(), 9u);
  const COLOUR4 &dev = vis->meshes[0]->materials[9].emissive;
  EXPECT_FLOAT_EQ(dev.r, 0.6f);
  EXPECT_FLOAT_EQ(dev.g, 0.15f);
  EXPECT_EQ(dev.b, 0.0f);
  EXPECT_EQ(dev.a, 1.0f);
  // The template carries the same colour for the next visual.
  const MATERIAL *tmpl = oapiMeshMaterial(cap->capsule_mesh, 9);
  ASSERT_NE(tmpl, nullptr);
  EXPECT_FLOAT_EQ(tmpl->emissive.r, 0.6f);
}

// Switching views rebuilds the visual; that alone must not make a clean
// shield glow, nor move the glow of a shield that never charred.
TEST_F(BareCapsuleTest, ANewVisualMovesTheGlowOnlyOnACharredShield) {
  const struct {
    int charred;
    bool glows;
  } cases[] = {{0, false}, {1, true}, {2, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.charred);
    cap->heatshield_charred = c.charred;
    cap->glow_target = 1.0;
    cap->glow_level = 0.5;
    cap->post_step_dt = 1.0;
    MATERIAL *tmpl = oapiMeshMaterial(cap->capsule_mesh, 9);
    ASSERT_NE(tmpl, nullptr);
    tmpl->emissive = {0.125f, 0.25f, 0.5f, 1.0f};
    sim::Visual *vis = world->CreateVisual(rec);
    ASSERT_NE(vis, nullptr);
    EXPECT_EQ(cap->capsule_devmesh, vis->meshes[0].get());  // kept either way, for the glow to come
    EXPECT_NEAR(cap->glow_level, c.glows ? 0.52 : 0.5, 1e-12);
    EXPECT_FLOAT_EQ(tmpl->emissive.r, c.glows ? 0.52f : 0.125f);
    EXPECT_FLOAT_EQ(vis->meshes[0]->materials[9].emissive.r, c.glows ? 0.52f : 0.125f);
    world->DestroyVisual(rec);
  }
}

TEST_F(BareCapsuleTest, GlowUpdateWithoutAVisualTouchesNoDeviceMesh) {
  cap->heatshield_charred = 1;
  cap->glow_target = 1.0;
  ASSERT_EQ(cap->capsule_devmesh, nullptr);  // no visual was ever built
  world->RunPostSteps(1.0);
  EXPECT_NEAR(cap->glow_level, 0.02, 1e-12);

  world->CreateVisual(rec);
  ASSERT_NE(cap->capsule_devmesh, nullptr);
  world->DestroyVisual(rec);
  EXPECT_EQ(cap->capsule_devmesh, nullptr);
  world->RunPostSteps(1.0);                       // must not write through the dropped handle
  EXPECT_NEAR(cap->glow_level, 0.02 * 3, 1e-12);  // the visual's creation stepped it once too

  // A new visual starts from the template's colour and gets the next writes.
  sim::Visual *vis = world->CreateVisual(rec);
  ASSERT_NE(vis, nullptr);
  world->RunPostSteps(1.0);
  ASSERT_GT(vis->meshes[0]->materials.size(), 9u);
  EXPECT_FLOAT_EQ(vis->meshes[0]->materials[9].emissive.r, static_cast<float>(cap->glow_level));
}

// ---------------------------------------------------------------- touchdown dust

TEST_F(CapsuleTest, OneDustBurstOnlyEvenAfterABounce) {
  const sim::Stream *dust = nullptr;
  for (const auto &s : rec->streams)
    if (s->level == &cap->touchdown_stream_level) dust = s.get();
  ASSERT_NE(dust, nullptr);

  // Altitude per 0.25 s step: down, back up above 4 m, down again.
  const double profile[] = {10, 3, 3, 3, 3, 3, 3, 10, 10, 3, 3, 3, 3};
  std::vector<double> levels;
  for (double alt : profile) {
    Place(0, 0, alt, {0, 0, 0});
    ASSERT_NEAR(cap->GetAltitude(), alt, 1e-6);
    PreStep(0.25);
    levels.push_back(cap->touchdown_stream_level);
  }
  // The burst runs from the first step below 4 m until the steps since then
  // add up to more than 1 s: 4 steps lit, off on the 5th.
  const std::vector<double> want = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(levels, want);
  EXPECT_EQ(cap->touchdown_timer, -1.0);
  EXPECT_TRUE(dust->deleted);
}
