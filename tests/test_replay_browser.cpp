// The default mission's replay page in a real headless browser (Debian's
// chromium, drawing WebGL in software): the page reports it is ready, runs
// without script errors, draws the vehicle at the start, at the trunk
// jettison and at touchdown, and puts the capsule where the host had it
// when the time slider is moved; and a page of a flight with no target
// that ends in orbit opens and says what it lacks.
//
// Skipped, with the reason, when chromium or libjs-three is not installed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "sim/world/animation.h"
#include "tests/test_replay_support.h"
#include "tools/flight/flight.h"
#include "tools/replay/page.h"
#include "tools/replay/recorder.h"

namespace {

using nlohmann::json;
using testing_support::DataDir;

std::string FindOnPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string p = (dir.empty() ? "." : dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// The text of the element with the given id in a dumped document.
std::string ElementText(const std::string &dom, const std::string &id) {
  const size_t at = dom.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  const size_t open_end = dom.find('>', at);
  const size_t close = dom.find('<', open_end);
  std::string t = dom.substr(open_end + 1, close - open_end - 1);
  // The document serialiser escapes these three in text.
  for (const auto &e : std::vector<std::pair<std::string, std::string>>{{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    for (size_t p = t.find(e.first); p != std::string::npos; p = t.find(e.first, p)) t.replace(p, e.first.size(), e.second);
  return t;
}

std::string Chromium() {
  const char *env = std::getenv("OSTREL1_CHROMIUM");
  return env != nullptr && *env ? env : FindOnPath("chromium");
}

struct Opened {
  int rc = 0;
  std::string dom, log;
};

// Opens a page in headless chromium with its self-test moments in the
// location hash; returns the document as it stood once loaded and the
// browser's log (console messages included).
Opened OpenInBrowser(const std::string &chromium, const std::string &page, const std::string &dir,
                     const std::string &moments) {
  std::vector<std::string> argv = {chromium,
                                   "--headless",
                                   "--use-angle=swiftshader",
                                   "--enable-unsafe-swiftshader",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--no-first-run",
                                   "--enable-logging=stderr",
                                   "--v=0",
                                   "--window-size=1280,800",
                                   "--user-data-dir=" + dir + "/profile"};
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("--dump-dom");
  argv.push_back("file://" + page + "#selftest=" + moments);
  Opened o;
  o.rc = replay_support::RunProgram(argv, dir + "/dom.html", dir + "/stderr.txt", 150);
  o.dom = ReadAll(dir + "/dom.html");
  o.log = ReadAll(dir + "/stderr.txt");
  return o;
}

// No script error, neither caught by the page nor only on the console.
void ExpectNoScriptErrors(const Opened &o, const json &check) {
  std::istringstream lines(o.log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("CONSOLE") != std::string::npos) {
      EXPECT_EQ(line.find("Error"), std::string::npos) << line;
    }
  EXPECT_TRUE(check["errors"].empty()) << check["errors"];
}

// The page's size is checked even without a browser.
TEST(ReplayBrowser, DefaultMissionPageDrawsTheFlightAndFollowsTheSlider) {
  const std::string three = replay::ThreeDir(replay::PageOptions());
  if (access((three + "/three.min.js").c_str(), R_OK) != 0)
    GTEST_SKIP() << "three.js is not installed at " << three << " (Debian package libjs-three)";

  // Fly the default mission with the recorder, noting where the host had
  // the capsule at a few steps: early in the entry, mid-way, and in the
  // last minute (decimated and full-rate parts of the record).
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = DataDir() + "/Scenarios/default_entry.scn";
  o.actions = flight::ReadScript(DataDir() + "/Scenarios/default_entry.script");
  o.keep_every_sample = false;  // as the tool flies it
  replay::Recorder rec;
  struct Truth {
    double time;
    VECTOR3 pos;
    double altitude;
  };
  std::vector<Truth> truth;
  const double wanted[] = {40.3, 150.55, 270.1};
  size_t next = 0;
  o.observer = [&](flight::Flight &f) {
    rec.Observe(f);
    const sim::World &w = f.world();
    if (next < 3 && w.sim_time() >= wanted[next]) {
      const VECTOR3 r = w.FindVessel(f.vessel().name)->pos_G - w.planet().pos;
      truth.push_back({w.sim_time(), tmul(w.PlanetRotation(), r), length(r) - w.planet().radius});
      ++next;
    }
  };
  flight::Flight f(o);
  f.Run();
  ASSERT_EQ(truth.size(), 3u);

  char tmpl[] = "/tmp/ostrel1_replay_browser_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string page = dir + "/default.html";
  replay::WriteReplayPage(f, rec, page);
  struct stat st {};
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  EXPECT_LT(st.st_size, 5 * 1000 * 1000) << "the default mission's page must stay under 5 MB";

  const std::string chromium = Chromium();
  if (chromium.empty()) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "chromium is not installed (Debian package chromium): no browser to open the page in";
  }

  std::string moments = "start,trunk,touchdown,dust";
  for (const Truth &t : truth) {
    char buf[32];
    std::snprintf(buf, sizeof buf, ",%.17g", t.time);
    moments += buf;
  }
  const Opened opened = OpenInBrowser(chromium, page, dir, moments);
  ASSERT_EQ(opened.rc, 0) << "chromium failed (" << opened.rc << "):\n" << opened.log.substr(0, 4000);
  ASSERT_NE(opened.dom.find("data-ready=\"1\""), std::string::npos) << "the page never reported ready:\n"
                                                                    << opened.log.substr(0, 4000);
  const json check = json::parse(ElementText(opened.dom, "replay-check"));
  ExpectNoScriptErrors(opened, check);
  const json &res = check["results"];
  ASSERT_EQ(res.size(), 7u);

  // The three moments: something drawn besides the sky, the vehicle's
  // grey, white or charred black in the middle of the picture, and at
  // touchdown the ground filling most of it.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(res[i]["moment"].get<std::string>());
    const json &c = res[i]["canvas"];
    EXPECT_GT(c["drawn_share"].get<double>(), 0.2) << c;
    EXPECT_GT(c["centre_vehicle_share"].get<double>(), 0.1) << c;
    EXPECT_TRUE(res[i]["vessels"]["Ostrel"]["on_screen"].get<bool>());
  }
  EXPECT_EQ(res[0]["vessels"]["Ostrel"]["slots_shown"], 6) << "capsule, hatch, trunk, two fairings, nose cone";
  EXPECT_TRUE(res[1]["vessels"]["Ostrel_Trunk"]["drawn"].get<bool>());
  EXPECT_TRUE(res[1]["vessels"]["Ostrel_Trunk"]["on_screen"].get<bool>());
  EXPECT_EQ(res[1]["vessels"]["Ostrel"]["slots_shown"], 2) << "the trunk and nose cone are gone from the capsule";
  EXPECT_GT(res[2]["canvas"]["ground_share"].get<double>(), 0.5) << res[2]["canvas"];
  EXPECT_NEAR(res[2]["time"].get<double>(), f.result().touchdown.time, 1e-3);
  // At touchdown the panel gives the miss as flown, and a figure with no
  // value (the bank, flying along the air flow) as a dash, not a number.
  {
    const std::string fig = res[2]["figures"].get<std::string>();
    char miss[64];
    std::snprintf(miss, sizeof miss, "Miss: %.2f m at touchdown", f.result().target.miss_distance);
    EXPECT_NE(fig.find(miss), std::string::npos) << fig;
    EXPECT_NE(fig.find("Bank: \u2014"), std::string::npos) << fig;
  }
  // The touchdown dust is drawn on the ground while its stream is lit.
  ASSERT_FALSE(res[3].contains("error")) << res[3];
  const json &clouds = res[3]["vessels"]["Ostrel"]["clouds"];
  EXPECT_NE(std::find(clouds.begin(), clouds.end(), "dust"), clouds.end()) << res[3]["vessels"]["Ostrel"];

  // The slider moved to a time puts the drawn capsule where the host had it.
  for (size_t i = 0; i < truth.size(); ++i) {
    SCOPED_TRACE(truth[i].time);
    const json &r = res[4 + i];
    EXPECT_NEAR(r["time"].get<double>(), truth[i].time, 1e-6);
    const json &p = r["vessels"]["Ostrel"]["position"];
    ASSERT_TRUE(p.is_array()) << r;
    EXPECT_NEAR(p[0].get<double>(), truth[i].pos.x, 0.5);
    EXPECT_NEAR(p[1].get<double>(), truth[i].pos.y, 0.5);
    EXPECT_NEAR(p[2].get<double>(), truth[i].pos.z, 0.5);
    // And the figures beside it are that moment's.
    const std::string fig = r["figures"].get<std::string>();
    const size_t at = fig.find("Altitude: ");
    ASSERT_NE(at, std::string::npos) << fig;
    EXPECT_NEAR(std::stod(fig.substr(at + 10)) * 1000, truth[i].altitude, 2.0) << fig;
    // The panel's predicted miss is the HUD's beside it, from one sample.
    std::string hud_miss;
    for (const json &line : r["hud"])
      if (line.get<std::string>().rfind("Pred. Miss ", 0) == 0) hud_miss = line.get<std::string>();
    const size_t m = fig.find("Miss: ");
    ASSERT_FALSE(hud_miss.empty()) << r["hud"];
    ASSERT_NE(m, std::string::npos) << fig;
    const double panel_m = std::stod(fig.substr(m + 6)) * (fig.compare(fig.find(' ', m + 6), 4, " km ") == 0 ? 1000 : 1);
    EXPECT_NEAR(panel_m / 1000, std::stod(hud_miss.substr(11)), 0.005 + 1e-9) << fig << "\n" << hud_miss;
  }

  // The landing zone from above: the target and the touchdown point in
  // the picture, with a scale bar.
  const Opened landing = OpenInBrowser(chromium, page, dir, "touchdown&view=landing");
  ASSERT_NE(landing.dom.find("data-ready=\"1\""), std::string::npos) << landing.log.substr(0, 4000);
  const json zone = json::parse(ElementText(landing.dom, "replay-check"));
  ExpectNoScriptErrors(landing, zone);
  const json &at = zone["results"][0];
  EXPECT_EQ(at["view"], "landing");
  EXPECT_TRUE(at["marks"]["target"].get<bool>()) << at["marks"];
  EXPECT_TRUE(at["marks"]["touchdown"].get<bool>()) << at["marks"];
  EXPECT_NE(at["scale_bar"].get<std::string>().find(" m "), std::string::npos) << at["scale_bar"];
  std::filesystem::remove_all(dir);
}

// A flight with no target that is still coasting in orbit at the end: the
// page opens without script errors, draws the capsule from start to end,
// and says in the document what it has no way to show.
TEST(ReplayBrowser, PageOfAFlightWithoutTargetOrTouchdownOpensAndSaysWhatItLacks) {
  const std::string three = replay::ThreeDir(replay::PageOptions());
  if (access((three + "/three.min.js").c_str(), R_OK) != 0)
    GTEST_SKIP() << "three.js is not installed at " << three << " (Debian package libjs-three)";
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";

  char tmpl[] = "/tmp/ostrel1_replay_orbit_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/orbit.scn") << "BEGIN_ENVIRONMENT\n  DATE MJD 60000\n  PLANET Mars\nEND_ENVIRONMENT\n"
                                       "BEGIN_SHIPS\nOstrel:ostrel1_capsule\n  STATUS Flying Mars\n"
                                       "  ENTRY 300000 0 0 3150 90 0\nEND\nEND_SHIPS\n";
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = dir + "/orbit.scn";
  o.until = 60;
  o.keep_every_sample = false;
  replay::Recorder rec;
  o.observer = [&](flight::Flight &f) { rec.Observe(f); };
  flight::Flight f(o);
  f.Run();
  ASSERT_FALSE(f.result().touchdown.happened);
  replay::WriteReplayPage(f, rec, dir + "/orbit.html");

  const Opened opened = OpenInBrowser(chromium, dir + "/orbit.html", dir, "start,touchdown,end,30");
  ASSERT_EQ(opened.rc, 0) << opened.log.substr(0, 4000);
  ASSERT_NE(opened.dom.find("data-ready=\"1\""), std::string::npos) << opened.log.substr(0, 4000);
  const json check = json::parse(ElementText(opened.dom, "replay-check"));
  ExpectNoScriptErrors(opened, check);
  const json &res = check["results"];
  ASSERT_EQ(res.size(), 4u);
  // "touchdown" falls back to the end of the flight.
  EXPECT_NEAR(res[1]["time"].get<double>(), f.result().sim_time, 1e-6);
  for (const json &r : res) {
    SCOPED_TRACE(r["moment"].get<std::string>());
    EXPECT_TRUE(r["vessels"]["Ostrel"]["on_screen"].get<bool>()) << r;
    EXPECT_GT(r["canvas"]["centre_vehicle_share"].get<double>(), 0.1) << r["canvas"];
    EXPECT_NE(r["figures"].get<std::string>().find("Range to go: no target"), std::string::npos) << r["figures"];
  }
  // The notes are in the page itself, not only in its data.
  const size_t notes = opened.dom.find("id=\"notes\"");
  ASSERT_NE(notes, std::string::npos);
  const std::string shown = opened.dom.substr(notes, 2000);
  EXPECT_NE(shown.find("No landing target"), std::string::npos) << shown;
  EXPECT_NE(shown.find("without touchdown"), std::string::npos) << shown;
  std::filesystem::remove_all(dir);
}

// The crew's mechanisms mid-travel: solar arrays spreading then tracking,
// the grapple swinging out, the hatch sliding and swinging open. At each
// moment the page draws every animated group where the host had it
// (centre of its vertices, vessel axes): the chains, their order, the
// state ranges and the handedness of the page's axes all show here.
TEST(ReplayBrowser, MechanismsAreDrawnWhereTheHostMovedThem) {
  const std::string three = replay::ThreeDir(replay::PageOptions());
  if (access((three + "/three.min.js").c_str(), R_OK) != 0)
    GTEST_SKIP() << "three.js is not installed at " << three << " (Debian package libjs-three)";
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";

  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = DataDir() + "/Scenarios/default_entry.scn";
  for (const char *a : {"0.5:key:V", "0.5:key:K", "0.5:key:G"}) o.actions.push_back(flight::ParseAction(a, "test"));
  o.until = 30;
  o.keep_every_sample = false;
  replay::Recorder rec;
  struct Truth {
    double time;
    std::map<std::string, VECTOR3> groups;  // "mesh:group" -> centre, vessel axes
  };
  std::vector<Truth> truth;
  const double wanted[] = {4.0, 12.0, 28.0};
  size_t next = 0;
  o.observer = [&](flight::Flight &f) {
    rec.Observe(f);
    if (next < 3 && f.world().sim_time() >= wanted[next]) {
      Truth t{f.world().sim_time(), {}};
      for (const auto &c : f.record_to_set_up().animation_components) {
        const MGROUP_TRANSFORM &tr = *c->transform;
        for (UINT k = 0; k < tr.ngrp; ++k)
          t.groups[std::to_string(tr.mesh) + ":" + std::to_string(tr.grp[k])] =
              sim::VesselGroupCentroid(f.record_to_set_up(), tr.mesh, tr.grp[k]);
      }
      truth.push_back(t);
      ++next;
    }
  };
  flight::Flight f(o);
  f.Run();
  ASSERT_EQ(truth.size(), 3u);

  char tmpl[] = "/tmp/ostrel1_replay_anim_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  replay::WriteReplayPage(f, rec, dir + "/anim.html");
  std::string moments;
  for (const Truth &t : truth) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.17g", moments.empty() ? "" : ",", t.time);
    moments += buf;
  }
  const Opened opened = OpenInBrowser(chromium, dir + "/anim.html", dir, moments);
  ASSERT_EQ(opened.rc, 0) << opened.log.substr(0, 4000);
  ASSERT_NE(opened.dom.find("data-ready=\"1\""), std::string::npos) << opened.log.substr(0, 4000);
  const json check = json::parse(ElementText(opened.dom, "replay-check"));
  ExpectNoScriptErrors(opened, check);
  const json &res = check["results"];
  ASSERT_EQ(res.size(), truth.size());
  std::map<std::string, double> travel;  // how far each group went between the moments
  for (size_t i = 0; i < truth.size(); ++i) {
    SCOPED_TRACE(truth[i].time);
    const json &drawn = res[i]["vessels"]["Ostrel"]["groups"];
    ASSERT_FALSE(truth[i].groups.empty());
    for (const auto &[key, want] : truth[i].groups) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(drawn.contains(key)) << drawn;
      const json &p = drawn[key];
      EXPECT_NEAR(p[0].get<double>(), want.x, 2e-3);
      EXPECT_NEAR(p[1].get<double>(), want.y, 2e-3);
      EXPECT_NEAR(p[2].get<double>(), want.z, 2e-3);
      if (i > 0) travel[key] += length(want - truth[i - 1].groups.at(key));
    }
  }
  // The moments are mid-travel: most groups moved between them, so the
  // match is not of parts at rest.
  size_t moved = 0;
  for (const auto &[key, d] : travel) moved += d > 0.05;
  EXPECT_GT(moved, travel.size() / 2) << moved << " of " << travel.size();
  std::filesystem::remove_all(dir);
}

}  // namespace
