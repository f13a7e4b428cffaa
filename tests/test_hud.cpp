// The capsule's HUD text as the host records it: positions, colours and the
// exact bytes of every line, on both pages and at several surface sizes.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sim/units.h"
#include "tests/support/fixture.h"

using testing_support::CapsuleTest;

namespace {

// Checks the capsule's HUD by putting state straight into the capsule's fields, having the world
// draw, and comparing the recorded text. Draw strips the host's own lines and returns the rest as
// Line values. Whole-page tests drop the leading delta-v line and compare all that is left at
// once, so a missing, extra or moved row fails them, while row tests look up single rows through
// At. No simulation step runs between setting a field and drawing, so the text reflects the values
// as set. Only the surface-shape test leaves the default 1024 x 768 surface.
const DWORD kGreen = 0x66FF66;
const DWORD kCyan = 0x66FFFF;
// The heading fields hold radians, so angles written in degrees are multiplied by this on the way
// in.
constexpr double kDeg = sim::kRadPerDeg;

// Both pages show these two bindings, but on different rows: y 327 and 343 on the main page, 343
// and 359 on the reentry page.
const char *const kNLine = "N = Toggle View Internal/External";
const char *const kCLine = "C = Toggle HUD Info: Main/Reentry";

// Carries the four values the tests compare, with equality and printing, so that a whole page can
// go through one EXPECT_EQ and a mismatch prints readable rows.
struct Line {
  int x, y;
  DWORD colour;
  std::string text;
  bool operator==(const Line &o) const {
    return x == o.x && y == o.y && colour == o.colour && text == o.text;
  }
};

std::ostream &operator<<(std::ostream &os, const Line &l) {
  // std::hex sticks to the stream, so std::dec has to follow the colour or later numbers in the
  // same message would print in hex.
  return os << "(" << l.x << ", " << l.y << ", 0x" << std::hex << l.colour << std::dec << ", \"" << l.text
            << "\")";
}

class HudTest : public CapsuleTest {
 protected:
  // The capsule's own lines: everything from its delta-v line on, after the
  // host's default HUD.
  std::vector<Line> Draw(int w = 1024, int h = 768) {
    std::vector<sim::HudText> all = world->DrawHud(rec, w, h);
    std::vector<Line> mine;
    bool started = false;
    for (const sim::HudText &t : all) {
      // A search that starts at position 0 can match only at the first character, which makes this
      // a prefix test. Once it has matched, the flag stays set and later lines are kept whatever
      // they say.
      if (t.text.rfind("Remaining dV = ", 0) == 0) started = true;
      if (started) mine.push_back({t.x, t.y, t.colour, t.text});
    }
    return mine;
  }

