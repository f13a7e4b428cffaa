// Buffered keys with arbitrary codes and key-state arrays, interleaved with
// steps, from arbitrary world states: altitude 0..250 km, speed 0..7 km/s in
// any direction, any attitude and rates, any guidance state (also ones only
// an edited scenario holds), trunk on or off, a target or none.
//
// Input: a header that builds the capsule's scenario block and places it,
// then a program of records: a key press, a run of steps of one length, a
// new place, or a change of time acceleration and physics.
//
// What must hold besides not crashing: the invariants of fuzz/invariants.h
// after every key and every step, and the key callback answers 0 or 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/driver.h"
#include "sim/units.h"

namespace {

using namespace hardening;

using sim::kPi;
constexpr double kDeg = sim::kRadPerDeg;
const int kMaxRecords = 64;
const double kMaxFlightPerInput = 2.0;  // s of simulated time (and a frame for every step)
const double kWarps[] = {1.0, 10.0, 100.0};

void AddBases(sim::World &world) { world.AddBase("Meridian", 0.0, 17.388 * kDeg); }
RecycledWorld recycled(true, AddBases);

// Rotation of the vessel frame into the horizon frame from heading, pitch
// and roll of its +z axis; the same construction the test fixture uses.
MATRIX3 Attitude(double heading, double pitch, double roll) {
  const double ch = std::cos(heading), sh = std::sin(heading);
  const double cp = std::cos(pitch), sp = std::sin(pitch);
  const VECTOR3 z{cp * sh, sp, cp * ch};
  const VECTOR3 y0{-sp * sh, cp, -sp * ch};
  const VECTOR3 x0 = crossp(y0, z);
  const double cr = std::cos(roll), sr = std::sin(roll);
  const VECTOR3 y = y0 * cr + x0 * sr;
  const VECTOR3 x = x0 * cr - y0 * sr;
  return MATRIX3{x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z};
}

// A state read from the input: where, how fast, which way, how it turns.
void Place(sim::World &world, sim::Vessel *v, Bytes &in) {
  const double alt = in.Range(0.0, 250000.0);
  const double speed = in.Range(0.0, 7000.0);
  const double track = in.Unit() * 2 * kPi;
  const double climb = (in.Unit() - 0.5) * kPi;
  const VECTOR3 vel{speed * std::cos(climb) * std::sin(track), speed * std::sin(climb),
                    speed * std::cos(climb) * std::cos(track)};
  const double heading = in.Unit() * 2 * kPi;
  const double pitch = (in.Unit() - 0.5) * kPi;
  const double roll = in.Unit() * 2 * kPi;
  const MATRIX3 att = Attitude(heading, pitch, roll);
  world.PlaceVessel(v, 0.0, 15.0 * kDeg, alt, vel, att);
  v->omega_V = {in.Unit() - 0.5, in.Unit() - 0.5, in.Unit() - 0.5};  // rad/s
}

// Any guidance state: mostly the four real ones, now and then any integer.
int AnyState(Bytes &in, int real_states) {
  const uint8_t b = in.U8();
  if (b < 250) return b % real_states;
  return static_cast<int>(in.U32());
}

double StepLength(Bytes &in) {
  const uint8_t b = in.U8();
  switch (b % 8) {
    case 0:
      return 0.0;
    case 1:
      return 1.0 / 60.0;
    case 2:
      return 0.1;
    case 3:
      return 1.0;
    default:
      return in.Unit();
  }
}

void PressKey(sim::World &world, sim::Vessel *rec, Bytes &in) {
  const uint8_t b = in.U8();
  const DWORD key = b < 200 ? b : in.U32();
  const uint8_t flags = in.U8();
  char kstate[256] = {};
  const int modifiers[] = {42, 54, 29, 157, 56};  // shifts, ctrls, left Alt
  for (int i = 0; i < 5; ++i)
    if ((flags & (2 << i)) != 0) kstate[modifiers[i]] = static_cast<char>(0x80);
  if ((flags & 0x80) != 0) {
    for (int i = 0; i < 2; ++i) {
      const uint8_t at = in.U8();
      kstate[at] = static_cast<char>(in.U8());
    }
  }
  const bool down = (flags & 1) == 0;
  const bool no_state = (flags & 0x40) != 0;
  const int r = CapsuleOf(rec)->clbkConsumeBufferedKey(key, down, no_state ? nullptr : kstate);
  if (r != 0 && r != 1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "key %u answered %d", static_cast<unsigned>(key), r);
    Fail("key", buf);
  }
  RequireCapsule(world, *rec, "after a key");

