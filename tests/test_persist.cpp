// The capsule's scenario lines: what a save writes, what a load reads back,
// and the mechanism poses restored from them, through the host's own
// scenario files.
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/files/scenario.h"
#include "telemetry/ostrel1_telemetry.h"
#include "tests/support/fixture.h"

using testing_support::Capsule;
using testing_support::CapsuleTest;
using testing_support::FlyingStatus;
using testing_support::FreeChildPoint;
using testing_support::PointById;

namespace {

const char *const kKeywords[] = {"SOLP", "HTCH", "PARA", "TRGT", "PYLD"};

bool IsModuleLine(const std::string &line) {
  for (const char *k : kKeywords)
    if (line.compare(0, 4, k) == 0) return true;
  return false;
}

// The lines of one vessel's block in a saved scenario, without its
// "name:class" header and END marker.
std::vector<std::string> BlockOf(const std::string &scenario, const std::string &vessel) {
  std::istringstream in(scenario);
  std::string line;
  std::vector<std::string> block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line.rfind(vessel + ":", 0) == 0;
      continue;
    }
    if (line == "END") break;
    // Blocks may be indented in the file; the module sees its lines bare.
    const size_t first = line.find_first_not_of(" \t");
    block.push_back(first == std::string::npos ? std::string() : line.substr(first));
  }
  return block;
}

std::vector<std::string> ModuleLinesOf(const std::vector<std::string> &block) {
  std::vector<std::string> lines;
  for (const std::string &l : block)
    if (IsModuleLine(l)) lines.push_back(l);
  return lines;
}

class PersistTest : public CapsuleTest {
 protected:
  std::vector<std::string> SaveBlock(const std::string &vessel = "Ostrel") {
    return BlockOf(sim::SaveScenarioText(*world, "persist test"), vessel);
  }
  ostrel1_capsule *Load(const std::vector<std::string> &lines, const std::string &name = "Loaded") {
    loaded = world->CreateVesselFromLines(name, "ostrel1_capsule", lines);
    return Capsule(loaded);
  }
  double AnimState(sim::Vessel *v, UINT anim) const { return v->animations.at(anim).state; }

  sim::Vessel *loaded = nullptr;
};

// ---------------------------------------------------------------- writing

TEST_F(PersistTest, ACapsuleInOrbitWritesTheFamiliarLines) {
  // Deployed and tracking arrays, grapple out, no target, nose cone and
  // fairings gone, 150 kg ballast.
  cap->solar_deploy_state = 0;
  cap->solar_deploy_pos = 0.0;
  cap->solar_track_state = 1;
  cap->solar_track_pos = 0.25;
  cap->grapple_state = 2;
  cap->grapple_pos = 1.0;
  cap->nosecone_jettisoned = 1;
  cap->fairings_jettisoned = 1;
  cap->ballast_mass = 150.0;

  const std::vector<std::string> block = SaveBlock();
  const std::vector<std::string> expected = {
      "SOLP 0 0.0000 1 0.2500",
      "HTCH 2 1.0000 0 0.0000 0 0.0000",
      "PARA 2 1.0000 0.5000 0.0000 0.0000 3 1.0000",
      "TRGT NULL 0 0 0 0 0 0 0",
      "PYLD 1 0 1 0 0 0.0010 0 150.0 0.0000 0.0000",
  };
  ASSERT_GT(block.size(), expected.size());
  // The host's own lines come first, the module's five close the block.
  EXPECT_EQ(std::vector<std::string>(block.end() - 5, block.end()), expected);
  EXPECT_EQ(ModuleLinesOf(block), expected);
}

