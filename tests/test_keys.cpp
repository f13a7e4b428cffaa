// The crew's keys and the three input boxes, driven as the host drives them:
// buffered key presses with a key-state array, boxes answered by typing.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

using testing_support::CapsuleTest;
using testing_support::FlyingStatus;
using testing_support::FreeChildPoint;
using testing_support::PointById;

namespace {

// Host key codes.
const DWORD kW = KEYCODE_W, kE = KEYCODE_E, kY = KEYCODE_Y, kP = KEYCODE_P, kS = KEYCODE_S, kD = KEYCODE_D,
            kG = KEYCODE_G, kJ = KEYCODE_J, kK = KEYCODE_K, kC = KEYCODE_C, kV = KEYCODE_V, kB = KEYCODE_B,
            kN = KEYCODE_N, kM = KEYCODE_M, kL = KEYCODE_L;

// Base for the key tests. A test sets capsule fields or the shared ostrel1 variables, sends a key
// through Press, and then reads the fields, the host's pending box or the attachments. KeyState
// gives a snapshot to compare before and after, and CloseBoxes clears what a press left open.
class KeyTest : public CapsuleTest {
 protected:
  void SetUp() override {
    CapsuleTest::SetUp();
    // The array is a plain member with no initial value, and a stray high bit at a Shift or Ctrl
    // index would make the capsule hand every press back.
    std::memset(kstate, 0, sizeof kstate);
  }

  // Sends a key-down event. The result is 1 when the capsule consumed the key, even if the key had
  // no effect, and 0 when it hands the key back to the host.
  int Press(DWORD key) { return cap->clbkConsumeBufferedKey(key, true, kstate); }

  // Everything a key may change, so a test can show a key changed nothing.
  std::vector<int> KeyState() const {
    // An open box counts as 1, so a key that does nothing but open a box also shows up as a
    // change.
    return {cap->edl_state,           cap->reentry_rcs_mode,       cap->hatch_state,
            cap->grapple_state,       cap->hud_reentry_page,       cap->solar_deploy_state,
            cap->solar_track_state,   cap->trunk_release_state,    cap->external_view,
            cap->fairings_jettisoned, world->HasInputBox() ? 1 : 0};
  }

  void CloseBoxes() {
    while (world->HasInputBox()) world->CancelInputBox();
  }

