// The figures docs/flying.md gives of the two default missions are the
// ones this build flies: the table is made here from the flights and must
// match the document's. OSTREL1_WRITE_DOCS=1 writes the fresh table into
// the document instead (then read the diff and commit it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/fixture.h"
#include "tools/flight/flight.h"

namespace {

using testing_support::DataDir;
using testing_support::SourceDir;

// Both markers are matched byte for byte, newline included. The table is whatever lies between
// them, and a rewrite leaves them in place so that the next run finds them again.
constexpr const char *kBegin = "<!-- Written by tests/test_flight_docs.cpp: OSTREL1_WRITE_DOCS=1 rewrites it. -->\n";
constexpr const char *kEnd = "<!-- End of the written table. -->\n";

// 1,064 rather than 1064.
std::string Grouped(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  std::string s = buf;
  // Commas go in from the right, so an insertion never shifts a place still to come: 1234567 gets
  // one at 4, then one at 1. The bound keeps a comma from landing right after a minus sign, as in
  // -123,456.
  for (int i = static_cast<int>(s.size()) - 3; i > (s[0] == '-' ? 1 : 0); i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s;
}

// A format may use up to four conversions, all for doubles; printf ignores the arguments left
// over. Text beyond 159 bytes is cut.
std::string Format(const char *format, double a, double b = 0, double c = 0, double d = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, format, a, b, c, d);
  return buf;
}

struct Column {
  std::string outcome, touchdown, handover, miss, propellant, decel, q;
};

Column Fly(const std::string &scenario) {
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = DataDir() + "/Scenarios/" + scenario + ".scn";
  o.actions = flight::ReadScript(DataDir() + "/Scenarios/" + scenario + ".script");
  flight::Flight f(o);
  const flight::FlightResult &r = f.Run();
  Column c;
  c.outcome = r.outcome;
  const flight::Touchdown &t = r.touchdown;
  c.touchdown = Format("t = %.1f s, %.2f m/s down, %.2f m/s across, tilt %.1f°", t.time, t.vertical_speed,
                       t.horizontal_speed, t.tilt_deg);
  // NAN means not seen yet, so the first event of each kind sets the time and later ones are
  // passed over.
  double handover = NAN, burn = NAN;
  for (const flight::Event &e : r.events) {
    if (e.text.rfind("powered landing phase", 0) == 0 && std::isnan(handover)) handover = e.time;
    if (e.text.rfind("landing burn start", 0) == 0 && std::isnan(burn)) burn = e.time;
  }
  // Takes the first sample at or after the hand-over, the tolerance absorbing rounding in the
  // times. Without a hand-over the comparison with NAN is false throughout and the cell stays
  // empty.
  for (const flight::Sample &s : r.samples)
    if (s.time >= handover - 1e-9) {
      // A gap under 0.05 s would print as 0.0 s later, so it gets words instead.
      c.handover = Format("t = %.1f s, %.2f km short of the base at %.0f m/s; ", handover, s.range / 1000, s.airspeed) +
                   (std::fabs(burn - handover) < 0.05 ? std::string("the burn starts at once")
                                                       : Format("the burn %.1f s later", burn - handover));
      break;
    }
  const double miss = r.target.miss_distance;
  c.miss = miss < 1000 ? Format("%.2f m", miss) : Format("%.1f km", miss / 1000);
  // The total is what was burnt plus what is left: 1064 and 436 give "1,064 kg of 1,500 kg".
  c.propellant = Grouped(r.propellant_used) + " kg of " + Grouped(r.propellant_used + r.propellant_left) + " kg";
  c.decel = Format("%.1f g", r.peak_decel_g);
  c.q = Format("%.1f kPa", r.peak_dyn_pressure / 1000);
  return c;
}

std::string Table() {
  const Column p = Fly("default_entry"), k = Fly("default_entry_classic");
  std::string t = "| Figure | default (precision) | classic |\n|-|-|-|\n";
  const auto row = [&t](const char *name, const std::string &a, const std::string &b) {
    t += std::string("| ") + name + " | " + a + " | " + b + " |\n";
  };
  row("outcome", p.outcome, k.outcome);
  row("touchdown", p.touchdown, k.touchdown);
  row("hand-over at 2,500 m", p.handover, k.handover);
  row("miss distance", p.miss, k.miss);
  row("propellant used", p.propellant, k.propellant);
  row("peak deceleration", p.decel, k.decel);
  row("peak dynamic pressure", p.q, k.q);
  return t;
}

TEST(FlyingDoc, DefaultMissionsTableIsTodaysFlight) {
  const std::string path = SourceDir() + "/docs/flying.md";
  // Binary mode here and in the rewrite keeps the bytes outside the table as they were. An
  // unreadable file gives an empty text, which fails the marker check before anything is flown.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string doc = s.str();
  const size_t begin = doc.find(kBegin), end = doc.find(kEnd);
  ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end)
      << path << " has lost the markers around its default missions' table";
  const size_t from = begin + std::string(kBegin).size();
  const std::string fresh = Table();
  const char *write = std::getenv("OSTREL1_WRITE_DOCS");
  if (write != nullptr && std::string(write) == "1") {
    doc.replace(from, end - from, fresh);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << doc;
    // The skip returns from the test, so a rewriting run never reaches the comparison.
    GTEST_SKIP() << "wrote the table into " << path;
  }
  EXPECT_EQ(doc.substr(from, end - from), fresh)
      << path << " gives other figures than this build flies; OSTREL1_WRITE_DOCS=1 ctest -R FlyingDoc rewrites them";
}

}  // namespace