TEST_F(PersistTest, TargetNamesTravelAsOneWord) {
  struct Case {
    const char *name;
    const char *written;
    const char *read_back;
  } cases[] = {
      {"Gale", "Gale", "Gale"},
      {"Landing Zone", "Landing+Zone", "Landing Zone"},
      {"A B+C", "A+B+C", "A B+C"},  // only the first blank or '+' is changed, either way
      // So a '+' of the name itself comes back as a blank, and a second blank
      // still ends the word. The target box takes neither kind of name, so
      // only a file can hold one; such files read as they always have.
      {"A+B", "A+B", "A B"},
      {"A B C", "A+B C", "A B"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::strcpy(cap->target_name, c.name);
    const std::vector<std::string> block = SaveBlock();
    EXPECT_STREQ(cap->target_name, c.name);  // saving changes nothing
    const std::vector<std::string> lines = ModuleLinesOf(block);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], std::string("TRGT ") + c.written + " 0 0 0 0 0 0 0");
    ostrel1_capsule *b = Load(block, std::string("Reloaded ") + c.name);
    EXPECT_STREQ(b->target_name, c.read_back);
    world->DeleteVessel(loaded);
  }
}

// A TRGT name's first '+' reads back as a blank, as files have always been
// read; only when the host knows no target by the name with the blank but
// knows one by the name as written does the name stay as written.
TEST_F(PersistTest, APlusInASavedNameReadsAsABlankUnlessOnlyTheNameAsWrittenIsATarget) {
  const struct {
    const char *what;
    std::vector<const char *> bases;
    const char *word;
    const char *read;
  } cases[] = {
      {"nothing by either name", {}, "Landing+Zone", "Landing Zone"},
      {"a base with the blank", {"Landing Zone"}, "Landing+Zone", "Landing Zone"},
      {"bases by both names: the blank first", {"Landing Zone", "Landing+Zone"}, "Landing+Zone", "Landing Zone"},
      {"only a base as written", {"Landing+Zone"}, "Landing+Zone", "Landing+Zone"},
      {"only the first '+' is in question", {"A+B+C"}, "A+B+C", "A+B+C"},
      {"a vessel as written", {}, "Ostrel+1", "Ostrel+1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    for (const char *b : c.bases) world->AddBase(b, 0.0, 0.05);
    world->CreateVessel("Ostrel+1", "ostrel1_capsule", FlyingStatus(*world, 150000.0));
    ostrel1_capsule *b = Load({std::string("TRGT ") + c.word + " 1 0 0 0 0 0 0"});
    EXPECT_STREQ(b->target_name, c.read);
    EXPECT_EQ(b->edl_state, 1);
  }
}

// Whatever the crew's target box takes must survive a save and reload and
// still name its target, a name with a '+' among them. The box takes the
// first word of an entry, so an entry with blanks, one or more, is kept as
// that word and never holds a blank to lose.
TEST_F(PersistTest, EveryNameTheTargetBoxTakesComesBackAndStillNamesItsTarget) {
  const std::string longest(255, 'L');
  const char *const bases[] = {"Gale", "Pad-2", "Pad_2", "Pad+2", "A+", "+", "Site\xC3\xA9", "\xB0"};
  for (const char *n : bases) world->AddBase(n, 0.0, 0.05);
  world->AddBase(longest, 0.0, 0.06);
  const struct {
    std::string typed;
    std::string kept;  // "" when the box refuses the entry
  } cases[] = {
      {"Gale", "Gale"},
      {"Pad-2", "Pad-2"},
      {"Pad_2", "Pad_2"},
      {"Site\xC3\xA9", "Site\xC3\xA9"},
      {"\xB0", "\xB0"},
      {longest, longest},
      {"Ostrel", "Ostrel"},  // a vessel: the capsule itself
      {"Pad+2", "Pad+2"},
      {"A+", "A+"},
      {"+", "+"},
      {"Pad+3", ""},  // no such base
      {"Gale crater rim", "Gale"},
      {"  Pad-2\tnorth  side ", "Pad-2"},
      {"Nowhere to land", ""},  // the first word names nothing
  };

  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 20));
    char kstate[256] = {};
    std::strcpy(cap->target_name, "NULL");
    cap->clbkConsumeBufferedKey(31, true, kstate);  // S
    const bool taken = world->AnswerInputBox(c.typed);
    while (world->HasInputBox()) world->CancelInputBox();
    EXPECT_EQ(taken, !c.kept.empty());
    if (!taken) {
      EXPECT_STREQ(cap->target_name, "NULL");
      continue;
    }
    ASSERT_EQ(std::string(cap->target_name), c.kept);
    ostrel1_capsule *b = Load(SaveBlock(), "Reloaded" + std::to_string(n++));
    EXPECT_EQ(std::string(b->target_name), c.kept);
    EXPECT_NE(b->FindLandingTarget(), nullptr);
  }
}

