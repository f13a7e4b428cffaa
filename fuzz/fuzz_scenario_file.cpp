// The host's scenario-file reader with arbitrary files, into a world put back
// to its starting state, then a short flight, a save and a reload of what
// was saved.
//
// What must hold besides not crashing:
// - a file the reader refuses gives a HostError whose message starts with
//   "<file>:<line>: ", and leaves no vessel of it behind (the load is all or
//   nothing); the reader throws nothing else;
// - after a load and after every step, the invariants of fuzz/invariants.h
//   on every capsule in the world;
// - a saved scenario loads back, and the capsules' own lines of that save
//   and of a save right after reloading it are the same.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/driver.h"

namespace {

using namespace hardening;

const char *const kFileName = "fuzz.scn";
const int kSteps = 20;
const double kStepLength = 0.1;  // s

RecycledWorld recycled(true, nullptr);

// Back to what a new World holds: no bases, the default date, the planet
// at its starting angle.
sim::World &FreshWorld() {
  sim::World &world = recycled.Next();
  world.planet().bases.clear();
  world.planet().rotation_offset = 0.0;
  world.set_mjd0(60000.0);
  return world;
}

bool NamesFileAndLine(const std::string &message) {
  const std::string prefix = std::string(kFileName) + ":";
  if (message.compare(0, prefix.size(), prefix) != 0) return false;
  size_t i = prefix.size();
  const size_t digits = i;
  while (i < message.size() && std::isdigit(static_cast<unsigned char>(message[i]))) ++i;
  return i > digits && message.compare(i, 2, ": ") == 0;
}

void CheckCapsules(const sim::World &world, const char *where) {
  for (const auto &v : world.vessels())
    if (v->class_name == "ostrel1_capsule" && v->iface != nullptr) RequireCapsule(world, *v, where);
}

// Every capsule's own lines in a saved scenario, block by block.
std::string CapsuleLines(const sim::World &world, const std::string &saved) {
  std::string out;
  for (const auto &v : world.vessels()) {
    if (v->class_name != "ostrel1_capsule") continue;
    out += v->name + ":\n" + Joined(ModuleLines(BlockLines(saved, v->name)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  sim::World *world = &FreshWorld();
  try {
    sim::LoadScenarioText(*world, text, kFileName);
  } catch (const sim::HostError &e) {
    FUZZ_REQUIRE(NamesFileAndLine(e.what()), "refused file",
            std::string("message names no file and line: ") + e.what());
    FUZZ_REQUIRE(world->vessels().empty(), "refused file", std::string("vessels left behind after: ") + e.what());
    return 0;
  } catch (const std::exception &e) {
    Fail("reading", std::string("the reader threw something other than a HostError: ") + e.what());
  }
  CheckCapsules(*world, "after loading");

  for (int i = 0; i < kSteps; ++i) {
    world->StepBy(kStepLength);
    CheckCapsules(*world, "after a step");
    RequireHostState(*world, "after a step");
  }

  std::string first;
  try {
    first = sim::SaveScenarioText(*world, "fuzz");
  } catch (const std::exception &e) {
    Fail("saving", std::string("a loaded world could not be saved: ") + e.what());
  }
  const std::string first_lines = CapsuleLines(*world, first);

  world = &FreshWorld();
  try {
    sim::LoadScenarioText(*world, first, "saved.scn");
  } catch (const std::exception &e) {
    Fail("reloading", std::string("a saved scenario does not load back: ") + e.what() + "\n" + first);
  }
  CheckCapsules(*world, "after reloading");
  const std::string second = sim::SaveScenarioText(*world, "fuzz");
  const std::string second_lines = CapsuleLines(*world, second);
  FUZZ_REQUIRE(first_lines == second_lines, "round trip",
          "capsule lines saved:\n" + first_lines + "saved again after reloading:\n" + second_lines);
  return 0;
}
