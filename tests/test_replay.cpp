// The replay record and page: what the recorder keeps of a flown mission
// (decimation, the full-rate last minute, events, separations, charring and
// glow, the memory bound), the page's data and its edge cases (no target,
// a flight that ends in orbit), and text from outside that must not break
// out of the page's script elements.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/data_dir.h"
#include "tests/support/fixture.h"
#include "tests/support/tool_under_test.h"
#include "tests/test_replay_support.h"
#include "tools/flight/flight.h"
#include "tools/replay/page.h"
#include "tools/replay/recorder.h"

namespace {

using nlohmann::json;
using testing_support::DataDir;

flight::FlightOptions DefaultMission() {
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = DataDir() + "/Scenarios/default_entry.scn";
  o.actions = flight::ReadScript(DataDir() + "/Scenarios/default_entry.script");
  return o;
}

std::string TempPath(const std::string &name) {
  return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

std::string WriteScenario(const std::string &name, const std::string &ships) {
  const std::string path = TempPath(name);
  std::ofstream(path) << "BEGIN_ENVIRONMENT\n  DATE MJD 60000\n  PLANET Mars\n  BASE Meridian 0 17.388 0\n"
                         "END_ENVIRONMENT\nBEGIN_SHIPS\n"
                      << ships << "END_SHIPS\n";
  return path;
}

// One recorded flight with its page data, flown once for the tests that
// only look at it.
struct Flown {
  std::unique_ptr<flight::Flight> flight;
  replay::Recorder rec;
  json data;
  explicit Flown(flight::FlightOptions o, const replay::RecorderOptions &ro = replay::RecorderOptions())
      : rec(ro) {
    o.observer = [this](flight::Flight &f) { rec.Observe(f); };
    flight = std::make_unique<flight::Flight>(o);
    flight->Run();
    rec.Finish();
    data = json::parse(replay::ReplayJson(*flight, rec));
  }
  const json &Vessel(const std::string &name) const {
    for (const json &v : data["vessels"])
      if (v["name"] == name) return v;
    throw std::runtime_error("no vessel " + name);
  }
};

const Flown &DefaultFlown() {
  static Flown flown(DefaultMission());
  return flown;
}

TEST(ReplayRecord, KeepsTheLastMinuteAtEveryStepAndThinsTheRestWhereNothingChanges) {
  const Flown &f = DefaultFlown();
  const flight::FlightResult &r = f.flight->result();
  ASSERT_TRUE(r.touchdown.happened);
  const auto &frames = f.rec.frames();
  const double end = frames.back().time;
  EXPECT_NEAR(end, r.sim_time, 1e-9);
  // Every step of the last minute is there (plus the first sample).
  size_t steps_in_tail = 0;
  for (const flight::Sample &s : r.samples) steps_in_tail += s.time > end - 60.0 + 1e-9;
  size_t kept_in_tail = 0;
  for (const replay::Frame &fr : frames) kept_in_tail += fr.time > end - 60.0 + 1e-9;
  EXPECT_EQ(kept_in_tail, steps_in_tail);
  // Before it, fewer frames than steps, and never more than the interval
  // apart (plus the one step that crosses it).
  EXPECT_LT(frames.size(), r.samples.size());
  std::map<double, double> step_of;  // sample time -> length of the step that ended there
  for (size_t i = 1; i < r.samples.size(); ++i) step_of[r.samples[i].time] = r.samples[i].time - r.samples[i - 1].time;
  for (size_t i = 1; i < frames.size(); ++i) {
    ASSERT_TRUE(step_of.count(frames[i].time)) << "frame " << i << " is at no step of the flight";
    EXPECT_LE(frames[i].time - frames[i - 1].time, 1.0 + step_of[frames[i].time] + 1e-9) << i;
  }
  // Every event shows at the step that follows it. A crew action runs
  // between steps, after the sample of its moment, so that step may be the
  // second one at or after its time.
  for (const flight::Event &e : r.events) {
    std::vector<double> next;
    for (const flight::Sample &smp : r.samples)
      if (smp.time >= e.time - 1e-9 && next.size() < 2) next.push_back(smp.time);
    bool found = false;
    for (const replay::Frame &fr : frames)
      for (double t : next) found |= fr.time == t;
    EXPECT_TRUE(found) << e.time << " " << e.text;
  }
}

TEST(ReplayRecord, ShowsSeparationsChargingGlowAndFlamesAsTheHostHadThem) {
  const Flown &f = DefaultFlown();
  const json &cap = f.Vessel("Ostrel");
  EXPECT_TRUE(cap["focus"].get<bool>());
  EXPECT_EQ(cap["slots"].size(), 9u);
  EXPECT_EQ(cap["slots"][0]["mesh"], "ostrel1/ostrel1_capsule");
  const json &fr = cap["frames"];
  // Mesh slots: the trunk (2) and nose cone (5) go, the screen (8) stays
  // cockpit-only, the chutes (6) never show.
  const json &first_vis = fr["vis"][0][1];
  const json &last_vis = fr["vis"].back()[1];
  EXPECT_EQ(first_vis[2], 3);
  EXPECT_EQ(first_vis[6], 0);
  EXPECT_EQ(first_vis[8], 2);
  EXPECT_EQ(last_vis[2], -1);
  EXPECT_EQ(last_vis[5], -1);
  // The parts fly on as vessels of their own from their event on.
  for (const char *part : {"Ostrel_NoseCone", "Ostrel_Trunk"}) {
    const json &v = f.Vessel(part);
    EXPECT_FALSE(v["focus"].get<bool>());
    EXPECT_GT(v["frames"]["t"].size(), 10u) << part;
  }
  // Charring: texture 1 of the capsule mesh turns to the charred image.
  EXPECT_EQ(fr["tex"][0][1][0], "ostrel1/ostrel1_capsule.dds");
  EXPECT_EQ(fr["tex"].back()[1][0], "ostrel1/OstrelCharred.dds");
  ASSERT_TRUE(f.data["texture_colours"].contains("ostrel1/OstrelCharred.dds"));
  // Glow: material 9 of mesh 0 glows red after charring, and only then.
  double peak_red = 0, peak_time = 0;
  for (const json &g : fr["glow"])
    for (const json &m : g[1])
      if (m[0] == 0 && m[1] == 9 && m[2].get<double>() > peak_red) {
        peak_red = m[2];
        peak_time = fr["t"][g[0].get<size_t>()];
      }
  EXPECT_GT(peak_red, 0.1);
  EXPECT_GT(peak_time, 121.0);
  // Engine levels: the landing engines (thrusters 24-27) burn after the
  // burn start only.
  double burn_before = 0, burn_after = 0;
  for (const json &change : fr["th"]) {  // [frame, levels] where they change
    const double t = fr["t"][change[0].get<size_t>()], level = change[1][24];
    double &peak = t < 265.0 ? burn_before : burn_after;
    peak = std::max(peak, level);
  }
  EXPECT_EQ(burn_before, 0.0);
  EXPECT_GT(burn_after, 0.3);
  EXPECT_EQ(cap["exhausts"].size(), 44u);
  // Touchdown dust lights before the flight ends.
  bool dust = false;
  for (size_t s = 0; s < cap["streams"].size(); ++s)
    if (cap["streams"][s]["kind"] == 1 && cap["streams"][s]["light"] == 1)
      for (const json &change : fr["st"]) dust |= change[1][s].get<double>() > 0;
  EXPECT_TRUE(dust);
  // The grapple, hatch and solar animations are there to be replayed.
  EXPECT_GE(cap["components"].size(), 1u + 8 + 3 + 3 + 1);
  // The module's own view of its guidance comes from its telemetry.
  ASSERT_TRUE(f.data["figures"].contains("bank_cmd"));
  double commanded = 0;
  for (const json &b : f.data["figures"]["bank_cmd"]) commanded = std::max(commanded, std::fabs(b.get<double>()));
  EXPECT_GT(commanded, 10.0);
  EXPECT_FALSE(f.data["hud"].empty());
  EXPECT_TRUE(f.data["notes"].empty()) << f.data["notes"];
  EXPECT_EQ(f.data["reference"]["kind"], "target");
}

// A record position is the host's position of the vessel at that step, in
// planet-fixed axes, and the figures are that step's, also when the flight
// keeps no list of its samples (as the tool flies).
TEST(ReplayRecord, PositionsAndFiguresAreTheHostsAtEachStep) {
  flight::FlightOptions o = DefaultMission();
  o.until = 20;
  o.keep_every_sample = false;
  struct Truth {
    double time;
    VECTOR3 pos;
    double altitude, airspeed, propellant;
    VECTOR3 axes[3];  // the vessel's axes in planet-fixed axes
  };
  std::vector<Truth> truth;
  replay::Recorder rec;
  o.observer = [&](flight::Flight &f) {
    rec.Observe(f);
    const sim::World &w = f.world();
    const sim::Vessel &v = *w.FindVessel(f.vessel().name);  // the host's own record
    double propellant = 0;
    for (const auto &p : v.propellants) propellant += p->mass;
    Truth t{w.sim_time(), tmul(w.PlanetRotation(), v.pos_G - w.planet().pos),
            length(v.pos_G - w.planet().pos) - w.planet().radius, length(v.vel_G - w.AirVelocity(v.pos_G)), propellant,
            {}};
    const VECTOR3 unit_axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) t.axes[k] = tmul(w.PlanetRotation(), mul(v.rot_VG, unit_axes[k]));
    truth.push_back(t);
  };
  // v rotated by the unit quaternion (w, x, y, z): q v q*.
  const auto rotate = [](const float q[4], const VECTOR3 &v) {
    const VECTOR3 u{q[1], q[2], q[3]};
    const VECTOR3 t = crossp(u, v) * 2.0;
    return v + t * static_cast<double>(q[0]) + crossp(u, t);
  };
  flight::Flight f(o);
  f.Run();
  rec.Finish();
  size_t checked = 0;
  for (const replay::Frame &fr : rec.frames())
    for (const Truth &t : truth)
      if (t.time == fr.time) {
        SCOPED_TRACE(t.time);
        const replay::VesselState &s = fr.vessels.front();
        EXPECT_NEAR(s.pos[0], t.pos.x, 1e-6);
        EXPECT_NEAR(s.pos[1], t.pos.y, 1e-6);
        EXPECT_NEAR(s.pos[2], t.pos.z, 1e-6);
        EXPECT_NEAR(fr.figures.altitude, t.altitude, 1e-6);
        EXPECT_NEAR(fr.figures.airspeed, t.airspeed, 1e-6);
        EXPECT_NEAR(fr.figures.propellant, t.propellant, 1e-6);
        // The attitude too: each vessel axis where the host had it.
        const VECTOR3 unit_axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int k = 0; k < 3; ++k) EXPECT_LT(length(rotate(s.quat, unit_axes[k]) - t.axes[k]), 1e-5) << k;
        ++checked;
      }
  EXPECT_EQ(checked, rec.frames().size());
  EXPECT_GT(rec.frames().front().figures.altitude, 100e3);
}