// ---------------------------------------------------------------- a round trip

TEST_F(PersistTest, EveryKeptValueSurvivesASaveAndLoad) {
  cap->solar_deploy_state = 1;
  cap->solar_deploy_pos = 0.6125;
  cap->solar_track_state = 3;
  cap->solar_track_pos = 0.875;
  cap->grapple_state = 3;
  cap->grapple_pos = 0.4;
  cap->hatch_state = 1;
  cap->hatch_pos = 0.25;
  cap->trunk_release_state = 0;
  cap->trunk_release_pos = 0.0;
  cap->para_value_1 = -7;
  cap->para_value_2 = 2.5;
  cap->para_value_3 = -0.125;
  cap->para_value_4 = 1234.5678;
  cap->para_value_5 = 9.0;
  cap->para_mesh_state = 11;
  cap->para_value_7 = 0.0625;
  std::strcpy(cap->target_name, "Gale");
  cap->edl_state = 2;
  cap->reentry_rcs_mode = 1;
  cap->roll_vertical_reference = 1;
  cap->trgt_value_5 = 42;
  cap->hud_reentry_page = 1;
  cap->bank_reversal_state = -1;
  cap->bank_profile_latch = 1;
  cap->nosecone_jettisoned = 1;
  cap->hatch_removed = 1;
  cap->fairings_jettisoned = 1;
  cap->heatshield_charred = 0;
  cap->pyld_value_6 = 0.5;
  cap->pyld_value_7 = 3;
  cap->ballast_mass = 2500.0;
  cap->touchdown_timer = -1.0;
  cap->glow_level = 0.75;

  const std::vector<std::string> block = SaveBlock();
  ostrel1_capsule *b = Load(block);

  EXPECT_EQ(b->solar_deploy_state, 1);
  EXPECT_EQ(b->solar_deploy_pos, 0.6125);
  EXPECT_EQ(b->solar_track_state, 3);
  EXPECT_EQ(b->solar_track_pos, 0.875);
  EXPECT_EQ(b->grapple_state, 3);
  EXPECT_EQ(b->grapple_pos, 0.4);
  EXPECT_EQ(b->hatch_state, 1);
  EXPECT_EQ(b->hatch_pos, 0.25);
  EXPECT_EQ(b->para_value_1, -7);
  EXPECT_EQ(b->para_value_2, 2.5);
  EXPECT_EQ(b->para_value_3, -0.125);
  EXPECT_EQ(b->para_value_4, 1234.5678);
  EXPECT_EQ(b->para_value_5, 9.0);
  EXPECT_EQ(b->para_mesh_state, 11);
  EXPECT_EQ(b->para_value_7, 0.0625);
  EXPECT_STREQ(b->target_name, "Gale");
  EXPECT_EQ(b->edl_state, 2);
  EXPECT_EQ(b->reentry_rcs_mode, 1);
  EXPECT_EQ(b->roll_vertical_reference, 1);
  EXPECT_EQ(b->trgt_value_5, 42);
  EXPECT_EQ(b->hud_reentry_page, 1);
  EXPECT_EQ(b->bank_reversal_state, -1);
  EXPECT_EQ(b->bank_profile_latch, 1);
  EXPECT_EQ(b->nosecone_jettisoned, 1);
  EXPECT_EQ(b->hatch_removed, 1);
  EXPECT_EQ(b->fairings_jettisoned, 1);
  EXPECT_EQ(b->trunk_jettisoned, 0);
  EXPECT_EQ(b->heatshield_charred, 0);
  EXPECT_EQ(b->pyld_value_6, 0.5);
  EXPECT_EQ(b->pyld_value_7, 3);
  EXPECT_EQ(b->ballast_mass, 2500.0);
  EXPECT_EQ(b->touchdown_timer, -1.0);
  EXPECT_EQ(b->glow_level, 0.75);

  // Saving the reloaded vessel writes the same module lines again.
  EXPECT_EQ(ModuleLinesOf(SaveBlock("Loaded")), ModuleLinesOf(block));
}

