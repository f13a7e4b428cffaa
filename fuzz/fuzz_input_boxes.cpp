// The capsule's three input-box callbacks with arbitrary text, called
// directly (in a buffer of exactly the text's size, so any read or write past
// it is caught) and through the host after the keys W, P and S, interleaved
// with steps and payload releases.
//
// Input: a program of operations, each an opcode byte, then for the text
// operations a two-byte length and that many bytes of text.
//
// What must hold besides not crashing: after every operation the invariants
// of fuzz/invariants.h on both capsules, and each callback's answer matches
// what changed: a rejected entry changes nothing; an accepted ballast lies
// within 0..6000 and requests a recount; an accepted target is "NULL" or
// exactly the entry's first word, naming an object or a base; an accepted
// payload hangs one more vessel on the capsule. Ballast and target belong to
// the capsule that opened the box: the other capsule's never change.
#include <strings.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/driver.h"
#include "sim/units.h"

namespace {

using namespace hardening;

constexpr double kDeg = sim::kRadPerDeg;
const size_t kMaxText = 600;
const int kMaxOperations = 48;

// Key codes of the three box keys and the payload release.
const DWORD kKeyW = KEYCODE_W, kKeyP = KEYCODE_P, kKeyS = KEYCODE_S, kKeyJ = KEYCODE_J;

void AddBases(sim::World &world) {
  world.AddBase("Meridian", 0.0, 17.388 * kDeg);
  world.AddBase(std::string(255, 'B'), 1.0 * kDeg, 1.0 * kDeg);  // the longest name that fits
  world.AddBase(std::string(256, 'C'), 2.0 * kDeg, 2.0 * kDeg);  // one too long
}
RecycledWorld recycled(false, AddBases);

struct Scene {
  sim::World *world;
  sim::Vessel *capsule;
  sim::Vessel *payload;  // another capsule: it has free parent-side points
};

std::string FirstWord(const std::string &text) {
  // As C text: whatever follows an embedded NUL is not seen.
  const std::string s(text.c_str());
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  size_t e = b;
  while (e < s.size() && !std::isspace(static_cast<unsigned char>(s[e]))) ++e;
  return s.substr(b, e - b);
}

int AttachedChildren(const sim::World &world) {
  int n = 0;
  for (const auto &v : world.vessels())
    for (const auto &a : v->attachments)
      if (!a->toparent && a->mate_vessel != nullptr) ++n;
  return n;
}

enum class Box { kBallast, kPayload, kTarget, kOther };

Box BoxOf(InputBoxCallback cb) {
  if (cb == &ostrel1_capsule::BallastInput) return Box::kBallast;
  if (cb == &ostrel1_capsule::PayloadInput) return Box::kPayload;
  if (cb == &ostrel1_capsule::TargetInput) return Box::kTarget;
  return Box::kOther;
}

// Runs one answer to a box of the given kind and checks its result against
// what it changed. `answer` delivers the text and returns the callback's result.
template <typename Answer>
void AnswerAndCheck(Scene &s, Box box, const std::string &text, Answer answer) {
  const ostrel1_capsule &c = *CapsuleOf(s.capsule);
  const ostrel1_capsule &other = *CapsuleOf(s.payload);
  const double ballast_before = c.ballast_mass;
  const int slots_before = ostrel1::free_payload_slots;
  const std::string target_before = c.target_name;
  const double other_ballast = other.ballast_mass;
  const std::string other_target = other.target_name;
  const int children_before = AttachedChildren(*s.world);

  const bool accepted = answer();

  const int children = AttachedChildren(*s.world);
  FUZZ_REQUIRE(other.ballast_mass == other_ballast && other_target == other.target_name, "answer",
          "an entry in one capsule's box changed another capsule's ballast or target");
  if (box != Box::kBallast)
    FUZZ_REQUIRE(c.ballast_mass == ballast_before, "answer",
            "a box other than the ballast box changed the ballast");
  if (box != Box::kTarget)
    FUZZ_REQUIRE(target_before == c.target_name, "answer", "a box other than the target box changed the target");
  if (box != Box::kPayload)
    FUZZ_REQUIRE(children == children_before, "answer", "a box other than the payload box changed an attachment");

  if (!accepted) {
    FUZZ_REQUIRE(c.ballast_mass == ballast_before && ostrel1::free_payload_slots == slots_before &&
                target_before == c.target_name && children == children_before,
            "rejected entry", "a rejected entry changed something");
    return;
  }
  switch (box) {
    case Box::kBallast:
      FUZZ_REQUIRE(c.ballast_mass >= 0.0 && c.ballast_mass <= 6000.0, "ballast",
              "accepted ballast outside 0..6000");
      FUZZ_REQUIRE(ostrel1::free_payload_slots == -1, "ballast", "accepted ballast requested no recount");
      break;
    case Box::kTarget: {
      const std::string word = FirstWord(text);
      const std::string now = c.target_name;
      if (word.size() >= 4 && strncasecmp(word.c_str(), "NULL", 4) == 0) {
        FUZZ_REQUIRE(now == "NULL", "target", "a word starting with NULL did not clear the target");
      } else {
        FUZZ_REQUIRE(now == word, "target", "accepted target '" + now + "' is not the entry's first word");
        FUZZ_REQUIRE(now.find('+') == std::string::npos, "target", "accepted a name the scenario cannot keep");
        FUZZ_REQUIRE(oapiGetObjectByName(c.target_name) != nullptr ||
                    oapiGetBaseByName(ostrel1::gravity_body, c.target_name) != nullptr,
                "target", "accepted target names nothing");
      }
      break;
    }
    case Box::kPayload:
      FUZZ_REQUIRE(children == children_before + 1, "payload", "accepted payload attached no vessel");
      FUZZ_REQUIRE(ostrel1::free_payload_slots == -1, "payload", "accepted payload requested no recount");
      break;
    case Box::kOther:
      break;
  }
}

// The user data is the handle the capsule's keys give their boxes.
bool CallDirect(const Scene &s, InputBoxCallback cb, const std::string &text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  return cb(nullptr, buf.data(), CapsuleOf(s.capsule)->GetHandle());
}

// A box key, then the answer to whichever box it opened; a box left open by
// a rejection is closed so the next operation starts with none.
void KeyThenAnswer(Scene &s, DWORD key, const std::string &text) {
  char kstate[256] = {};
  CapsuleOf(s.capsule)->clbkConsumeBufferedKey(key, true, kstate);
  if (s.world->HasInputBox()) {
    const Box box = BoxOf(s.world->PendingInputBox()->callback);
    AnswerAndCheck(s, box, text, [&] { return s.world->AnswerInputBox(text); });
  }
  while (s.world->HasInputBox()) s.world->CancelInputBox();
}

void CheckBoth(const Scene &s, const char *where) {
  RequireCapsule(*s.world, *s.capsule, where);
  RequireCapsule(*s.world, *s.payload, where);
  RequireHostState(*s.world, where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::World &world = recycled.Next();
  Scene s{&world, nullptr, nullptr};
  s.capsule = world.CreateVessel("Ostrel", "ostrel1_capsule", VESSELSTATUS{});
  world.PlaceVessel(s.capsule, 0.0, 10.0 * kDeg, 100000.0, {3500, -20, 0},
                    MATRIX3{1, 0, 0, 0, 1, 0, 0, 0, 1});
  s.payload = world.CreateVessel("Payload", "ostrel1_capsule", VESSELSTATUS{});
  world.PlaceVessel(s.payload, 0.0, 10.001 * kDeg, 100000.0, {3500, -20, 0},
                    MATRIX3{1, 0, 0, 0, 1, 0, 0, 0, 1});
  world.CreateVessel("Cargo Box", "ostrel1/ostrel1_nosecone", VESSELSTATUS{});  // no point to hang it by
  world.StepBy(1.0 / 60.0);  // the first pre-step counts the payload slots
  CheckBoth(s, "set-up");

  Bytes in(data, size);
  for (int op = 0; op < kMaxOperations && !in.empty(); ++op) {
    const uint8_t code = in.U8() % 8;
    std::string text;
    if (code < 6) text = in.Text(kMaxText);
    switch (code) {
      case 0:
        AnswerAndCheck(s, Box::kBallast, text,
                       [&] { return CallDirect(s, &ostrel1_capsule::BallastInput, text); });
        break;
      case 1:
        AnswerAndCheck(s, Box::kPayload, text,
                       [&] { return CallDirect(s, &ostrel1_capsule::PayloadInput, text); });
        break;
      case 2:
        AnswerAndCheck(s, Box::kTarget, text,
                       [&] { return CallDirect(s, &ostrel1_capsule::TargetInput, text); });
        break;
      case 3:
        KeyThenAnswer(s, kKeyW, text);
        break;
      case 4:
        KeyThenAnswer(s, kKeyP, text);
        break;
      case 5:
        KeyThenAnswer(s, kKeyS, text);
        break;
      case 6:
        world.StepBy(1.0 / 60.0);
        break;
      default: {
        char kstate[256] = {};
        CapsuleOf(s.capsule)->clbkConsumeBufferedKey(kKeyJ, true, kstate);
        break;
      }
    }
    CheckBoth(s, "after an operation");
  }
  return 0;
}
