// Arbitrary lines as a capsule's scenario block, through the host's creation
// path (class set-up, clbkLoadStateEx, post-creation), then a few dozen
// steps with physics and a save.
//
// Input: byte 0 picks where the block puts the capsule before its own lines
// (so the steps fly from a real state even when the lines set none), byte 1
// the time acceleration, the rest is the block, one line per '\n'.
//
// What must hold besides not crashing: the invariants of fuzz/invariants.h
// after creation and after every step, and a save of what was loaded loads
// back to the same lines: the capsule's five lines of a first save equal
// those of a vessel created from that saved block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/driver.h"
#include "sim/units.h"

namespace {

using namespace hardening;

const char *const kPlacements[][3] = {
    {nullptr, nullptr, nullptr},                                      // whatever the record starts with
    {"STATUS Flying Mars", "ENTRY 180000 0 0 3500 90 0", nullptr},    // coasting high, nose cone on
    {"STATUS Flying Mars", "ENTRY 60000 0 10 4800 90 -12", nullptr},  // in the entry
    {"STATUS Flying Mars", "ENTRY 2400 0 17.3 110 90 -75", nullptr},  // landing hand-over
    {"STATUS Landed Mars", "POS 17.388 0", "HEADING 30"},             // on the ground
};
const int kPlacementCount = sizeof kPlacements / sizeof kPlacements[0];
const double kWarps[] = {1.0, 10.0, 100.0};
const int kSteps = 24;
// Simulated time an input may fly: enough for the block's state to act
// (a mode, a mechanism, the guidance), not so much that the physics takes
// the time the inputs need.
const double kMaxFlightPerInput = 2.0;  // s

void AddBases(sim::World &world) { world.AddBase("Meridian", 0.0, 17.388 * sim::kRadPerDeg); }
RecycledWorld recycled(true, AddBases);

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::vector<std::string> SavedModuleLines(sim::World &world, const char *name,
                                          std::vector<std::string> *block) {
  const std::vector<std::string> b = BlockLines(sim::SaveScenarioText(world, ""), name);
  if (block != nullptr) *block = b;
  return ModuleLines(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::World &world = recycled.Next();
  Bytes in(data, size);
  const int placement = in.U8() % kPlacementCount;
  world.set_time_acceleration(kWarps[in.U8() % 3]);

  std::vector<std::string> lines;
  for (const char *l : kPlacements[placement])
    if (l != nullptr) lines.push_back(l);
  for (std::string &l : SplitLines(in.Rest())) lines.push_back(std::move(l));

  sim::Vessel *rec = nullptr;
  try {
    rec = world.CreateVesselFromLines("Ostrel", "ostrel1_capsule", lines);
  } catch (const std::exception &e) {
    Fail("creation", std::string("the host refused a capsule block: ") + e.what());
  }
  RequireCapsule(world, *rec, "after post-creation");

  // Round trip: the first save, then a second capsule made from that block.
  // Lines that put the capsule inside the planet make a state the host
  // will not save (the scenario reader refuses such a block before it
  // comes this far); the save must then say so and write nothing.
  std::vector<std::string> saved_block;
  std::vector<std::string> first;
  try {
    first = SavedModuleLines(world, "Ostrel", &saved_block);
  } catch (const sim::HostError &e) {
    FUZZ_REQUIRE(std::string(e.what()).find("'Ostrel' cannot be saved: it is ") != std::string::npos, "first save",
            std::string("the save was refused for another reason: ") + e.what());
    return 0;
  }
  FUZZ_REQUIRE(first.size() == 5, "first save", "expected the capsule's five lines, got:\n" + Joined(first));
  sim::Vessel *again = world.CreateVesselFromLines("Ostrel reloaded", "ostrel1_capsule", saved_block);
  RequireCapsule(world, *again, "after reloading the saved block");
  // One save holds both capsules: the reloaded one's lines, and the
  // original's after the reload set the module-wide values again.
  const std::string both = sim::SaveScenarioText(world, "");
  const std::vector<std::string> second = ModuleLines(BlockLines(both, "Ostrel reloaded"));
  FUZZ_REQUIRE(first == second, "round trip",
          "saved lines:\n" + Joined(first) + "saved again after reloading them:\n" + Joined(second));
  // Reloading sets the module-wide values again; the original must save as before.
  const std::vector<std::string> original = ModuleLines(BlockLines(both, "Ostrel"));
  FUZZ_REQUIRE(first == original, "round trip",
          "the first capsule's lines changed when its block was reloaded:\n" + Joined(first) + "now:\n" +
              Joined(original));
  world.DeleteVessel(again);

  // Each step's check reads the host messages that step added: the earlier
  // ones were read by the checks before it.
  size_t messages_read = 0;
  double flight_left = kMaxFlightPerInput;
  for (int i = 0; i < kSteps && world.FindVessel(rec) != nullptr && flight_left >= 0; ++i) {
    flight_left -= world.time_acceleration() * world.frame_dt();
    world.Step();
    RequireCapsule(world, *rec, "after a step", messages_read);
    messages_read = world.messages().size();
    RequireHostState(world, "after a step");
  }
  if (world.FindVessel(rec) != nullptr) {
    const std::vector<std::string> last = SavedModuleLines(world, "Ostrel", nullptr);
    FUZZ_REQUIRE(last.size() == 5, "final save", "expected the capsule's five lines, got:\n" + Joined(last));
  }
  return 0;
}