// A thruster pulse, however short, is in the record: every step where a
// thruster's level moved by a tenth or more (the attitude jets' pulses in
// the first minute) is a kept frame.
TEST(ReplayRecord, KeepsEveryThrusterPulse) {
  flight::FlightOptions o = DefaultMission();
  o.until = 120;
  o.keep_every_sample = false;
  replay::RecorderOptions ro;
  ro.tail = 1;  // the pulses leave the every-step tail at once
  replay::Recorder rec(ro);
  std::vector<double> pulses;  // step times
  std::vector<double> before;
  o.observer = [&](flight::Flight &f) {
    rec.Observe(f);
    const sim::Vessel &v = *f.world().FindVessel(f.vessel().name);
    std::vector<double> levels;
    for (const auto &t : v.thrusters) levels.push_back(t->level);
    if (levels.size() == before.size())
      for (size_t k = 0; k < levels.size(); ++k)
        if (std::fabs(levels[k] - before[k]) >= 0.1) {
          pulses.push_back(f.world().sim_time());
          break;
        }
    before = levels;
  };
  flight::Flight f(o);
  f.Run();
  rec.Finish();
  ASSERT_GT(pulses.size(), 10u) << "the first two minutes fire the attitude jets";
  std::vector<double> kept;
  for (const replay::Frame &fr : rec.frames()) kept.push_back(fr.time);
  for (double t : pulses) EXPECT_TRUE(std::binary_search(kept.begin(), kept.end(), t)) << t;
}