  // A box the key opened gets an answer or is dismissed; none is left open.
  if (world.HasInputBox()) {
    if ((in.U8() & 1) != 0) world.AnswerInputBox(in.Text(64));
    RequireCapsule(world, *rec, "after answering a box");
  }
  while (world.HasInputBox()) world.CancelInputBox();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::World &world = recycled.Next();
  Bytes in(data, size);

  // The capsule's block: which events are done, the mechanisms, the mode.
  // Every value is read into its own variable first, so the bytes mean the
  // same whatever order a compiler evaluates arguments in.
  const uint8_t events = in.U8();
  const int trunk_gone = (events & 1) != 0 ? 1 : 0;
  const double ballast = in.Unit() * 6000.0;
  const int edl = AnyState(in, 4), rcs_mode = AnyState(in, 2);
  const int reversal = AnyState(in, 3), latch = AnyState(in, 3);
  int mech[5];
  double pos[5];
  for (int i = 0; i < 3; ++i) {
    mech[i] = AnyState(in, i == 2 ? 3 : 4);
    pos[i] = in.Unit();
  }
  for (int i = 3; i < 5; ++i) {
    mech[i] = AnyState(in, i == 3 ? 3 : 4);
    pos[i] = in.Unit();
  }

  char line[160];
  std::vector<std::string> lines;
  std::snprintf(line, sizeof line, "PYLD %d 0 %d %d %d 0.0010 0 %.1f 0.0000 0.0000", (events >> 1) & 1,
                trunk_gone | ((events >> 2) & 1), trunk_gone, (events >> 3) & 1, ballast);
  lines.push_back(line);
  std::snprintf(line, sizeof line, "TRGT %s %d %d %d 0 %d %d %d", (events & 0x10) != 0 ? "Meridian" : "NULL",
                edl, rcs_mode, (events >> 5) & 1, (events >> 6) & 1, reversal, latch);
  lines.push_back(line);
  std::snprintf(line, sizeof line, "HTCH %d %.4f %d %.4f %d %.4f", mech[0], pos[0], mech[1], pos[1], mech[2],
                pos[2]);
  lines.push_back(line);
  std::snprintf(line, sizeof line, "SOLP %d %.4f %d %.4f", mech[3], pos[3], mech[4], pos[4]);
  lines.push_back(line);

  sim::Vessel *rec = world.CreateVesselFromLines("Ostrel", "ostrel1_capsule", lines);
  Place(world, rec, in);
  world.set_time_acceleration(kWarps[in.U8() % 3]);
  RequireCapsule(world, *rec, "set-up");

  // Simulated time an input may fly: a key shows its effect within seconds,
  // and a long flight would only repeat the physics at the cost of inputs.
  double flight_left = kMaxFlightPerInput;
  for (int r = 0; r < kMaxRecords && !in.empty() && world.FindVessel(rec) != nullptr; ++r) {
    switch (in.U8() % 4) {
      case 0:
        PressKey(world, rec, in);
        break;
      case 1: {
        const int n = in.U8() % 16 + 1;
        const double dt = StepLength(in);
        for (int i = 0; i < n && world.FindVessel(rec) != nullptr && flight_left >= 0; ++i) {
          world.StepBy(dt);
          flight_left -= dt * world.time_acceleration() + 1.0 / 60.0;
          RequireCapsule(world, *rec, "after a step");
          RequireHostState(world, "after a step");
        }
        break;
      }
      case 2:
        Place(world, rec, in);
        break;
      default: {
        const uint8_t b = in.U8();
        world.set_time_acceleration(kWarps[b % 3]);
        world.set_physics((b & 4) != 0);
        break;
      }
    }
  }
  return 0;
}
