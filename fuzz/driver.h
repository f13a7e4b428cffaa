// Pieces the fuzz drivers share: one World per process over the build's data
// folder, a reset between inputs so that no input depends on an earlier
// one, the capsule's own lines out of a saved scenario, and a small reader
// that turns fuzz bytes into numbers and words.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/invariants.h"
#include "module/ostrel1_capsule.h"
#include "sim/files/scenario.h"
#include "sim/world/world.h"
#include "tests/support/data_dir.h"

namespace hardening {

// The folder whose module is the internal build linked here.
inline std::string FuzzDataDir() { return testing_support::InternalModuleDataDir(); }

// Where a driver keeps the files it writes for every input: a memory file
// system when there is one, since a disk's truncate-and-close costs more
// than the input's whole run.
inline std::string ScratchRoot() {
  struct stat st;
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

// Keeps the separated trunk's module mapped for the whole run. A World
// closes the modules it loaded when it goes, and libFuzzer cannot have an
// instrumented library's coverage counters unmapped under it.
inline void PinModules() {
  static void *trunk =
      dlopen((FuzzDataDir() + "/Modules/ostrel1/ostrel1_trunk.so").c_str(), RTLD_NOW | RTLD_NODELETE);
  (void)trunk;
}

inline std::unique_ptr<sim::World> MakeFuzzWorld(bool physics) {
  PinModules();
  sim::WorldOptions options;
  options.data_dir = FuzzDataDir();
  options.physics = physics;
  return std::make_unique<sim::World>(options);
}

// Puts the module-wide values back to what a freshly loaded module holds;
// the fuzzer keeps the module mapped, so they would otherwise carry one
// input's state into the next.
inline void ResetModuleValues() {
  ostrel1::free_payload_slots = -1;
  ostrel1::free_payload_attachment = nullptr;
  ostrel1::free_payload_owner = nullptr;
  ostrel1::gravity_body = nullptr;
  ostrel1::input_vessel = nullptr;
}

// Every vessel gone, no box open, the clock and time acceleration back at
// the start, no messages: the world as made, with its bases.
inline void ResetWorld(sim::World &world) {
  while (!world.vessels().empty()) world.DeleteVessel(world.vessels().back().get());
  while (world.HasInputBox()) world.CancelInputBox();
  world.set_sim_time(0.0);
  world.set_time_acceleration(1.0);
  world.messages().clear();
  ResetModuleValues();
}

// The World of a driver, made again every so many inputs. The host keeps
// every mesh copy a module loads for the life of its World (small: the
// copies share the geometry), so a World that created a vessel per input
// for a whole run would grow without end; a fresh one every few hundred
// inputs bounds that, while the mesh files are parsed rarely enough not to
// matter.
class RecycledWorld {
 public:
  RecycledWorld(bool physics, void (*setup)(sim::World &)) : physics_(physics), setup_(setup) {}
  sim::World &Next() {
    if (!world_ || ++uses_ > kInputsPerWorld) {
      world_.reset();  // the old one first: one World is current at a time
      world_ = MakeFuzzWorld(physics_);
      if (setup_ != nullptr) setup_(*world_);
      uses_ = 1;
    }
    ResetWorld(*world_);
    world_->set_physics(physics_);
    return *world_;
  }

 private:
  static const int kInputsPerWorld = 512;
  bool physics_;
  void (*setup_)(sim::World &);
  std::unique_ptr<sim::World> world_;
  int uses_ = 0;
};

inline ostrel1_capsule *CapsuleOf(sim::Vessel *v) { return static_cast<ostrel1_capsule *>(v->iface); }

// The lines of one vessel's block in a saved scenario, without their indent;
// empty when the vessel is not in it.
inline std::vector<std::string> BlockLines(const std::string &scenario, const std::string &vessel_name) {
  std::vector<std::string> out;
  const std::string header = vessel_name + ":";
  size_t pos = 0;
  bool inside = false;
  while (pos < scenario.size()) {
    size_t end = scenario.find('\n', pos);
    if (end == std::string::npos) end = scenario.size();
    std::string line = scenario.substr(pos, end - pos);
    pos = end + 1;
    if (!inside) {
      // The first letter first: most lines are not the header, and a
      // comparison that fails is booked by the fuzzer on every call.
      inside = !line.empty() && line[0] == header[0] && line.compare(0, header.size(), header) == 0 &&
               line.find(':', header.size()) == std::string::npos;
      continue;
    }
    if (line == "END") break;
    const size_t first = line.find_first_not_of(' ');
    out.push_back(first == std::string::npos ? std::string() : line.substr(first));
  }
  return out;
}

// The capsule's own lines of a block (the five keywords), in order.
inline std::vector<std::string> ModuleLines(const std::vector<std::string> &block) {
  static const char *const kKeys[] = {"SOLP", "HTCH", "PARA", "TRGT", "PYLD"};
  std::vector<std::string> out;
  for (const std::string &l : block)
    for (const char *k : kKeys)
      if (l.size() >= 4 && l[0] == k[0] && l.compare(0, 4, k) == 0 && (l.size() == 4 || l[4] == ' '))
        out.push_back(l);
  return out;
}

inline std::string Joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + "\n";
  return s;
}

// Fuzz bytes read front to back; past the end every read gives zeros, so a
// short input is still a whole (if dull) program.
class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  // 0..1 in 256 steps, both ends included.
  double Unit() { return U8() / 255.0; }
  // lo..hi in 65536 steps, both ends included.
  double Range(double lo, double hi) { return lo + (hi - lo) * (U16() / 65535.0); }
  // A text of up to max_len bytes, its two-byte length read first; may hold
  // any byte.
  std::string Text(size_t max_len) {
    size_t n = std::min<size_t>(U16(), max_len);
    n = std::min(n, size_ - std::min(pos_, size_));
    std::string s(reinterpret_cast<const char *>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  // Whatever is left.
  std::string Rest() {
    std::string s;
    if (pos_ < size_) s.assign(reinterpret_cast<const char *>(data_ + pos_), size_ - pos_);
    pos_ = size_;
    return s;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace hardening