TEST(ReplayRecord, StaysWithinItsMemoryBudgetAndSaysSo) {
  replay::RecorderOptions ro;
  ro.max_bytes = 120 * 1024;
  ro.tail = 5;
  Flown f(DefaultMission(), ro);
  // The budget counts the record before the tail, which is bounded by
  // itself.
  size_t before_tail = 0;
  const double end = f.rec.frames().back().time;
  for (const replay::Frame &fr : f.rec.frames())
    if (fr.time <= end - 5) before_tail += fr.Bytes();
  EXPECT_LE(before_tail, ro.max_bytes);
  EXPECT_GT(f.rec.interval(), 1.0);
  bool said = false;
  for (const json &n : f.data["notes"]) said |= n.get<std::string>().find("memory bound") != std::string::npos;
  EXPECT_TRUE(said) << f.data["notes"];
  // The first and last moments survive any thinning.
  EXPECT_EQ(f.rec.frames().front().time, 0.0);
  EXPECT_EQ(f.rec.frames().back().time, f.flight->result().sim_time);
}

TEST(ReplayPage, SaysWhatAFlightWithoutTargetOrTouchdownLacks) {
  flight::FlightOptions o;
  o.data_dir = DataDir();
  // Coasting at 300 km with no target and no crew: still in orbit at the end.
  o.scenario = WriteScenario("orbit.scn", "Ostrel:ostrel1_capsule\n  STATUS Flying Mars\n  ENTRY 300000 0 0 3150 90 0\nEND\n");
  o.until = 30;
  Flown f(o);
  EXPECT_TRUE(f.data["target"].is_null());
  EXPECT_TRUE(f.data["touchdown"].is_null());
  EXPECT_EQ(f.data["reference"]["kind"], "end");
  std::string notes;
  for (const json &n : f.data["notes"]) notes += n.get<std::string>() + "\n";
  EXPECT_NE(notes.find("No landing target"), std::string::npos) << notes;
  EXPECT_NE(notes.find("without touchdown"), std::string::npos) << notes;
  EXPECT_NE(notes.find("in orbit"), std::string::npos) << notes;
}