TEST_F(PersistTest, NumbersComeBackAtTheirWrittenPrecision) {
  cap->grapple_pos = 1.0 / 3.0;
  cap->solar_track_pos = 0.123456;
  cap->ballast_mass = 150.26;
  const std::vector<std::string> block = SaveBlock();
  ostrel1_capsule *b = Load(block);
  EXPECT_EQ(b->grapple_pos, 0.3333);
  EXPECT_EQ(b->solar_track_pos, 0.1235);
  EXPECT_EQ(b->ballast_mass, 150.3);
}

TEST_F(PersistTest, TheLongestValuesAreWrittenWhole) {
  // A full-length target and doubles whose fixed-point form runs to hundreds
  // of digits (a hand-edited file can hold them) must not be cut on writing.
  const std::string name(255, 'N');
  std::memcpy(cap->target_name, name.c_str(), name.size() + 1);
  cap->edl_state = 2;
  cap->bank_profile_latch = -2147483647 - 1;
  cap->para_value_4 = -1.5e300;
  cap->para_value_7 = 7.25;
  cap->ballast_mass = 6000.0;  // the largest that reads back; the box allows no more
  cap->glow_level = 0.5;

  ostrel1_capsule *b = Load(SaveBlock());
  EXPECT_EQ(std::string(b->target_name), name);
  EXPECT_EQ(b->edl_state, 2);
  EXPECT_EQ(b->bank_profile_latch, -2147483647 - 1);
  EXPECT_EQ(b->para_value_4, -1.5e300);
  EXPECT_EQ(b->para_value_7, 7.25);
  EXPECT_EQ(b->ballast_mass, 6000.0);
  EXPECT_EQ(b->glow_level, 0.5);
}

// ---------------------------------------------------------------- reading

struct LoadCase {
  const char *what;
  std::vector<std::string> lines;
  std::function<void(const ostrel1_capsule &)> check;
};

