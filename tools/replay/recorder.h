// The replay record of a flight: what every vessel looked like at each
// moment (pose, mesh slots and their visibility, animation states, thruster
// levels, particle-stream levels, material glow and texture content), the
// flown vessel's key figures and HUD text, and the events, kept so that a
// replay page can show the flight as a pilot would have seen it.
//
// The recorder watches a flight step by step through the runner's observer.
// It keeps every step of the last minute, and before that a frame at a
// fixed interval plus every step where something visible changed at once
// (a mesh went, a thruster lit or went out, a part separated). Memory is
// bounded: when the kept record outgrows its budget the interval doubles
// and the older frames are thinned to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim/world/world.h"

namespace flight {
class Flight;
}

namespace replay {

struct RecorderOptions {
  double interval = 1.0;      // s between frames where nothing changes at once
  double tail = 60.0;         // s at the end kept at every step
  double hud_interval = 1.0;  // s between HUD snapshots
  int hud_width = 1024, hud_height = 768;
  size_t max_bytes = 16u << 20;  // budget of the kept record (estimate)
  size_t max_vessels = 64;       // vessels recorded; later ones are counted, not kept
};

// One vessel's state in one frame.
struct VesselState {
  int vessel = -1;     // index into Recorder::vessels()
  double pos[3]{};     // m, planet-fixed (planet centre origin, host axes)
  float vel[3]{};      // m/s, planet-fixed; filled from the neighbouring steps
  float quat[4]{};     // w, x, y, z: vessel frame into planet-fixed axes
  std::vector<float> anims;     // animation states
  std::vector<float> thrusters; // levels
  std::vector<float> streams;   // particle-stream levels (-1: deleted)
  std::vector<int8_t> vis;      // per mesh slot: visibility mode, -1 deleted or empty
  std::vector<uint16_t> textures;  // per slot: texture-1 content, index into Recorder::texture_names()
  struct Glow {
    int slot, material;
    float rgb[3];
  };
  std::vector<Glow> glow;  // materials whose emissive colour differs from the file's
  size_t Bytes() const;
};

// The flown vessel's figures at a frame (from the runner's sample).
struct Figures {
  double altitude = 0, airspeed = 0, vertical_speed = 0, mach = 0, dyn_pressure = 0, decel_g = 0;
  double bank_deg = 0, propellant = 0, range = 0;
  int phase = 0;  // index into Recorder::phases()
  // From the module's telemetry, when it gives one.
  bool telemetry = false;
  double bank_command_deg = 0, predicted_miss_m = 0;
  int guidance_mode = 0, bank_reversals = 0, automatic = 0;
};

struct Frame {
  double time = 0;
  bool change = false;  // something visible changed at once in this step
  Figures figures;
  std::vector<VesselState> vessels;
  size_t Bytes() const;
};

struct HudSnapshot {
  double time = 0;
  std::vector<sim::HudText> lines;
  Figures figures;  // of the sample the HUD was drawn at, for the panel beside it
};

// What a vessel is, kept once: the parts of its records that do not move.
struct VesselInfo {
  std::string name, class_name;
  bool focus = false;
  double first_time = 0, last_time = 0;
  struct Slot {
    std::string mesh;  // template name; "" for an empty slot
    double offset[3]{};
  };
  std::vector<Slot> slots;
  struct Component {
    int animation = 0, parent = -1;  // parent: index into components
    double state0 = 0, state1 = 1;
    int type = 0;  // 1 rotate, 2 translate, 3 scale
    int mesh = 0;
    std::vector<int> groups;
    double ref[3]{}, axis[3]{}, angle = 0, shift[3]{};
  };
  std::vector<Component> components;
  size_t animations = 0;
  struct Exhaust {
    int thruster = 0;
    double pos[3]{}, dir[3]{}, length = 0, width = 0;
  };
  std::vector<Exhaust> exhausts;
  struct StreamInfo {
    int kind = 0;      // 0 exhaust, 1 particle, 2 reentry (sim::Stream::Kind)
    int lighting = 0;  // 0 emissive, 1 diffuse
    double pos[3]{}, dir[3]{}, size = 0, lifetime = 0, growth = 0, speed = 0;
  };
  std::vector<StreamInfo> streams;
};

class Recorder {
 public:
  explicit Recorder(const RecorderOptions &options = RecorderOptions());

  // One call per recorded sample of the flight (the runner's observer).
  void Observe(flight::Flight &f);
  // Completes the record: the tail becomes part of it. Idempotent.
  void Finish();

  const std::vector<Frame> &frames() const { return frames_; }
  const std::vector<VesselInfo> &vessels() const { return vessels_; }
  const std::vector<HudSnapshot> &hud() const { return hud_; }
  const std::vector<std::string> &phases() const { return phases_; }
  // Texture contents by index; 0 is "" (no texture).
  const std::vector<std::string> &texture_names() const { return texture_names_; }
  // Mesh templates as the host loaded them, by name.
  const std::map<std::string, sim::MeshTemplate> &meshes() const { return meshes_; }
  // Mean colour of each texture image a mesh shows, by name (absent when
  // the file could not be read).
  const std::map<std::string, std::vector<float>> &texture_colours() const { return texture_colours_; }
  double interval() const { return interval_; }
  size_t vessels_not_recorded() const { return vessels_skipped_.size(); }
  size_t bytes() const { return bytes_ + tail_bytes_; }
  size_t steps_seen() const { return steps_; }

 private:
  int VesselIndex(const sim::World &w, const sim::Vessel &v);
  VesselState Capture(sim::World &w, const sim::Vessel &v, int index);
  void NoteTexture(const sim::World &w, const std::string &name);
  void TakeFigures(flight::Flight &f, Frame &fr);
  const sim::Vessel *TakeVessels(flight::Flight &f, Frame &fr);
  void CompareWithTail(const flight::Flight &f, Frame &fr);
  void TakeHud(flight::Flight &f, const Frame &fr);
  void PushTail(Frame &&fr);
  void Keep(Frame &&f);
  void Thin();

  RecorderOptions options_;
  double interval_;
  std::vector<Frame> frames_;  // kept, in time order
  std::deque<Frame> tail_;     // every step of the last `tail` seconds
  size_t bytes_ = 0, tail_bytes_ = 0;
  double last_kept_ = -1e300;
  std::vector<float> last_kept_levels_;
  std::vector<VesselInfo> vessels_;
  std::map<const sim::Vessel *, int> index_of_;
  std::vector<std::string> vessels_skipped_;
  std::vector<HudSnapshot> hud_;
  double last_hud_ = -1e300;
  double hud_interval_;
  size_t events_seen_ = 0;
  std::vector<std::string> phases_;
  std::vector<std::string> texture_names_;
  std::map<std::string, sim::MeshTemplate> meshes_;
  std::map<std::string, std::vector<float>> texture_colours_;
  std::map<std::string, bool> textures_tried_;
  size_t steps_ = 0;
  bool finished_ = false;
};

// The mean colour (0..1 RGB) of a DXT1 DDS image, decoded from its colour
// blocks; false when the file is missing, short or of another format.
bool MeanDdsColour(const std::string &path, float rgb[3]);

}  // namespace replay