  // The line at a 768-pixel row (drawn one pixel higher, see the layout), or
  // an empty line when there is none.
  Line At(const std::vector<Line> &lines, int row) {
    // The fixed one-pixel offset holds for the 1024 x 768 surface only. At 800 x 600 the delta-v
    // row 168 lands at y 131, so At would not find it.
    for (const Line &l : lines)
      if (l.y == row - 1) return l;
    return Line{0, 0, 0, ""};
  }
};

// Rows are laid out for a height of 768, scaled by the surface height and truncated: at 1080, 168
// becomes 236 and 184 becomes 258. A height to width ratio below 0.7284 counts as wide and moves
// the whole block right and up, here by 123 pixels to 113 and 135.
TEST_F(HudTest, TextBlockFollowsTheSurfaceShape) {
  struct Case {
    int w, h;
    int x, dv_y;     // where the delta-v line lands
    int row_step_y;  // y of the second line (row 184, main page)
  } cases[] = {
      {1024, 768, 10, 167, 183},    // 0.75: not wide; 168 x 0.99999744 truncates to 167
      {1920, 1080, 310, 113, 135},  // wide: shift 300 right, -123 up
      {2500, 1821, 10, 398, 436},   // exactly 0.7284: not wide
      {2500, 1820, 400, 190, 228},  // just under 0.7284: wide
      {800, 600, 10, 131, 143},
      {1366, 768, 220, 80, 96},  // the shift rounds 16 W / 1024 down first: 21 x 10
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    std::vector<Line> lines = Draw(c.w, c.h);
    // Stops the case here if fewer than two lines came back, because the checks below index both.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].x, c.x);
    EXPECT_EQ(lines[0].y, c.dv_y);
    EXPECT_EQ(lines[1].y, c.row_step_y);
    for (const Line &l : lines) EXPECT_EQ(l.x, c.x) << l;
  }
}

TEST_F(HudTest, DeltaVFollowsTheRocketEquation) {
  // With no propellant the full and empty masses are equal, the logarithm of their ratio is 0, and
  // the line must still be drawn.
  cap->SetPropellantMass(cap->propellant_tank, 0.0);
  EXPECT_EQ(Draw()[0], (Line{10, 167, kGreen, "Remaining dV = 0.00 m/s"}));

  // A full-to-empty mass ratio of e gives exactly one exhaust velocity.
  rec->empty_mass = 800.0;
  // 800 (e - 1) kg of propellant on 800 kg empty gives a total of 800 e, so the ratio is e and its
  // logarithm 1.
  cap->SetPropellantMass(cap->propellant_tank, 800.0 * (std::exp(1.0) - 1.0));
  EXPECT_EQ(Draw()[0].text, "Remaining dV = 3137.00 m/s");
}

TEST_F(HudTest, MainPageOfAFreshCapsule) {
  // Both masses have a second decimal, so the expected 1234.6 and 150.0 also pin the rounding to
  // one place.
  cap->payload_mass = 1234.56;
  cap->ballast_mass = 150.04;
  std::vector<Line> lines = Draw();
  lines.erase(lines.begin());  // delta-v, shown above
  // y 311 is missing because the tracking row stays blank before the arrays deploy; the rows below
  // it keep their places.
  const std::vector<Line> expected = {
      {10, 183, kGreen, "Payload Mass 1234.6kg"},
      {10, 199, kGreen, "W = Set Ballast 150.0kg"},
      {10, 215, kGreen, "P = Add Payload"},
      {10, 231, kGreen, "K = Deploy Grapple Point"},
      {10, 247, kGreen, "G = Open CBM Hatch"},
      {10, 263, kGreen, "J = Jettison Payload"},
      {10, 279, kGreen, "M = Jettison Trunk"},
      {10, 295, kGreen, "V = Deploy Solar Panels"},
      {10, 327, kGreen, kNLine},
      {10, 343, kGreen, kCLine},
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(HudTest, MainPageRowsShowTheMechanismStates) {
  struct Case {
    const char *what;
    int grapple, hatch, deploy, track, trunk_gone;
    int row;
    DWORD colour;
    const char *text;  // "" for an empty row
  } cases[] = {
      {"grapple deploying", 1, 0, 2, 0, 0, 232, kGreen, "K = Stow Grapple Point"},
      {"grapple deployed", 2, 0, 2, 0, 0, 232, kGreen, "K = Stow Grapple Point"},
      {"grapple stowing", 3, 0, 2, 0, 0, 232, kGreen, "K = Deploy Grapple Point"},
      {"grapple odd value", 8, 0, 2, 0, 0, 232, kGreen, "K = Stow Grapple Point"},
      {"hatch opening", 0, 1, 2, 0, 0, 248, kGreen, "G = Close CBM Hatch"},
      {"hatch open", 0, 2, 2, 0, 0, 248, kGreen, "G = Close CBM Hatch"},
      {"hatch closing", 0, 3, 2, 0, 0, 248, kGreen, "G = Open CBM Hatch"},
      {"arrays deploying", 0, 0, 1, 0, 0, 296, kCyan, "Solar Panels Deploying"},
      {"arrays deployed", 0, 0, 0, 0, 0, 296, kGreen, "B = Solar Panels Tracking/Lock"},
      {"arrays odd value", 0, 0, 5, 0, 0, 296, 0, ""},
      {"not tracking yet", 0, 0, 0, 0, 0, 312, 0, ""},
      {"tracking", 0, 0, 0, 1, 0, 312, kCyan, "Tracking"},
      {"locking", 0, 0, 0, 2, 0, 312, kCyan, "Locking"},
      {"locked", 0, 0, 0, 3, 0, 312, kCyan, "Locked"},
      {"trunk gone: no trunk line", 0, 0, 0, 1, 1, 280, 0, ""},
      {"trunk gone: no array line", 0, 0, 0, 1, 1, 296, 0, ""},
      {"trunk gone: no tracking line", 0, 0, 0, 1, 1, 312, 0, ""},
      {"trunk gone: bindings stay", 0, 0, 0, 1, 1, 328, kGreen, kNLine},
  };
  // One capsule serves all cases, so each pass sets all five fields and nothing carries over from
  // the pass before.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    cap->grapple_state = c.grapple;
    cap->hatch_state = c.hatch;
    cap->solar_deploy_state = c.deploy;
    cap->solar_track_state = c.track;
    cap->trunk_jettisoned = c.trunk_gone;
    const Line l = At(Draw(), c.row);
    EXPECT_EQ(l.text, c.text);
    // For an empty row At returns a filler whose colour says nothing about the HUD, so colour is
    // compared only where text is expected.
    if (*c.text != '\0') {
      EXPECT_EQ(l.colour, c.colour);
    }
  }
}

TEST_F(HudTest, ReentryPageWithoutATarget) {
  cap->hud_reentry_page = 1;
  // Distances are stored in metres and shown in kilometres with one decimal: 123456 reads 123.5
  // and -2345 reads -2.3, sign kept.
  cap->target_range = 123456.0;
  cap->cross_range = -2345.0;
  cap->velocity_heading = -10.0 * kDeg;
  cap->required_heading = 370.0 * kDeg;
  std::vector<Line> lines = Draw();
  lines.erase(lines.begin());
  const std::vector<Line> expected = {
      {10, 199, kGreen, "E = Auto EDL: OFF"},
      {10, 215, kGreen, "D = Roll/Yaw RCS: Normal"},
      {10, 231, kGreen, "S = Set Reentry Target: NULL"},
      {10, 263, kCyan, "Range 123.5km"},
      {10, 279, kCyan, "Cross Range Error -2.3km"},
      {10, 295, kCyan, "Vel.Hdg. -10.00\xB0"},
      {10, 311, kCyan, "Req.Hdg. 10.00\xB0"},
      {10, 343, kGreen, kNLine},
      {10, 359, kGreen, kCLine},
      {10, 375, kGreen, "L = Guidance: Classic"},
  };
  EXPECT_EQ(lines, expected);
}

// Any automatic-mode value other than 0 reads ON, even -1, and a mode that is on turns its row
// from green to cyan.
TEST_F(HudTest, ReentryPageModes) {
  struct Case {
    int page, edl, rcs;
    int row;
    DWORD colour;
    const char *text;
  } cases[] = {
      {1, 1, 0, 200, kCyan, "E = Auto EDL: ON"},
      {1, 2, 0, 200, kCyan, "E = Auto EDL: ON"},
      {1, 3, 0, 200, kCyan, "E = Auto EDL: ON"},
      {1, -1, 0, 200, kCyan, "E = Auto EDL: ON"},
      {1, 0, 1, 216, kCyan, "D = Roll/Yaw RCS: Reentry"},
      {7, 0, 0, 216, kGreen, "D = Roll/Yaw RCS: Normal"},  // any page value but 0 is the reentry page
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    cap->hud_reentry_page = c.page;
    cap->edl_state = c.edl;
    cap->reentry_rcs_mode = c.rcs;
    EXPECT_EQ(At(Draw(), c.row), (Line{10, c.row - 1, c.colour, c.text}));
  }
}

// The required heading gets at most one turn added or taken away: -10 becomes 350 and 725 becomes
// 365, not 5. The velocity heading is printed as it stands.
TEST_F(HudTest, HeadingsAreShownInDegreesAndOnlyTheRequiredOneIsWrapped) {
  struct Case {
    double velocity_deg, required_deg;
    const char *velocity, *required;
  } cases[] = {
      {-10, -10, "Vel.Hdg. -10.00\xB0", "Req.Hdg. 350.00\xB0"},
      {370, 370, "Vel.Hdg. 370.00\xB0", "Req.Hdg. 10.00\xB0"},
      {90, 90, "Vel.Hdg. 90.00\xB0", "Req.Hdg. 90.00\xB0"},
      {0, 725, "Vel.Hdg. 0.00\xB0", "Req.Hdg. 365.00\xB0"},  // wrapped once only
      {0, -370, "Vel.Hdg. 0.00\xB0", "Req.Hdg. -10.00\xB0"},
      {0, 0, "Vel.Hdg. 0.00\xB0", "Req.Hdg. 0.00\xB0"},
  };
  cap->hud_reentry_page = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.required);
    cap->velocity_heading = c.velocity_deg * kDeg;
    cap->required_heading = c.required_deg * kDeg;
    std::vector<Line> lines = Draw();
    EXPECT_EQ(At(lines, 296).text, c.velocity);
    EXPECT_EQ(At(lines, 312).text, c.required);
  }
}