TEST_F(PersistTest, ReadingIsForgivingAndNeverOverruns) {
  const std::string long_word = std::string(300, 'L');
  const LoadCase cases[] = {
      {"no module lines: defaults",
       {},
       [](const ostrel1_capsule &c) {
         EXPECT_EQ(c.solar_deploy_state, 2);
         EXPECT_EQ(c.solar_deploy_pos, 1.0);
         EXPECT_EQ(c.para_mesh_state, 3);
         EXPECT_EQ(c.pyld_value_6, 0.001);
         EXPECT_STREQ(c.target_name, "NULL");
         EXPECT_EQ(c.ballast_mass, 0.0);
       }},
      {"keywords in any case",
       {"solp 0 0.5 1 0.25", "Htch 2 1 0 0 0 0", "tRgT Gale 1 0 0 0 0 0 0"},
       [](const ostrel1_capsule &c) {
         EXPECT_EQ(c.solar_deploy_state, 0);
         EXPECT_EQ(c.solar_deploy_pos, 0.5);
         EXPECT_EQ(c.solar_track_state, 1);
         EXPECT_EQ(c.solar_track_pos, 0.25);
         EXPECT_EQ(c.grapple_state, 2);
         EXPECT_STREQ(c.target_name, "Gale");
         EXPECT_EQ(c.edl_state, 1);
       }},
      {"three-value PYLD",
       {"PYLD 1 1 1"},
       [](const ostrel1_capsule &c) {
         EXPECT_EQ(c.nosecone_jettisoned, 1);
         EXPECT_EQ(c.hatch_removed, 1);
         EXPECT_EQ(c.fairings_jettisoned, 1);
         EXPECT_EQ(c.trunk_jettisoned, 0);
         EXPECT_EQ(c.heatshield_charred, 0);
         EXPECT_EQ(c.pyld_value_6, 0.001);
         EXPECT_EQ(c.pyld_value_7, 0);
         EXPECT_EQ(c.ballast_mass, 0.0);
         EXPECT_EQ(c.touchdown_timer, 0.0);
       }},
      {"reading stops at the first unreadable value",
       {"SOLP 0 0.5 x 0.2"},
       [](const ostrel1_capsule &c) {
         EXPECT_EQ(c.solar_deploy_state, 0);
         EXPECT_EQ(c.solar_deploy_pos, 0.5);
         EXPECT_EQ(c.solar_track_state, 0);
         EXPECT_EQ(c.solar_track_pos, 0.0);
       }},
      {"a later short line keeps the earlier line's values",
       {"HTCH 2 1.0 2 1.0 1 0.5", "HTCH 3"},
       [](const ostrel1_capsule &c) {
         EXPECT_EQ(c.grapple_state, 3);
         EXPECT_EQ(c.grapple_pos, 1.0);
         EXPECT_EQ(c.hatch_state, 2);
         EXPECT_EQ(c.trunk_release_pos, 0.5);
       }},
      {"a longer word starting with a keyword is that keyword",
       {"TRGTX 1 0 0 0 1"},
       [](const ostrel1_capsule &c) {
         EXPECT_STREQ(c.target_name, "X");
         EXPECT_EQ(c.edl_state, 1);
         EXPECT_EQ(c.hud_reentry_page, 1);
       }},
      {"bare keywords and a line too short for one",
       {"TRGT", "PYLD", "SO"},
       [](const ostrel1_capsule &c) {
         EXPECT_STREQ(c.target_name, "NULL");
         EXPECT_EQ(c.edl_state, 0);
         EXPECT_EQ(c.nosecone_jettisoned, 0);
       }},
      {"an integer too large for its field does not read",
       {"PYLD 0 4294967297 1", "SOLP 99999999999999999999 0.5", "TRGT Gale 1 -2147483649 1"},
       [](const ostrel1_capsule &c) {
         EXPECT_EQ(c.nosecone_jettisoned, 0);
         EXPECT_EQ(c.hatch_removed, 0);  // not 1, the value's low 32 bits
         EXPECT_EQ(c.fairings_jettisoned, 0);
         EXPECT_EQ(c.solar_deploy_state, 2);
         EXPECT_EQ(c.solar_deploy_pos, 1.0);
         EXPECT_STREQ(c.target_name, "Gale");
         EXPECT_EQ(c.edl_state, 1);
         EXPECT_EQ(c.reentry_rcs_mode, 0);
         EXPECT_EQ(c.roll_vertical_reference, 0);
       }},
      // Cut to fit, the name could select some other object or base.
      {"an over-long target word selects no target and the rest of the line is still read",
       {"TRGT Gale 0 0 0 0 0 0 0", "TRGT " + long_word + " 1 1 0 0 1 0 0"},
       [&](const ostrel1_capsule &c) {
         EXPECT_STREQ(c.target_name, "NULL");
         EXPECT_EQ(c.edl_state, 1);
         EXPECT_EQ(c.reentry_rcs_mode, 1);
         EXPECT_EQ(c.hud_reentry_page, 1);
       }},
      {"one character too long is too long",
       {"TRGT " + std::string(256, 'L') + " 1"},
       [](const ostrel1_capsule &c) {
         EXPECT_STREQ(c.target_name, "NULL");
         EXPECT_EQ(c.edl_state, 1);
       }},
  };
  int n = 0;
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.what);
    ostrel1_capsule *b = Load(c.lines, "Loaded" + std::to_string(n++));
    c.check(*b);
  }
}