  // One byte for each key code, indexed by that code; bit 7 is set while the key is held.
  char kstate[256];
};

// ---------------------------------------------------------------- the gate

TEST_F(KeyTest, ShiftOrCtrlHeldHandsThePressBack) {
  // The four codes are the left and right Shift and Ctrl keys. The array is cleared on each pass
  // so that every one of them is shown to block the press alone.
  for (int modifier : {42, 54, 29, 157}) {
    SCOPED_TRACE(modifier);
    std::memset(kstate, 0, sizeof kstate);
    kstate[modifier] = static_cast<char>(0x80);
    const std::vector<int> before = KeyState();
    // C and E both change a state when no modifier is held, so an unchanged snapshot shows the
    // gate stopped them.
    EXPECT_EQ(Press(kC), 0);
    EXPECT_EQ(Press(kE), 0);
    EXPECT_EQ(KeyState(), before);
  }
}

TEST_F(KeyTest, AltHeldOrLowBitsSetStillRunTheCommand) {
  // Alt (56, 184) is not a gate key, and only bit 7 marks a held key.
  kstate[56] = static_cast<char>(0x80);
  kstate[184] = static_cast<char>(0x80);
  // 0x7F sets every bit except bit 7, so this Shift entry still counts as released and C goes
  // through.
  kstate[42] = 0x7F;
  kstate[29] = 0x01;
  EXPECT_EQ(Press(kC), 1);
  EXPECT_EQ(cap->hud_reentry_page, 1);
}

TEST_F(KeyTest, ReleasesAndUnboundKeysAreNotConsumed) {
  const std::vector<int> before = KeyState();
  // C is a bound key, so the 0 here comes from the release alone.
  EXPECT_EQ(cap->clbkConsumeBufferedKey(kC, false, kstate), 0);
  // 2302 is far beyond the 256 entries of the key-state array and must still come back as a plain
  // unconsumed key.
  for (DWORD unbound : {0u, 16u, 19u, 30u, 33u, 51u, 255u, 2302u}) EXPECT_EQ(Press(unbound), 0) << unbound;
  EXPECT_EQ(KeyState(), before);
}

// Consuming a key and acting on it are separate: these presses return 1 although the trunk is gone
// or no payload slot is free. The snapshot is taken after those conditions are set, so only the
// presses could alter it.
TEST_F(KeyTest, YAndKeysWhoseConditionFailsAreConsumedWithoutEffect) {
  cap->trunk_jettisoned = 1;
  ostrel1::free_payload_slots = 0;
  const std::vector<int> before = KeyState();
  for (DWORD key : {kY, kV, kB, kM, kP}) EXPECT_EQ(Press(key), 1) << key;
  // A negative slot count must block P just as 0 does.
  ostrel1::free_payload_slots = -1;
  EXPECT_EQ(Press(kP), 1);
  EXPECT_EQ(KeyState(), before);
}

// ---------------------------------------------------------------- the key table

struct StateKeyCase {
  const char *what;
  DWORD key;
  // Selects which int member of the capsule the row is about; the test reads and writes it as
  // cap->*field.
  int ostrel1_capsule::*field;
  int before;
  int after;
  // Sets up what the row depends on, such as a missing trunk. It runs before the field receives
  // its starting value, so that value wins if both touch the same member.
  std::function<void(ostrel1_capsule &)> prepare;
};

TEST_F(KeyTest, EachKeyMovesItsStateAsTheTableSays) {
  auto none = [](ostrel1_capsule &) {};
  auto trunk_gone = [](ostrel1_capsule &c) { c.trunk_jettisoned = 1; };
  auto fairings_gone = [](ostrel1_capsule &c) { c.fairings_jettisoned = 1; };
  auto guided = [](ostrel1_capsule &c) { c.edl_state = 1; };
  auto landing = [](ostrel1_capsule &c) { c.edl_state = 3; };
  // Hatch and grapple share a cycle: 0 and 3 go to 1, 1 and 2 go to 3, and any other value is left
  // alone. The plain switches turn 0 into 1 and any other listed value into 0. Array deployment
  // counts down, from 2 stowed through 1 deploying to 0 deployed. The V rows that have a trunk
  // start with the fairings gone, so that only the deployment state is in play.
  const StateKeyCase cases[] = {
      {"E on", kE, &ostrel1_capsule::edl_state, 0, 1, none},
      {"E off from entry", kE, &ostrel1_capsule::edl_state, 1, 0, none},
      {"E off from fallback", kE, &ostrel1_capsule::edl_state, 2, 0, none},
      {"E off from landing", kE, &ostrel1_capsule::edl_state, 3, 0, none},
      {"D on", kD, &ostrel1_capsule::reentry_rcs_mode, 0, 1, none},
      {"D off", kD, &ostrel1_capsule::reentry_rcs_mode, 1, 0, none},
      {"D off from odd value", kD, &ostrel1_capsule::reentry_rcs_mode, 5, 0, none},
      {"G opens closed", kG, &ostrel1_capsule::hatch_state, 0, 1, none},
      {"G opens closing", kG, &ostrel1_capsule::hatch_state, 3, 1, none},
      {"G closes opening", kG, &ostrel1_capsule::hatch_state, 1, 3, none},
      {"G closes open", kG, &ostrel1_capsule::hatch_state, 2, 3, none},
      {"G leaves unknown", kG, &ostrel1_capsule::hatch_state, 7, 7, none},
      {"K deploys stowed", kK, &ostrel1_capsule::grapple_state, 0, 1, none},
      {"K deploys stowing", kK, &ostrel1_capsule::grapple_state, 3, 1, none},
      {"K stows deploying", kK, &ostrel1_capsule::grapple_state, 1, 3, none},
      {"K stows deployed", kK, &ostrel1_capsule::grapple_state, 2, 3, none},
      {"K leaves unknown", kK, &ostrel1_capsule::grapple_state, -4, -4, none},
      {"C to reentry page", kC, &ostrel1_capsule::hud_reentry_page, 0, 1, none},
      {"C to main page", kC, &ostrel1_capsule::hud_reentry_page, 1, 0, none},
      {"C from odd value", kC, &ostrel1_capsule::hud_reentry_page, 4, 0, none},
      {"V starts deployment", kV, &ostrel1_capsule::solar_deploy_state, 2, 1, fairings_gone},
      {"V while deploying", kV, &ostrel1_capsule::solar_deploy_state, 1, 1, fairings_gone},
      {"V when deployed", kV, &ostrel1_capsule::solar_deploy_state, 0, 0, fairings_gone},
      {"V without trunk", kV, &ostrel1_capsule::solar_deploy_state, 2, 2, trunk_gone},
      {"B tracking to locking", kB, &ostrel1_capsule::solar_track_state, 1, 2, none},
      {"B locking to tracking", kB, &ostrel1_capsule::solar_track_state, 2, 1, none},
      {"B locked to tracking", kB, &ostrel1_capsule::solar_track_state, 3, 1, none},
      {"B before first deployment", kB, &ostrel1_capsule::solar_track_state, 0, 0, none},
      {"B without trunk", kB, &ostrel1_capsule::solar_track_state, 1, 1, trunk_gone},
      {"M releases", kM, &ostrel1_capsule::trunk_release_state, 0, 1, none},
      {"M whatever the state", kM, &ostrel1_capsule::trunk_release_state, 2, 1, none},
      {"M without trunk", kM, &ostrel1_capsule::trunk_release_state, 0, 0, trunk_gone},
      {"N to external", kN, &ostrel1_capsule::external_view, 0, 1, none},
      {"N to cockpit", kN, &ostrel1_capsule::external_view, 1, 0, none},
      {"N from odd value", kN, &ostrel1_capsule::external_view, 3, 0, none},
      // The guidance mode switches only while the automatic mode is off.
      {"L to precision", kL, &ostrel1_capsule::guidance_mode, 0, 1, none},
      {"L to classic", kL, &ostrel1_capsule::guidance_mode, 1, 0, none},
      {"L during a guided entry", kL, &ostrel1_capsule::guidance_mode, 0, 0, guided},
      {"L during the landing", kL, &ostrel1_capsule::guidance_mode, 1, 1, landing},
  };
  for (const StateKeyCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilds the world for each row, so a trunk or fairing removed by one row is back for the
    // next. The first TearDown pairs with the SetUp that the framework ran before the test body.
    TearDown();
    SetUp();
    c.prepare(*cap);
    cap->*c.field = c.before;
    // Rows whose state stays put expect 1 as well, since a bound key is consumed either way.
    EXPECT_EQ(Press(c.key), 1);
    EXPECT_EQ(cap->*c.field, c.after);
  }
}

// Switching a mode off must not leave thrusters firing at the level last commanded. Each case
// raises the seven groups to 0.7, forces the mode on through its field, and presses the key that
// ends it.
TEST_F(KeyTest, SwitchingEntryModesOffZeroesTheAttitudeGroups) {
  const THGROUP_TYPE zeroed[] = {THGROUP_ATT_PITCHUP,  THGROUP_ATT_PITCHDOWN, THGROUP_ATT_YAWLEFT,
                                 THGROUP_ATT_YAWRIGHT, THGROUP_ATT_BANKLEFT,  THGROUP_ATT_BANKRIGHT,
                                 THGROUP_ATT_BACK};
  struct Case {
    DWORD key;
    int ostrel1_capsule::*field;
    int before;
  } cases[] = {{kE, &ostrel1_capsule::edl_state, 1},
               {kE, &ostrel1_capsule::edl_state, 2},
               {kE, &ostrel1_capsule::edl_state, 3},
               {kD, &ostrel1_capsule::reentry_rcs_mode, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " from " << c.before);
    for (THGROUP_TYPE g : zeroed) cap->SetThrusterGroupLevel(g, 0.7);
    // Serves as a control: if the key cleared all groups instead of the listed ones, this level
    // would drop too.
    cap->SetThrusterGroupLevel(THGROUP_ATT_UP, 0.7);
    cap->*c.field = c.before;
    EXPECT_EQ(Press(c.key), 1);
    EXPECT_EQ(cap->*c.field, 0);
    for (THGROUP_TYPE g : zeroed) EXPECT_EQ(cap->GetThrusterGroupLevel(g), 0.0) << "group " << g;
    // Translation other than "back" is not an attitude group and is kept.
    EXPECT_EQ(cap->GetThrusterGroupLevel(THGROUP_ATT_UP), 0.7);
  }
  // Switching on touches no group.
  cap->SetThrusterGroupLevel(THGROUP_ATT_PITCHUP, 0.4);
  // The loop has left edl_state at 0, so this press turns the mode on, and the 0.4 set above must
  // survive it.
  Press(kE);
  EXPECT_EQ(cap->edl_state, 1);
  EXPECT_EQ(cap->GetThrusterGroupLevel(THGROUP_ATT_PITCHUP), 0.4);
}

TEST_F(KeyTest, VJettisonsTheFairingsAndStartsDeploymentInOnePress) {
  ASSERT_EQ(cap->fairings_jettisoned, 0);
  // Counted before the press, because the jettisoned fairings are expected to raise the number of
  // vessels.
  const size_t vessels_before = world->vessels().size();
  EXPECT_EQ(Press(kV), 1);
  EXPECT_EQ(cap->fairings_jettisoned, 1);
  EXPECT_EQ(cap->solar_deploy_state, 1);
  EXPECT_GT(world->vessels().size(), vessels_before);  // the fairings fly on as vessels of their own
}

// A second capsule takes hold of this one by its XS point. While that link exists K is consumed
// but moves nothing; without it the same press would turn 0 into 1 and 2 into 3.
TEST_F(KeyTest, KLeavesTheGrappleAloneWhileTheVesselHangsOnIt) {
  sim::Vessel *arm = world->CreateVessel("Arm", "ostrel1_capsule", FlyingStatus(*world, 100000.0));
  sim::Attachment *holder = FreeChildPoint(arm);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(world->Attach(arm, holder, rec, PointById(rec, "XS")));
  // Confirms that the link landed on the very point kept in grapple_attachment, so the loop below
  // tests the held case.
  ASSERT_NE(cap->GetAttachmentStatus(cap->grapple_attachment), nullptr);
  for (int state : {0, 1, 2, 3}) {
    cap->grapple_state = state;
    EXPECT_EQ(Press(kK), 1);
    EXPECT_EQ(cap->grapple_state, state);
  }
}

TEST_F(KeyTest, NTogglesTheCameraAndTwoPressesRestoreIt) {
  struct View {
    double x, y, z;
  };
  // Returns a copy of the current offset, so the view saved in cockpit does not change when N
  // moves the camera.
  auto offset = [&] { return View{rec->camera_offset.x, rec->camera_offset.y, rec->camera_offset.z}; };
  ASSERT_TRUE(cap->clbkLoadGenericCockpit());
  const View cockpit = offset();
  EXPECT_EQ(cockpit.x, 0.0);
  EXPECT_EQ(cockpit.y, 0.0);
  EXPECT_EQ(cockpit.z, 0.1);

  // Starts from a null camera target, so finding the capsule there after N shows that the press
  // put it there.
  world->AttachCamera(nullptr, 0);
  Press(kN);
  EXPECT_EQ(offset().x, 0.0);
  EXPECT_EQ(offset().y, 2.25);
  EXPECT_EQ(offset().z, -3.5);
  EXPECT_EQ(world->camera_target(), cap->GetHandle());
  EXPECT_EQ(world->camera_mode(), 2);

  Press(kN);
  EXPECT_EQ(offset().z, cockpit.z);
  EXPECT_EQ(offset().y, cockpit.y);

  // Any value other than 1 counts as the cockpit view when the cockpit is reloaded.
  cap->external_view = 2;
  EXPECT_TRUE(cap->clbkLoadGenericCockpit());
  EXPECT_EQ(offset().z, 0.1);
}

TEST_F(KeyTest, JReleasesAnAttachedPayload) {
  sim::Vessel *cargo = world->CreateVessel("Cargo", "ostrel1_capsule", FlyingStatus(*world, 100000.0));
  sim::Attachment *bay = FreeChildPoint(rec);
  ASSERT_NE(bay, nullptr);
  ASSERT_TRUE(world->Attach(rec, bay, cargo, PointById(cargo, "LV")));
  // Set to 0 so that the change to -1 is visible. The value -1 is no count: it keeps P from
  // opening its box until a later step counts the free bays again.
  ostrel1::free_payload_slots = 0;
  EXPECT_EQ(Press(kJ), 1);
  EXPECT_EQ(bay->mate_vessel, nullptr);
  EXPECT_EQ(ostrel1::free_payload_slots, -1);
}

// ---------------------------------------------------------------- opening the boxes

TEST_F(KeyTest, BoxKeysOpenTheirBoxesWithContext) {
  struct Case {
    DWORD key;
    const char *title;
  } cases[] = {{kW, "Enter Ballast Mass (kg, 0-6000)"},
               {kP, "Enter Payload by Name"},
               {kS, "Enter Landing Target Name"}};
  // P opens its box only with a free slot, so the count has to be positive for this table.
  ostrel1::free_payload_slots = 2;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    // Both shared pointers are cleared on each pass, so a value found after the press was set by
    // that press and not by an earlier key.
    ostrel1::input_vessel = nullptr;
    ostrel1::gravity_body = nullptr;
    EXPECT_EQ(Press(c.key), 1);
    const sim::InputBox *box = world->PendingInputBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title, c.title);
    EXPECT_EQ(box->vislen, 50);
    EXPECT_EQ(box->initial, "");
    // The ballast and target boxes tell their callbacks whose they are.
    EXPECT_EQ(box->usrdata, c.key == kP ? nullptr : cap->GetHandle());
    // P passes no user data and leaves the capsule in the shared input_vessel instead, while S
    // alone also records the gravity body.
    EXPECT_EQ(ostrel1::input_vessel, c.key == kP ? cap->GetHandle() : nullptr);
    EXPECT_EQ(ostrel1::gravity_body, c.key == kS ? cap->GetGravityRef() : nullptr);
    // A box left open here could be taken for the next key's box.
    CloseBoxes();
  }
}

