// The host's physics over whole flights: the default entry (180 km to
// touchdown, through the flight runner the tool uses) and a day in a 300 km
// circular orbit at 1000x. Each is flown with the sub-step under error
// control (the default) and with the 0.02 s reference step; the adaptive
// runs also report how far they end from the reference flight.
//
// bench/bench_physics_compare.sh builds this same file against the physics
// of an older commit (OSTREL1_BENCH_OLD_PHYSICS: that tree knows only its
// one fixed step) and runs both side by side for the ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#ifndef OSTREL1_BENCH_OLD_PHYSICS
#include "sim/files/mesh.h"
#endif
#include "sim/units.h"
#include "tools/flight/flight.h"

namespace {

#ifndef OSTREL1_BENCH_OLD_PHYSICS
std::string DataDir() { return sim::DefaultDataDir(); }
#else
std::string DataDir() { return OSTREL1_DEFAULT_DATA_DIR; }  // the older tree's build folder
#endif

#ifndef OSTREL1_BENCH_OLD_PHYSICS
constexpr double kReference = sim::World::kReferenceSubStep;
#endif

// ---------------------------------------------------------------- the default entry

bool Exists(const std::string &path) { return std::ifstream(path).good(); }

// The mission flown under the classic laws: the classic variant of the
// default entry where the data folder has one (the default itself may fly
// the precision mode, whose own cost is the module's, not the physics').
#ifndef OSTREL1_BENCH_OLD_PHYSICS
// The mesh files parsed once for every flight here: what is measured is the
// physics, not the reading of the capsule's meshes (about 2.4 ms a world).
sim::MeshParses &Parses() {
  static sim::MeshParses parses;
  return parses;
}
#endif

flight::FlightOptions MissionOptions() {
  flight::FlightOptions o;
  o.data_dir = DataDir();
#ifndef OSTREL1_BENCH_OLD_PHYSICS
  o.parsed_meshes = &Parses();
#endif
  const std::string dir = o.data_dir + "/Scenarios/";
  const bool classic = Exists(dir + "default_entry_classic.scn");
  o.scenario = dir + (classic ? "default_entry_classic.scn" : "default_entry.scn");
  const std::string script = dir + "default_entry_classic.script";
  o.actions = flight::ReadScript(classic && Exists(script) ? script : dir + "default_entry.script");
#ifndef OSTREL1_BENCH_OLD_PHYSICS
  o.guidance = "classic";
#endif
  return o;
}

flight::FlightResult FlyMission(double fixed_sub_step) {
  flight::Flight f(MissionOptions());
#ifndef OSTREL1_BENCH_OLD_PHYSICS
  f.world().set_fixed_sub_step(fixed_sub_step);
#else
  (void)fixed_sub_step;
#endif
  return f.Run();
}

#ifndef OSTREL1_BENCH_OLD_PHYSICS
// Touchdown place and speed of the capsule and how many events differ in
// time (and so in step) from the reference flight.
void CompareWithReference(benchmark::State &state, const flight::FlightResult &r) {
  static const flight::FlightResult ref = FlyMission(kReference);
  const double d = flight::SurfaceDistance(
      r.touchdown.latitude_deg * sim::kRadPerDeg, r.touchdown.longitude_deg * sim::kRadPerDeg,
      ref.touchdown.latitude_deg * sim::kRadPerDeg, ref.touchdown.longitude_deg * sim::kRadPerDeg);
  const double dv = std::hypot(r.touchdown.vertical_speed - ref.touchdown.vertical_speed,
                               r.touchdown.horizontal_speed - ref.touchdown.horizontal_speed);
  // Events fall on host steps, except the touchdown, timed within its step:
  // the same step means the same text less than half the shortest step
  // (1/120 s) apart.
  int differ = r.events.size() == ref.events.size() ? 0 : 1000;
  for (size_t i = 0; i < r.events.size() && i < ref.events.size(); ++i) {
    const bool same_text = r.events[i].text.substr(0, 12) == ref.events[i].text.substr(0, 12);
    if (std::fabs(r.events[i].time - ref.events[i].time) >= 1.0 / 120 || !same_text) ++differ;
  }
  state.counters["touchdown_off_m"] = d;
  state.counters["touchdown_dv_mps"] = dv;
  state.counters["events_moved"] = differ;
}
#endif

void BM_DefaultMission(benchmark::State &state) {
  const double fixed = state.range(0) == 0 ? 0.0 : 0.02;
  double sim_seconds = 0;
  flight::FlightResult last;
  for (auto _ : state) {
    last = FlyMission(fixed);
    sim_seconds += last.sim_time;
  }
  state.counters["sim_s_per_wall_s"] = benchmark::Counter(sim_seconds, benchmark::Counter::kIsRate);
  state.SetLabel(last.outcome);
#ifndef OSTREL1_BENCH_OLD_PHYSICS
  if (fixed == 0) CompareWithReference(state, last);
#endif
}
#ifndef OSTREL1_BENCH_OLD_PHYSICS
BENCHMARK(BM_DefaultMission)->ArgName("reference")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#else
BENCHMARK(BM_DefaultMission)->ArgName("reference")->Arg(1)->Unit(benchmark::kMillisecond);
#endif

// ---------------------------------------------------------------- a day in orbit

struct OrbitEnd {
  VECTOR3 pos{0, 0, 0};  // planet-relative, m
  double energy_drift = 0;
};

// The vessel's place and velocity, global frame (an older tree's record
// names them without their frame).
#ifndef OSTREL1_BENCH_OLD_PHYSICS
const VECTOR3 &GlobalPos(const sim::Vessel &v) { return v.pos_G; }
const VECTOR3 &GlobalVel(const sim::Vessel &v) { return v.vel_G; }
#else
const VECTOR3 &GlobalPos(const sim::Vessel &v) { return v.pos; }
const VECTOR3 &GlobalVel(const sim::Vessel &v) { return v.vel; }
#endif

double Energy(const sim::World &w, const sim::Vessel &v) {
  const VECTOR3 r = GlobalPos(v) - w.planet().pos;
  return 0.5 * dotp(GlobalVel(v), GlobalVel(v)) - w.planet().gm / length(r);
}

// The capsule as it comes from its class (trunk on; it casts its nose cone
// off above 150 km, which then flies beside it) in a circular orbit of 300
// km inclined 30 deg, flown for a day at 1000x.
OrbitEnd FlyOrbitDay(double fixed_sub_step) {
  sim::WorldOptions o;
  o.data_dir = DataDir();
#ifndef OSTREL1_BENCH_OLD_PHYSICS
  o.parsed_meshes = &Parses();
#endif
  sim::World w(o);
#ifndef OSTREL1_BENCH_OLD_PHYSICS
  w.set_fixed_sub_step(fixed_sub_step);
#else
  (void)fixed_sub_step;
#endif
  const double r = w.planet().radius + 300e3;
  const double speed = std::sqrt(w.planet().gm / r);
  const double incl = 30 * sim::kRadPerDeg;
  VESSELSTATUS vs{};
  vs.rbody = &w.planet();
  vs.rpos = {r, 0, 0};
  vs.rvel = {0, speed * std::sin(incl), speed * std::cos(incl)};
  sim::Vessel *v = w.CreateVessel("Ostrel", "ostrel1_capsule", vs);
  w.set_time_acceleration(1000);
  const double e0 = Energy(w, *v);
  while (w.sim_time() < 86400) w.Step();
  return {GlobalPos(*v) - w.planet().pos, std::fabs(Energy(w, *v) - e0) / std::fabs(e0)};
}

void BM_OrbitDay(benchmark::State &state) {
  const double fixed = state.range(0) == 0 ? 0.0 : 0.02;
  OrbitEnd end;
  for (auto _ : state) end = FlyOrbitDay(fixed);
  state.counters["energy_drift"] = end.energy_drift;
#ifndef OSTREL1_BENCH_OLD_PHYSICS
  if (fixed == 0) {
    static const OrbitEnd ref = FlyOrbitDay(kReference);
    state.counters["off_reference_m"] = length(end.pos - ref.pos);
  }
#endif
}
#ifndef OSTREL1_BENCH_OLD_PHYSICS
BENCHMARK(BM_OrbitDay)->ArgName("reference")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#else
BENCHMARK(BM_OrbitDay)->ArgName("reference")->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