// Values present in the capsule's lines but not taken are kept as refusals
// for the telemetry, with the keyword, their place and the value as written;
// the host hears nothing (the module writes no log), and a line that only
// ends early refuses nothing.
TEST_F(PersistTest, ValuesNotTakenAreKeptAsRefusals) {
  const std::string long_name(300, 'L');
  const struct {
    std::vector<std::string> lines;
    int field;         // 0: no refusal
    std::string text;  // the last refusal's
  } cases[] = {
      {{"GUID 7"}, 1, "GUID 7"},
      {{"GUID 1 2"}, 0, ""},
      {{"SOLP 0 0.5 x 0.2"}, 3, "SOLP x"},
      {{"HTCH 2 1.0 2"}, 0, ""},
      {{"PARA 2 1.0 0.5 inf"}, 4, "PARA inf"},
      {{"PYLD 0 4294967297 1"}, 2, "PYLD 4294967297"},
      {{"PYLD 0 0 0 0 0 0.0010 0 7000 0.5 0.25"}, 8, "PYLD 7000"},
      {{"TRGT Gale 1 zz 1"}, 3, "TRGT zz"},
      {{"TRGT " + std::string(255, 'L') + " 1"}, 0, ""},
      {{"TRGT " + long_name + " 1"}, 1, ("TRGT " + long_name).substr(0, ostrel1::kRefusalTextMax)},
      {{"PYLD 0 0 0 0 0 0.0010 0 nan 0.5 0.25"}, 8, "PYLD nan"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines[0].substr(0, 40));
    const size_t messages = world->messages().size();
    ostrel1_capsule *b = Load(c.lines, "Refusing" + std::to_string(n++));
    EXPECT_EQ(world->messages().size(), messages);
    if (c.field == 0) {
      EXPECT_EQ(b->refusal_count, 0u);
      continue;
    }
    ASSERT_EQ(b->refusal_count, 1u);
    EXPECT_EQ(b->refusals[0].kind, ostrel1::kRefusalScenarioValue);
    EXPECT_EQ(b->refusals[0].field, c.field);
    EXPECT_EQ(std::string(b->refusals[0].text), c.text);
  }
}

TEST_F(PersistTest, LoadingPosesTheMechanismsTheTrunkStillCarries) {
  const std::vector<std::string> mechanisms = {"SOLP 0 0.3 1 0.25", "HTCH 2 1.0 1 0.6 1 0.7"};

  ostrel1_capsule *b = Load(mechanisms, "WithTrunk");
  EXPECT_EQ(AnimState(loaded, b->solar_deploy_anim), 0.3);
  EXPECT_EQ(AnimState(loaded, b->solar_track_anim), 0.25);
  EXPECT_EQ(AnimState(loaded, b->trunk_release_anim), 0.7);
  EXPECT_EQ(AnimState(loaded, b->grapple_anim), 1.0);
  EXPECT_EQ(AnimState(loaded, b->hatch_anim), 0.6);

  // Unless the trunk flag is exactly 0 the trunk's mechanisms keep the
  // poses class set-up gave them.
  const struct {
    const char *flag;
    int value;
    bool trunk_on;
  } cases[] = {{"0", 0, true}, {"1", 1, false}, {"2", 2, false}, {"-1", -1, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flag);
    std::vector<std::string> lines = mechanisms;
    lines.push_back(std::string("PYLD 1 0 1 ") + c.flag);
    b = Load(lines, std::string("TrunkFlag") + c.flag);
    EXPECT_EQ(b->trunk_jettisoned, c.value);
    EXPECT_EQ(AnimState(loaded, b->solar_deploy_anim),
              c.trunk_on ? 0.3 : AnimState(rec, cap->solar_deploy_anim));
    EXPECT_EQ(AnimState(loaded, b->solar_track_anim),
              c.trunk_on ? 0.25 : AnimState(rec, cap->solar_track_anim));
    EXPECT_EQ(AnimState(loaded, b->trunk_release_anim),
              c.trunk_on ? 0.7 : AnimState(rec, cap->trunk_release_anim));
    EXPECT_EQ(AnimState(loaded, b->grapple_anim), 1.0);
    EXPECT_EQ(AnimState(loaded, b->hatch_anim), 0.6);
  }
}