// The reentry page holds its rows and nothing else, whatever the target box
// took or refused: row 248 stays empty, and a name with a '+' is shown as
// taken.
TEST_F(HudTest, ReentryPageRowsAfterTargetEntries) {
  world->AddBase("Pad+2", 0.0, 0.1);
  cap->hud_reentry_page = 1;
  char kstate[256] = {};
  // Builds the full page for a given target name. Range and headings stay at zero even after a
  // target is taken, since no step runs in this test.
  auto page = [](const std::string &target) {
    return std::vector<Line>{
        {10, 199, kGreen, "E = Auto EDL: OFF"},
        {10, 215, kGreen, "D = Roll/Yaw RCS: Normal"},
        {10, 231, kGreen, "S = Set Reentry Target: " + target},
        {10, 263, kCyan, "Range 0.0km"},
        {10, 279, kCyan, "Cross Range Error 0.0km"},
        {10, 295, kCyan, "Vel.Hdg. 0.00\xB0"},
        {10, 311, kCyan, "Req.Hdg. 0.00\xB0"},
        {10, 343, kGreen, kNLine},
        {10, 359, kGreen, kCLine},
        {10, 375, kGreen, "L = Guidance: Classic"},
    };
  };
  auto drawn = [&] {
    std::vector<Line> lines = Draw();
    lines.erase(lines.begin());  // delta-v
    return lines;
  };

  for (const char *refused : {"Nowhere", "Pad+3", ""}) {
    SCOPED_TRACE(refused);
    // The press opens the target box that the next line answers; a refused answer must leave the
    // name at NULL.
    cap->clbkConsumeBufferedKey(31, true, kstate);  // S
    EXPECT_FALSE(world->AnswerInputBox(refused));
    EXPECT_EQ(drawn(), page("NULL"));
    while (world->HasInputBox()) world->CancelInputBox();
  }
  cap->clbkConsumeBufferedKey(31, true, kstate);
  EXPECT_TRUE(world->AnswerInputBox("Pad+2"));
  EXPECT_EQ(drawn(), page("Pad+2"));
}

TEST_F(HudTest, ALongTargetNameIsCutToTheLineBuffer) {
  cap->hud_reentry_page = 1;
  const std::string name(255, 'T');
  // Copies the 255 letters and the closing zero, 256 bytes in all, the longest name the target box
  // accepts.
  std::memcpy(cap->target_name, name.c_str(), name.size() + 1);
  const std::string prefix = "S = Set Reentry Target: ";
  const Line l = At(Draw(), 232);
  // The prefix takes 24 characters, so 231 of the 255 letters fit and the line ends at 255
  // characters.
  EXPECT_EQ(l.text, prefix + name.substr(0, 255 - prefix.size()));
  // The lines after it are still drawn whole.
  EXPECT_EQ(At(Draw(), 264).text, "Range 0.0km");
}

}  // namespace