TEST_F(KeyTest, WAndSRecomputeTheEmptyMassAtOnceButPDoesNot) {
  for (DWORD key : {kW, kS}) {
    // 1 kg is far below any real empty mass, so a result above 3000 shows that the press itself
    // recomputed it, before the box is answered.
    rec->empty_mass = 1.0;
    Press(key);
    EXPECT_GT(cap->GetEmptyMass(), 3000.0) << key;
    CloseBoxes();
  }
  // A free slot makes P really open its box, so the unchanged 1 kg is not just the result of a
  // blocked key.
  ostrel1::free_payload_slots = 1;
  rec->empty_mass = 1.0;
  Press(kP);
  EXPECT_EQ(cap->GetEmptyMass(), 1.0);
}

TEST_F(KeyTest, PayloadBoxOpensOnlyWithFreeSlots) {
  for (int slots : {-1, 0, 1, 3}) {
    ostrel1::free_payload_slots = slots;
    EXPECT_EQ(Press(kP), 1);
    EXPECT_EQ(world->HasInputBox(), slots > 0) << slots;
    CloseBoxes();
  }
}

// ---------------------------------------------------------------- the boxes' entries

TEST_F(KeyTest, BallastEntriesWithinZeroToSixThousandAreTaken) {
  // The entry is read as a leading number: spaces before it and text after it are ignored, so "
  // 150.5 kg" gives 150.5. Both limits are included, while text without a number, nan, inf and a
  // value too large for a double, such as 1e400, are refused.
  struct Case {
    const char *text;
    bool accepted;
    double ballast;
  } cases[] = {
      {"0", true, 0.0},     {"6000", true, 6000.0}, {"  150.5 kg", true, 150.5}, {"1e3", true, 1000.0},
      {"6000.1", false, 0}, {"-1", false, 0},       {"-0.001", false, 0},        {"abc", false, 0},
      {"", false, 0},       {"   ", false, 0},      {"nan", false, 0},           {"inf", false, 0},
      {"1e400", false, 0},  {"-0", true, 0.0},      {"-0.0", true, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // 42 kg and 3 slots are marker values. A refused entry must leave both as they are; an
    // accepted one replaces the mass and sets the slot count to -1, which asks for a new count.
    cap->ballast_mass = 42.0;
    ostrel1::free_payload_slots = 3;
    Press(kW);
    EXPECT_EQ(world->AnswerInputBox(c.text), c.accepted);
    // This comparison cannot tell -0.0 from 0.0, since the two are equal as doubles. The HUD text
    // checked below is what shows the sign.
    EXPECT_EQ(cap->ballast_mass, c.accepted ? c.ballast : 42.0);
    EXPECT_EQ(ostrel1::free_payload_slots, c.accepted ? -1 : 3);
    // What the crew sees: minus zero would read "-0.0kg".
    char expected[64];
    std::snprintf(expected, sizeof expected, "W = Set Ballast %0.1fkg", c.accepted ? c.ballast : 42.0);
    std::string shown;
    // Picks the ballast row by its prefix, wherever the host's own lines place it in the list.
    for (const sim::HudText &t : world->DrawHud(rec, 1024, 768))
      if (t.text.rfind("W = ", 0) == 0) shown = t.text;
    EXPECT_EQ(shown, expected);
    CloseBoxes();
  }
}

TEST_F(KeyTest, TargetEntriesNameAVesselOrABaseOrClearTheTarget) {
  // 255 characters and the closing zero fill the target name exactly, and the 256-character base
  // is one too long.
  const std::string long_base(255, 'B');
  const std::string too_long_base(256, 'C');
  world->AddBase("Gale", 0.1, 0.2);
  world->AddBase(long_base, 0.1, 0.3);
  world->AddBase(too_long_base, 0.1, 0.4);
  world->AddBase("Pad+2", 0.1, 0.5);
  // The first word of an entry is looked up as a name. An entry whose first four letters spell
  // NULL in any case clears the target, so the 300-character one passes although it would not fit,
  // while NUL is only an unknown name.
  struct Case {
    std::string text;
    bool accepted;
    std::string target;
  } cases[] = {
      {"Gale", true, "Gale"},
      {"  Gale crater", true, "Gale"},
      {"Ostrel", true, "Ostrel"},  // a vessel, here the capsule itself
      {"null", true, "NULL"},
      {"NULLIFY", true, "NULL"},
      {"nUlL", true, "NULL"},
      {"NULL" + std::string(296, 'x'), true, "NULL"},
      {"Nowhere", false, "Prev"},
      {"NUL", false, "Prev"},
      {"", false, "Prev"},
      {long_base, true, long_base},
      {too_long_base, false, "Prev"},  // exists, but would not fit: refused
      {"Pad+2", true, "Pad+2"},  // a base the host finds, whatever its name holds
      {"Pad+3", false, "Prev"},
      {std::string(300, 'A'), false, "Prev"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    // Each case starts from Prev, so a refused entry shows as Prev kept and an accepted one as
    // Prev replaced.
    std::strcpy(cap->target_name, "Prev");
    const unsigned refusals_before = cap->refusal_count;
    Press(kS);
    EXPECT_EQ(world->AnswerInputBox(c.text), c.accepted);
    EXPECT_EQ(std::string(cap->target_name), c.target);
    // A refused entry is kept for the telemetry, as typed and cut to fit.
    ASSERT_EQ(cap->refusal_count, refusals_before + (c.accepted ? 0 : 1));
    if (!c.accepted) {
      // The refusals sit in a ring of kRefusalsKept entries, and the count before the entry,
      // modulo that size, gives the slot the new one went into. The count itself keeps growing, so
      // it cannot serve as an index directly.
      const ostrel1::Refusal &r = cap->refusals[refusals_before % ostrel1::kRefusalsKept];
      EXPECT_EQ(r.kind, ostrel1::kRefusalTargetEntry);
      EXPECT_EQ(r.field, 0);
      EXPECT_EQ(std::string(r.text), c.text.substr(0, ostrel1::kRefusalTextMax));
    }
    CloseBoxes();
  }
}

TEST_F(KeyTest, PayloadEntryAttachesTheNamedVessel) {
  sim::Vessel *cargo = world->CreateVessel("Cargo", "ostrel1_capsule", FlyingStatus(*world, 100000.0));
  PreStep(0.1);  // the recount finds the capsule's free bays
  // Without a free slot P would open no box and the answers below would have nothing to reach.
  ASSERT_GT(ostrel1::free_payload_slots, 0);

  // An empty entry, blanks and names that belong to no vessel are refused, and the slot count
  // stays positive, so P can open the box again for the next try.
  for (const char *bad : {"", "   ", "Nobody", "Mars"}) {
    Press(kP);
    EXPECT_FALSE(world->AnswerInputBox(bad)) << bad;
    CloseBoxes();
  }
  Press(kP);
  // Only the first word names the vessel, as in the target box.
  EXPECT_TRUE(world->AnswerInputBox("Cargo and more words"));
  bool attached = false;
  // Looks through all child points instead of one fixed bay, so the test does not depend on which
  // free bay the capsule picks.
  for (auto &a : rec->attachments) attached |= (!a->toparent && a->mate_vessel == cargo);
  EXPECT_TRUE(attached);
}

}  // namespace