TEST(ReplayPage, TextFromTheScenarioCannotEndTheScriptElements) {
  EXPECT_EQ(replay::EscapeForScript("{\"a\":\"</script><b>&\"}"),
            "{\"a\":\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\"}");
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = WriteScenario("hostile.scn",
                             "Ostrel&amp;\"</script><script>alert(1)</script>@@DATA@@:ostrel1_capsule\n  STATUS Flying Mars\n"
                             "  ENTRY 120000 0 0 3000 90 -5\nEND\n");
  o.until = 2;
  Flown f(o);
  const std::string page = replay::ReplayPage(*f.flight, f.rec, replay::PageOptions());
  EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);
  // In the page's text the name reads as it is: every '&' (and '<', '>',
  // '"') escaped.
  const size_t title = page.find("<title>") + 7;
  EXPECT_EQ(page.substr(title, page.find("</title>") - title),
            "Ostrel&amp;amp;&quot;&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;@@DATA@@ replay");
  // Exactly the page's own three script elements end in the document.
  size_t ends = 0;
  for (size_t at = page.find("</script>"); at != std::string::npos; at = page.find("</script>", at + 1)) ++ends;
  EXPECT_EQ(ends, 3u);
  EXPECT_NE(page.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos);
}

TEST(ReplayPage, MissingThreeJsIsAClearErrorAndWritesNothing) {
  const Flown &f = DefaultFlown();
  replay::PageOptions po;
  po.three_dir = TempPath("no_three_here");
  const std::string out = TempPath("never.html");
  try {
    replay::WriteReplayPage(*f.flight, const_cast<replay::Recorder &>(f.rec), out, po);
    FAIL() << "expected an error";
  } catch (const replay::ReplayError &e) {
    EXPECT_NE(std::string(e.what()).find("libjs-three"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::ifstream(out).good());
}

// A three.js that holds the end of a script element in any case cannot be
// embedded (the page would end its script there); one that only comes
// close, or holds it whole past its first half megabyte, is told apart.
TEST(ReplayPage, ThreeJsThatWouldEndTheScriptIsRefused) {
  const Flown &f = DefaultFlown();
  const std::string filler(600000, 'x');
  const struct {
    const char *name;
    std::string text;
    bool refused;
  } cases[] = {
      {"plain", "var THREE = {};" + filler, false},
      {"lower", "a</script>b", true},
      {"mixed case", "a</ScRiPt >b", true},
      {"far in", filler + "</SCRIPT", true},
      {"at the very end, cut short", filler + "</scrip", false},
      {"near misses", "< /script </scripx <script></", false},
  };
  for (const auto &c : cases) {
    const std::string dir = TempPath(std::string("three_") + c.name);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/three.min.js", std::ios::binary) << c.text;
    replay::PageOptions po;
    po.three_dir = dir;
    const std::string out = TempPath(std::string("page_") + c.name + ".html");
    std::string error;
    try {
      replay::WriteReplayPage(*f.flight, const_cast<replay::Recorder &>(f.rec), out, po);
    } catch (const replay::ReplayError &e) {
      error = e.what();
    }
    if (c.refused) {
      EXPECT_NE(error.find("cannot be embedded"), std::string::npos) << c.name << ": " << error;
      EXPECT_FALSE(std::ifstream(out).good()) << c.name;
    } else {
      EXPECT_EQ(error, "") << c.name;
      std::ifstream page(out, std::ios::binary);
      const std::string written((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
      EXPECT_NE(written.find(c.text), std::string::npos) << c.name << ": three.js is embedded whole";
    }
  }
}

TEST(ReplayPage, ThreeJsThatNeverEndsStopsAtItsCap) {
  const Flown &f = DefaultFlown();
  const std::string dir = TempPath("three_endless");
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir + "/three.min.js");
  std::filesystem::create_symlink("/dev/zero", dir + "/three.min.js");
  replay::PageOptions po;
  po.three_dir = dir;
  const std::string out = TempPath("page_endless.html");
  try {
    replay::WriteReplayPage(*f.flight, const_cast<replay::Recorder &>(f.rec), out, po);
    ADD_FAILURE() << "accepted";
  } catch (const replay::ReplayError &e) {
    EXPECT_NE(std::string(e.what()).find("three.min.js' is larger than 64 MB"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::ifstream(out).good());
}

TEST(ReplayTextures, MeanColourOfADxt1Image) {
  const std::string path = TempPath("two.dds");
  // 8x4: one block pure red (index 0 everywhere), one block of
  // alternating pure blue and black (indices 0 and 1).
  std::string h(128, '\0');
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  h.replace(0, 4, "DDS ");
  put(4, 124);
  put(12, 4);  // height
  put(16, 8);  // width
  h.replace(84, 4, "DXT1");
  std::string body;
  const unsigned char red[8] = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
  const unsigned char blue[8] = {0x1F, 0x00, 0x00, 0x00, 0x44, 0x44, 0x44, 0x44};
  body.append(reinterpret_cast<const char *>(red), 8);
  body.append(reinterpret_cast<const char *>(blue), 8);
  std::ofstream(path, std::ios::binary) << h << body;
  float rgb[3];
  ASSERT_TRUE(replay::MeanDdsColour(path, rgb));
  EXPECT_NEAR(rgb[0], 0.5, 1e-6);
  EXPECT_NEAR(rgb[1], 0.0, 1e-6);
  EXPECT_NEAR(rgb[2], 0.25, 1e-6);
  std::ofstream(path, std::ios::binary) << "DDS short";
  EXPECT_FALSE(replay::MeanDdsColour(path, rgb));
  EXPECT_FALSE(replay::MeanDdsColour(TempPath("none.dds"), rgb));
}

bool Exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

using testing_support::Read;

// The page data of a written page.
json PageData(const std::string &page) {
  const std::string text = Read(page);
  const std::string open = "id=\"replay-data\">";
  const size_t a = text.find(open), b = text.find("</script>", a);
  if (a == std::string::npos || b == std::string::npos) return json();
  return json::parse(text.substr(a + open.size(), b - a - open.size()), nullptr, false);
}

// A page shows the mesh files and three.js as they are when it is written:
// a file rewritten between two pages of one process shows in the second.
TEST(ReplayPage, AMeshOrThreeJsRewrittenBetweenTwoPagesShowsInTheNext) {
  namespace fs = std::filesystem;
  const fs::path root = TempPath("rewritten");
  fs::remove_all(root);
  testing_support::CopyDataFolder(DataDir(), root / "data");
  fs::create_directories(root / "three");
  const std::string three = (root / "three/three.min.js").string();
  const std::string obj = (root / "data/Meshes/ostrel1/ostrel1_capsule.obj").string();
  const std::string scenario =
      WriteScenario("rewritten.scn", "Ostrel:ostrel1_capsule\n  STATUS Flying Mars\n  ENTRY 120000 0 0 3000 90 -5\nEND\n");

  // The capsule's vertex coordinates as the page gives them, and its three.js.
  auto page = [&](std::vector<double> &coords) {
    flight::FlightOptions o;
    o.data_dir = (root / "data").string();
    o.scenario = scenario;
    o.until = 0.5;
    Flown f(o);
    replay::PageOptions po;
    po.three_dir = (root / "three").string();
    const std::string out = (root / "page.html").string();
    replay::WriteReplayPage(*f.flight, f.rec, out, po);
    const std::string text = Read(out);
    const json d = PageData(out);
    EXPECT_EQ(Read(out), replay::ReplayPage(*f.flight, f.rec, po));
    EXPECT_EQ(d["meshes"], f.data["meshes"]);
    coords.clear();
    for (const json &g : d["meshes"]["ostrel1/ostrel1_capsule"]["groups"])
      for (const json &x : g["v"]) coords.push_back(x.get<double>());
    const size_t at = text.find("var THREE = ");
    return at == std::string::npos ? std::string() : text.substr(at, 13);
  };

  std::ofstream(three, std::ios::binary) << "var THREE = 1;";
  std::vector<double> before, after;
  EXPECT_EQ(page(before), "var THREE = 1");
  ASSERT_FALSE(before.empty());
  const auto moved = [](const std::vector<double> &c) {
    return std::count_if(c.begin(), c.end(), [](double x) { return std::fabs(x) == 12.5; });
  };
  EXPECT_EQ(moved(before), 0);

  // The same sizes, new contents: the first vertex of the file moves.
  std::ofstream(three, std::ios::binary | std::ios::trunc) << "var THREE = 2;";
  std::string text = Read(obj);
  const size_t v = text.find("\nv ") + 1, end = text.find('\n', v);
  ASSERT_LT(end, text.size());
  text.replace(v, end - v, "v 12.5 12.5 12.5");
  std::ofstream(obj, std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(page(after), "var THREE = 2");
  EXPECT_EQ(after.size(), before.size());
  EXPECT_GE(moved(after), 3);

  fs::remove_all(root);
}

TEST(ReplayCli, FlyAndACampaignRerunWriteThePageAndAWholeCampaignIsRefused) {
  const std::string dir = TempPath("cli");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), replay_support::Sim());
    return replay_support::RunProgram(args, dir + "/out.txt", dir + "/err.txt", 120);
  };
  EXPECT_GE(run({"fly", "--quiet", "--until", "5", "--replay", dir + "/fly.html"}), 0) << Read(dir + "/err.txt");
  const json fly = PageData(dir + "/fly.html");
  ASSERT_TRUE(fly.is_object()) << Read(dir + "/err.txt");
  EXPECT_EQ(fly["vessel"], "Ostrel");
  EXPECT_NEAR(fly["end_time"].get<double>(), 5.0, 0.2);

  // A bad page path costs no flying and names the path.
  EXPECT_NE(run({"fly", "--quiet", "--replay", dir + "/no/such/folder/p.html"}), 0);
  EXPECT_NE(Read(dir + "/err.txt").find("no/such/folder/p.html"), std::string::npos) << Read(dir + "/err.txt");

  ASSERT_EQ(run({"campaign", "--runs", "2", "--until", "5", "--quiet", "--no-plots", "--out", dir + "/c"}), 0)
      << Read(dir + "/err.txt");
  ASSERT_EQ(run({"campaign", "--rerun", "1", "--from", dir + "/c", "--out", dir + "/r", "--quiet", "--replay",
                 dir + "/rerun.html"}),
            0)
      << Read(dir + "/err.txt");
  const json rerun = PageData(dir + "/rerun.html");
  ASSERT_TRUE(rerun.is_object());
  EXPECT_EQ(rerun["vessel"], "Ostrel");
  // The rerun is the dispersed run 1, not the scenario as written: its
  // start differs from the undispersed flight's.
  EXPECT_NE(rerun["vessels"][0]["frames"]["p"][0], fly["vessels"][0]["frames"]["p"][0]);

  EXPECT_EQ(run({"campaign", "--runs", "2", "--quiet", "--out", dir + "/c2", "--replay", dir + "/all.html"}), 2);
  EXPECT_NE(Read(dir + "/err.txt").find("--rerun"), std::string::npos) << Read(dir + "/err.txt");
  EXPECT_FALSE(Exists(dir + "/all.html"));
  EXPECT_FALSE(Exists(dir + "/c2"));
  std::filesystem::remove_all(dir);
}

}  // namespace