// Every PYLD value is read in its place, whatever the one before held: the
// flags take any integer, and a ballast outside 0 to 6,000 kg (or not a
// number) is the one value refused on its own, keeping what an earlier line
// set (77 kg here) while the touchdown timer and the glow after it are
// still read; the refusal reaches the telemetry's list. Each line is
// loaded, saved and loaded again.
TEST_F(PersistTest, PyldLinesRoundTripWithEveryFieldInItsPlace) {
  struct Case {
    const char *line;
    int flags[5];         // nose cone, hatch, fairings, trunk, charred
    double ballast;       // kg
    const char *refusal;  // the ballast refused, as the telemetry lists it; null: none
    const char *saved;
  } cases[] = {
      {"PYLD 0 0 0 0 0 0.0010 0 0 0.5 0.25", {0, 0, 0, 0, 0}, 0.0, nullptr,
       "PYLD 0 0 0 0 0 0.0010 0 0.0 0.5000 0.2500"},
      {"PYLD 1 1 1 1 1 0.0010 0 150 0.5 0.25", {1, 1, 1, 1, 1}, 150.0, nullptr,
       "PYLD 1 1 1 1 1 0.0010 0 150.0 0.5000 0.2500"},
      {"PYLD 1 0 1 2 0 0.0010 0 150.0 0.5 0.25", {1, 0, 1, 2, 0}, 150.0, nullptr,
       "PYLD 1 0 1 2 0 0.0010 0 150.0 0.5000 0.2500"},
      {"PYLD 2 -1 7 0 2 0.0010 3 6000 0.5 0.25", {2, -1, 7, 0, 2}, 6000.0, nullptr,
       "PYLD 2 -1 7 0 2 0.0010 3 6000.0 0.5000 0.2500"},
      {"PYLD 0 0 0 0 0 0.0010 0 -0 0.5 0.25", {0, 0, 0, 0, 0}, 0.0, nullptr,
       "PYLD 0 0 0 0 0 0.0010 0 0.0 0.5000 0.2500"},
      {"PYLD -1 7 2 -1 7 0.0010 0 -5 0.5 0.25", {-1, 7, 2, -1, 7}, 77.0, "PYLD -5",
       "PYLD -1 7 2 -1 7 0.0010 0 77.0 0.5000 0.2500"},
      {"PYLD 7 2 -1 7 -1 0.0010 0 7000 0.5 0.25", {7, 2, -1, 7, -1}, 77.0, "PYLD 7000",
       "PYLD 7 2 -1 7 -1 0.0010 0 77.0 0.5000 0.2500"},
      {"PYLD 0 1 0 1 0 0.0010 0 nan 0.5 0.25", {0, 1, 0, 1, 0}, 77.0, "PYLD nan",
       "PYLD 0 1 0 1 0 0.0010 0 77.0 0.5000 0.2500"},
      {"PYLD 0 0 0 0 0 0.0010 0 6000.1 0.5 0.25", {0, 0, 0, 0, 0}, 77.0, "PYLD 6000.1",
       "PYLD 0 0 0 0 0 0.0010 0 77.0 0.5000 0.2500"},
      {"PYLD 0 0 0 0 0 0.0010 0 1e999 0.5 0.25", {0, 0, 0, 0, 0}, 77.0, "PYLD 1e999",
       "PYLD 0 0 0 0 0 0.0010 0 77.0 0.5000 0.2500"},
  };
  auto telemetry = [](sim::Vessel *v) {
    Ostrel1Telemetry t{};
    t.version = OSTREL1_TELEMETRY_VERSION;
    t.size = sizeof t;
    EXPECT_EQ(ostrel1_telemetry(static_cast<OBJHANDLE>(v), &t), OSTREL1_TELEMETRY_OK);
    return t;
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const ostrel1_capsule *first = Load({"PYLD 0 0 0 0 0 0.0010 0 77", c.line}, "Pyld" + std::to_string(n++));
    const std::string saved = ModuleLinesOf(SaveBlock(loaded->name)).at(4);
    EXPECT_EQ(saved, c.saved);
    const Ostrel1Telemetry t = telemetry(loaded);
    ASSERT_EQ(t.refusal_count, c.refusal != nullptr ? 1u : 0u);
    if (c.refusal != nullptr) {
      EXPECT_EQ(t.refusals[0].kind, OSTREL1_REFUSAL_SCENARIO_VALUE);
      EXPECT_EQ(t.refusals[0].field, 8);
      EXPECT_STREQ(t.refusals[0].text, c.refusal);
    }

    const ostrel1_capsule *again = Load({saved}, "Pyld" + std::to_string(n++));
    for (const ostrel1_capsule *b : {first, again}) {
      const int flags[5] = {b->nosecone_jettisoned, b->hatch_removed, b->fairings_jettisoned, b->trunk_jettisoned,
                            b->heatshield_charred};
      EXPECT_EQ(std::vector<int>(flags, flags + 5), std::vector<int>(c.flags, c.flags + 5));
      EXPECT_EQ(b->ballast_mass, c.ballast);
      EXPECT_FALSE(std::signbit(b->ballast_mass)) << "minus zero would show as -0.0kg";
      EXPECT_EQ(b->touchdown_timer, 0.5);
      EXPECT_EQ(b->glow_level, 0.25);
    }
    EXPECT_EQ(telemetry(loaded).refusal_count, 0u);
    EXPECT_EQ(ModuleLinesOf(SaveBlock(loaded->name)).at(4), saved);
  }
}

// ---------------------------------------------------------------- whole scenarios

TEST_F(PersistTest, ASavedTargetIsStillFoundAfterLoading) {
  std::strcpy(cap->target_name, "Landing Zone");
  cap->edl_state = 1;
  const std::vector<std::string> block = SaveBlock();
  world->AddBase("Landing Zone", 0.0, 0.05);
  ostrel1_capsule *b = Load(block);
  world->PlaceVessel(loaded, 0.0, 0.0, 120000.0, {0, 0, 3000}, testing_support::HorizonAttitude(0, 0));
  PreStep(0.1);
  EXPECT_EQ(b->edl_state, 1);  // a lost target would have dropped it to the fallback schedule
  EXPECT_GT(b->target_range, 0.0);
}

TEST_F(PersistTest, AScenarioWithSeveralVesselsRoundTripsThroughTheHostsFiles) {
  // A capsule that has dropped its trunk, carrying another vessel as payload.
  cap->nosecone_jettisoned = 1;
  cap->fairings_jettisoned = 1;
  cap->JettisonTrunk();
  ASSERT_NE(world->FindVessel("Ostrel_Trunk"), nullptr);
  sim::Vessel *cargo = world->CreateVessel("Cargo", "ostrel1_capsule", FlyingStatus(*world, 100000.0));
  ASSERT_TRUE(world->Attach(rec, FreeChildPoint(rec), cargo, PointById(cargo, "LV")));
  std::strcpy(cap->target_name, "Landing Zone");
  cap->ballast_mass = 321.5;
  cap->edl_state = 1;
  cap->hud_reentry_page = 1;
  cap->glow_level = 0.5;

  const std::string saved = sim::SaveScenarioText(*world, "three vessels");

  rec = nullptr;
  cap = nullptr;
  world.reset();
  world = testing_support::MakeWorld();
  sim::LoadScenarioText(*world, saved, "three_vessels.scn");
  rec = world->FindVessel("Ostrel");
  ASSERT_NE(rec, nullptr);
  cap = Capsule(rec);

  EXPECT_EQ(world->vessels().size(), 3u);
  sim::Vessel *trunk = world->FindVessel("Ostrel_Trunk");
  ASSERT_NE(trunk, nullptr);
  EXPECT_EQ(trunk->class_name, "ostrel1/ostrel1_trunk");
  bool carried = false;
  for (auto &a : rec->attachments) carried |= (!a->toparent && a->mate_vessel == world->FindVessel("Cargo"));
  EXPECT_TRUE(carried);

  EXPECT_EQ(cap->trunk_jettisoned, 1);
  EXPECT_EQ(cap->edl_state, 1);
  EXPECT_EQ(cap->hud_reentry_page, 1);
  EXPECT_EQ(cap->glow_level, 0.5);
  EXPECT_STREQ(cap->target_name, "Landing Zone");
  EXPECT_EQ(cap->ballast_mass, 321.5);
  // Post-creation rebuilt the bare capsule from the flags.
  EXPECT_TRUE(rec->meshes.at(ostrel1::kMeshTrunk).deleted);

  // Saving the loaded world gives the same file.
  EXPECT_EQ(sim::SaveScenarioText(*world, "three vessels"), saved);
}

}  // namespace
