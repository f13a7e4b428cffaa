/*
 * Turns the steps of a running flight into a list of frames held near a byte budget. Observe
 * builds one frame per step from the figures, the vessels and the HUD, compares it with the step
 * before and queues it in the tail of recent steps. Steps that age out of the tail pass through
 * Keep, which drops those that show nothing new, and Thin coarsens the kept list once its bytes
 * exceed the budget. Finish appends the tail to the kept frames, so it has to run before the
 * frames are read as a whole record; Observe ignores calls after it.
 */
#include "tools/replay/recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "tools/flight/flight.h"

namespace replay {
namespace {

// A thruster level change this large is a frame of its own: engines
// lighting and attitude pulses show where they happened.
constexpr float kLevelStep = 0.05f;

void Copy3(double out[3], const VECTOR3 &v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Rotation matrix into a unit quaternion (w, x, y, z) with the usual
// component formulas; any consistent encoding will do, since the page
// rebuilds the matrix with the matching inverse.
void QuaternionOf(const MATRIX3 &m, float q[4]) {
  // For a rotation the trace is 4w^2 - 1, so a positive trace means |w| is above one half and the
  // divisor s is above 2. The other branches start from the largest diagonal element for the same
  // reason: s is four times the component computed first, and never near zero. The identity has
  // trace 3, so s = 4 and w = 1.
  const double tr = m.m11 + m.m22 + m.m33;
  double w, x, y, z;
  if (tr > 0) {
    const double s = std::sqrt(tr + 1.0) * 2;
    w = 0.25 * s;
    x = (m.m32 - m.m23) / s;
    y = (m.m13 - m.m31) / s;
    z = (m.m21 - m.m12) / s;
  } else if (m.m11 > m.m22 && m.m11 > m.m33) {
    // A half turn about x has the diagonal (1, -1, -1): the trace is -1, s = 4, and the result is
    // x = 1 with w = 0.
    const double s = std::sqrt(1.0 + m.m11 - m.m22 - m.m33) * 2;
    w = (m.m32 - m.m23) / s;
    x = 0.25 * s;
    y = (m.m12 + m.m21) / s;
    z = (m.m13 + m.m31) / s;
  } else if (m.m22 > m.m33) {
    const double s = std::sqrt(1.0 + m.m22 - m.m11 - m.m33) * 2;
    w = (m.m13 - m.m31) / s;
    x = (m.m12 + m.m21) / s;
    y = 0.25 * s;
    z = (m.m23 + m.m32) / s;
  } else {
    const double s = std::sqrt(1.0 + m.m33 - m.m11 - m.m22) * 2;
    w = (m.m21 - m.m12) / s;
    x = (m.m13 + m.m31) / s;
    y = (m.m23 + m.m32) / s;
    z = 0.25 * s;
  }
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  // Written as a negation so that a NaN length also ends here and yields the identity attitude.
  if (!(n > 0)) {
    q[0] = 1;
    q[1] = q[2] = q[3] = 0;
    return;
  }
  q[0] = static_cast<float>(w / n);
  q[1] = static_cast<float>(x / n);
  q[2] = static_cast<float>(y / n);
  q[3] = static_cast<float>(z / n);
}

// Capture passes the planet's rotation as a and the vessel's as b, which gives the vessel's
// attitude in planet axes. The transpose stands in for the inverse, which holds only for pure
// rotations.
MATRIX3 TransposeTimes(const MATRIX3 &a, const MATRIX3 &b) {
  // a^T b
  const double A[3][3] = {{a.m11, a.m12, a.m13}, {a.m21, a.m22, a.m23}, {a.m31, a.m32, a.m33}};
  const double B[3][3] = {{b.m11, b.m12, b.m13}, {b.m21, b.m22, b.m23}, {b.m31, b.m32, b.m33}};
  double C[3][3] = {};
  // A is indexed [k][i], row and column swapped, so the transpose is never formed.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) C[i][j] += A[k][i] * B[k][j];
  return MATRIX3{C[0][0], C[0][1], C[0][2], C[1][0], C[1][1], C[1][2], C[2][0], C[2][1], C[2][2]};
}

// Streams are compared by state and not by level: negative is deleted, zero is off, positive is
// on. A level going from 0.2 to 0.9 is the same look, from 0 to 0.1 a different one.
bool SameLook(const VesselState &a, const VesselState &b) {
  if (a.vis != b.vis || a.textures != b.textures || a.streams.size() != b.streams.size()) return false;
  for (size_t i = 0; i < a.streams.size(); ++i)
    if ((a.streams[i] < 0) != (b.streams[i] < 0) || (a.streams[i] > 0) != (b.streams[i] > 0)) return false;
  return true;
}

// Searched by the recorder's vessel index, because a vessel's place in the list can shift when
// others come or go. The pointer is good only while the frame's vector stays as it is.
const VesselState *StateOf(const Frame &f, int vessel) {
  for (const VesselState &s : f.vessels)
    if (s.vessel == vessel) return &s;
  return nullptr;
}

}  // namespace

// Counts sizes, not capacities, so a frame gives the same figure when it enters and when it leaves
// a total. Take it before moving the state away, since a moved-from state no longer holds its
// vectors' contents.
size_t VesselState::Bytes() const {
  size_t n = sizeof(*this) + anims.size() * 4 + thrusters.size() * 4 + streams.size() * 4 + vis.size() +
             glow.size() * sizeof(Glow) + textures.size() * 2;
  // Each vector's block also costs the allocator's overhead.
  return n + 6 * 16;
}

size_t Frame::Bytes() const {
  size_t n = sizeof(*this);
  for (const VesselState &v : vessels) n += v.Bytes();
  return n;
}

// Averages the top level of a DXT1 texture; other formats return false. rgb is written only on
// success.
bool MeanDdsColour(const std::string &path, float rgb[3]) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  unsigned char h[128];
  if (!in.read(reinterpret_cast<char *>(h), sizeof h)) return false;
  // Assembled byte by byte as little-endian, so neither the host's byte order nor alignment
  // matters. Offsets count from the start of the file, magic included.
  auto u32 = [&](int at) {
    return static_cast<uint32_t>(h[at]) | static_cast<uint32_t>(h[at + 1]) << 8 |
           static_cast<uint32_t>(h[at + 2]) << 16 | static_cast<uint32_t>(h[at + 3]) << 24;
  };
  if (std::memcmp(h, "DDS ", 4) != 0 || u32(4) != 124 || std::memcmp(h + 84, "DXT1", 4) != 0) return false;
  const uint32_t height = u32(12), width = u32(16);
  // The limit bounds the loop below to 4096 x 4096 blocks and keeps width + 3 from wrapping.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
  // Blocks cover 4 x 4 pixels and partial ones count whole: 10 x 6 pixels take 3 x 2 = 6 blocks. A
  // file cut short is averaged over the blocks it does hold.
  const size_t blocks = static_cast<size_t>((width + 3) / 4) * ((height + 3) / 4);
  double sum[3] = {0, 0, 0};
  size_t pixels = 0;
  unsigned char b[8];
  for (size_t i = 0; i < blocks && in.read(reinterpret_cast<char *>(b), 8); ++i) {
    // The block's two end colours, packed as 5, 6 and 5 bits and scaled below to 0..1.
    const unsigned c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
    double pal[4][3];
    const unsigned cs[2] = {c0, c1};
    for (int k = 0; k < 2; ++k) {
      pal[k][0] = ((cs[k] >> 11) & 31) / 31.0;
      pal[k][1] = ((cs[k] >> 5) & 63) / 63.0;
      pal[k][2] = (cs[k] & 31) / 31.0;
    }
    for (int j = 0; j < 3; ++j) {
      // The order of the two packed values selects the block's mode: four colours with two blends
      // at thirds, or three colours with one midpoint. Alpha is not followed, so the transparent
      // entry weighs in the mean as black.
      if (c0 > c1) {
        pal[2][j] = (2 * pal[0][j] + pal[1][j]) / 3;
        pal[3][j] = (pal[0][j] + 2 * pal[1][j]) / 3;
      } else {
        pal[2][j] = (pal[0][j] + pal[1][j]) / 2;
        pal[3][j] = 0;  // transparent black in this mode
      }
    }
    // Two bits per pixel, lowest first. The top byte is widened before its shift because 24 places
    // could overflow a signed int.
    const uint32_t bits = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
    for (int p = 0; p < 16; ++p) {
      const int k = (bits >> (2 * p)) & 3;
      for (int j = 0; j < 3; ++j) sum[j] += pal[k][j];
      ++pixels;
    }
  }
  if (pixels == 0) return false;
  for (int j = 0; j < 3; ++j) rgb[j] = static_cast<float>(sum[j] / pixels);
  return true;
}

// The intervals are copied out of the options because Thin raises them during the flight. Index 0
// of both tables is taken here, before any real entry, so it can serve as the fallback when a
// table is full or a slot has no texture.
Recorder::Recorder(const RecorderOptions &options)
    : options_(options), interval_(options.interval), hud_interval_(options.hud_interval) {
  phases_.push_back("");
  texture_names_.push_back("");
}

// The name is marked as tried before any file is opened. Capture asks again at each step, and a
// missing or undecodable texture would otherwise be read from disk every time.
void Recorder::NoteTexture(const sim::World &w, const std::string &name) {
  if (name.empty() || textures_tried_.count(name)) return;
  textures_tried_[name] = true;
  std::string why;
  const std::string checked = sim::CheckDataName(name, &why);
  if (checked.empty()) return;
  float rgb[3];
  // The name is tried as given, then with the extension added; the first file that decodes wins.
  // The colour is stored under the original name, not the checked one.
  for (const std::string &path : {w.TexturesDir() + "/" + checked, w.TexturesDir() + "/" + checked + ".dds"}) {
    if (MeanDdsColour(path, rgb)) {
      texture_colours_[name] = {rgb[0], rgb[1], rgb[2]};
      return;
    }
  }
}

// Returns the vessel's place in vessels_, or -1 once the limit is reached. Entries are only
// appended, so an index already stored in a frame stays valid. Components, exhausts and streams
// are described once, at first sight.
int Recorder::VesselIndex(const sim::World &w, const sim::Vessel &v) {
  // A record address can be reused after a vessel is deleted; name and
  // class tell a new vessel from the old one.
  auto it = index_of_.find(&v);
  if (it != index_of_.end() && vessels_[it->second].name == v.name &&
      vessels_[it->second].class_name == v.class_name)
    return it->second;
  // Each name left out is listed once, however many steps it is seen in, and the list itself has a
  // cap.
  if (vessels_.size() >= options_.max_vessels) {
    if (std::find(vessels_skipped_.begin(), vessels_skipped_.end(), v.name) == vessels_skipped_.end() &&
        vessels_skipped_.size() < 100000)
      vessels_skipped_.push_back(v.name);
    return -1;
  }
  VesselInfo info;
  info.name = v.name;
  info.class_name = v.class_name;
  info.first_time = w.sim_time();
  info.animations = v.animations.size();
  // Filled before the components are read, so a parent is found even when it stands later in the
  // list. A component without a listed parent gets -1.
  std::map<const sim::AnimationComponent *, int> component_index;
  for (size_t i = 0; i < v.animation_components.size(); ++i)
    component_index[v.animation_components[i].get()] = static_cast<int>(i);
  for (const auto &cp : v.animation_components) {
    VesselInfo::Component c;
    c.animation = static_cast<int>(cp->animation);
    c.state0 = cp->state0;
    c.state1 = cp->state1;
    c.parent = cp->parent != nullptr && component_index.count(cp->parent) ? component_index[cp->parent] : -1;
    if (const MGROUP_TRANSFORM *t = cp->transform) {
      c.mesh = static_cast<int>(t->mesh);
      for (UINT g = 0; t->grp != nullptr && g < t->ngrp; ++g) c.groups.push_back(static_cast<int>(t->grp[g]));
      if (t->Type() == MGROUP_TRANSFORM::ROTATE) {
        const auto *r = static_cast<const MGROUP_ROTATE *>(t);
        // PutVesselParts branches on these numbers: 1 writes ref, axis and angle, 2 writes shift.
        // A transform of another kind gives only its mesh and groups.
        c.type = 1;
        Copy3(c.ref, r->ref);
        Copy3(c.axis, r->axis);
        c.angle = static_cast<double>(r->angle);
      } else if (t->Type() == MGROUP_TRANSFORM::TRANSLATE) {
        c.type = 2;
        Copy3(c.shift, static_cast<const MGROUP_TRANSLATE *>(t)->shift);
      }
    }
    info.components.push_back(std::move(c));
  }
  for (const sim::Exhaust &e : v.exhausts) {
    VesselInfo::Exhaust x;
    x.thruster = -1;
    for (size_t i = 0; i < v.thrusters.size(); ++i)
      if (v.thrusters[i].get() == e.thruster) x.thruster = static_cast<int>(i);
    Copy3(x.pos, e.pos);
    Copy3(x.dir, e.dir);
    x.length = e.lscale;
    x.width = e.wscale;
    info.exhausts.push_back(x);
  }
  for (const auto &s : v.streams) {
    VesselInfo::StreamInfo x;
    x.kind = static_cast<int>(s->kind);
    Copy3(x.pos, s->pos);
    Copy3(x.dir, s->dir);
    if (s->has_spec) {
      x.lighting = static_cast<int>(s->spec.ltype);
      x.size = s->spec.srcsize;
      x.lifetime = s->spec.lifetime;
      x.growth = s->spec.growthrate;
      x.speed = s->spec.v0;
    }
    info.streams.push_back(x);
  }
  const int index = static_cast<int>(vessels_.size());
  vessels_.push_back(std::move(info));
  // Replaces the entry of a deleted vessel whose address was reused. The old VesselInfo stays,
  // because earlier frames still refer to it.
  index_of_[&v] = index;
  return index;
}

// Records one vessel's state at this step, except its velocity, which CompareWithTail or Finish
// fills in from neighbouring positions. Position and attitude are taken in the planet's own axes,
// so the planet's rotation does not show up as motion of a vessel resting on the ground.
VesselState Recorder::Capture(sim::World &w, const sim::Vessel &v, int index) {
  VesselInfo &info = vessels_[index];
  info.last_time = w.sim_time();
  VesselState s;
  s.vessel = index;
  const MATRIX3 planet = w.PlanetRotation();
  Copy3(s.pos, tmul(planet, v.pos_G - w.planet().pos));
  QuaternionOf(TransposeTimes(planet, v.rot_VG), s.quat);
  for (const sim::Animation &a : v.animations) s.anims.push_back(static_cast<float>(a.state));
  for (const auto &t : v.thrusters) s.thrusters.push_back(static_cast<float>(t->level));
  // One entry per stream in the vessel's order, so a deleted stream keeps its place as -1. An
  // exhaust stream follows its thruster, or 0 without one; other streams follow their level
  // pointer, or count as full when it is null.
  for (const auto &st : v.streams) {
    if (st->deleted) {
      s.streams.push_back(-1);
    } else if (st->kind == sim::Stream::kExhaust) {
      s.streams.push_back(st->thruster != nullptr ? static_cast<float>(st->thruster->level) : 0.f);
    } else {
      s.streams.push_back(st->level != nullptr ? static_cast<float>(*st->level) : 1.f);
    }
  }
  // Slots added after the vessel was first seen join its slot list.
  for (size_t i = info.slots.size(); i < v.meshes.size(); ++i) {
    VesselInfo::Slot slot;
    Copy3(slot.offset, v.meshes[i].offset);
    info.slots.push_back(slot);
  }
  for (size_t i = 0; i < v.meshes.size(); ++i) {
    const sim::MeshSlot &slot = v.meshes[i];
    const bool live = !slot.deleted && slot.mesh != nullptr;
    // The mask keeps the value within 0..127, so a visible slot cannot be mistaken for the -1 of
    // an absent one: 0x81 is stored as 1.
    s.vis.push_back(live ? static_cast<int8_t>(slot.visibility & 0x7F) : static_cast<int8_t>(-1));
    uint16_t tex = 0;
    if (live) {
      const sim::MeshTemplate &m = *slot.mesh;
      if (info.slots[i].mesh.empty()) info.slots[i].mesh = m.name;
      if (!meshes_.count(m.name)) {
        // The file's own version, so that what a vessel later writes into
        // its copy shows as a change against it.
        const sim::MeshTemplate *file = w.meshes().Load(m.name);
        meshes_[m.name] = file != nullptr ? *file : m;
        for (const sim::Texture *t : meshes_[m.name].textures)
          if (t != nullptr) NoteTexture(w, t->name);
      }
      const sim::MeshTemplate &orig = meshes_[m.name];
      // Only the slot's first texture is followed from step to step.
      if (!m.textures.empty() && m.textures[0] != nullptr) {
        const std::string &content = m.textures[0]->content;
        auto it = std::find(texture_names_.begin(), texture_names_.end(), content);
        // The cap keeps the index well within 16 bits. Once it is reached, new content falls back
        // to index 0, while names already listed are still found.
        if (it == texture_names_.end() && texture_names_.size() < 4096)
          it = texture_names_.insert(texture_names_.end(), content);
        if (it != texture_names_.end()) tex = static_cast<uint16_t>(it - texture_names_.begin());
        NoteTexture(w, content);
      }
      for (size_t k = 0; k < m.materials.size(); ++k) {
        const COLOUR4 &e = m.materials[k].emissive;
        // The size test comes first because it guards the index after it; a material beyond the
        // file's own count is treated as changed. The comparison is exact, since an untouched copy
        // holds the same values.
        const bool differs = k >= orig.materials.size() || e.r != orig.materials[k].emissive.r ||
                             e.g != orig.materials[k].emissive.g || e.b != orig.materials[k].emissive.b;
        if (differs)
          s.glow.push_back({static_cast<int>(i), static_cast<int>(k), {e.r, e.g, e.b}});
      }
    }
    // Pushed for absent slots too, so textures and vis stay aligned with the slot numbers.
    s.textures.push_back(tex);
  }
  return s;
}

// The flight's figures of the step: its own sample (the tool flies without
// keeping every sample, so the result's list may be empty) and what the
// module's telemetry adds.
void Recorder::TakeFigures(flight::Flight &f, Frame &fr) {
  const flight::Sample &s = f.last_sample();
  Figures &g = fr.figures;
  g.altitude = s.altitude;
  g.airspeed = s.airspeed;
  g.vertical_speed = s.vertical_speed;
  g.mach = s.mach;
  g.dyn_pressure = s.dyn_pressure;
  g.decel_g = s.decel_g;
  g.bank_deg = s.bank_deg;
  g.propellant = s.propellant;
  g.range = s.range;
  // Without telemetry the flag stays unset, and FiguresJson leaves the guidance lists out when no
  // frame has it.
  if (const Ostrel1Telemetry *tm = f.telemetry()) {
    g.telemetry = true;
    g.bank_command_deg = tm->bank_command_deg;
    g.predicted_miss_m = tm->predicted_miss_m;
    g.guidance_mode = tm->guidance_mode;
    g.bank_reversals = tm->bank_reversal_count;
    g.automatic = tm->automatic_mode;
  }
  const std::string phase = f.CurrentPhase();
  auto ph = std::find(phases_.begin(), phases_.end(), phase);
  // A phase that no longer fits the table is stored as index 0.
  if (ph == phases_.end() && phases_.size() < 256) ph = phases_.insert(phases_.end(), phase);
  g.phase = ph == phases_.end() ? 0 : static_cast<int>(ph - phases_.begin());
}

// Every recorded vessel's state, the flown vessel first, so it is always
// among those recorded (vessel names are unique in a world). Returns the
// flown vessel's record, null when it is gone.
const sim::Vessel *Recorder::TakeVessels(flight::Flight &f, Frame &fr) {
  sim::World &w = f.world();
  const sim::Vessel *focus = nullptr;
  // The snapshot carries no link to the host's record, so the flown vessel is looked up by name.
  if (f.vessel().valid)
    for (const auto &v : w.vessels())
      if (v->name == f.vessel().name) focus = v.get();
  std::vector<const sim::Vessel *> order;
  if (focus != nullptr) order.push_back(focus);
  for (const auto &v : w.vessels())
    if (v.get() != focus) order.push_back(v.get());
  for (const sim::Vessel *v : order) {
    const int index = VesselIndex(w, *v);
    if (index < 0) continue;
    if (v == focus) vessels_[index].focus = true;
    fr.vessels.push_back(Capture(w, *v, index));
  }
  return focus;
}

// Whether something visible changed at once in this step (a new event, a
// vessel come or gone, a look that differs), and the step before's
// velocities by central differences: it now has a neighbour on each side.
void Recorder::CompareWithTail(const flight::Flight &f, Frame &fr) {
  // Must run before PushTail, while the tail still ends with the step before.
  const flight::FlightResult &r = f.result();
  if (r.events.size() != events_seen_) {
    events_seen_ = r.events.size();
    fr.change = true;
  }
  if (tail_.empty()) return;
  Frame &prev = tail_.back();
  // Equal counts can hide one vessel replaced by another; the null test in the loop catches that
  // case.
  if (prev.vessels.size() != fr.vessels.size()) fr.change = true;
  for (const VesselState &s : fr.vessels) {
    const VesselState *p = StateOf(prev, s.vessel);
    if (p == nullptr || !SameLook(*p, s)) fr.change = true;
  }
  // Positions 100, 103 and 108 m at 0, 1 and 2 s give the middle step (108 - 100) / 2 = 4 m/s. If
  // the vessel is missing on one side, its own position stands in and the difference is one-sided;
  // if on both, the times are equal and the velocity is left alone.
  const Frame *before = tail_.size() >= 2 ? &tail_[tail_.size() - 2] : nullptr;
  for (VesselState &ps : prev.vessels) {
    const VesselState *next = StateOf(fr, ps.vessel);
    const VesselState *last = before != nullptr ? StateOf(*before, ps.vessel) : nullptr;
    const double *a = last != nullptr ? last->pos : ps.pos;
    const double ta = last != nullptr ? before->time : prev.time;
    const double *b = next != nullptr ? next->pos : ps.pos;
    const double tb = next != nullptr ? fr.time : prev.time;
    if (tb > ta)
      for (int k = 0; k < 3; ++k) ps.vel[k] = static_cast<float>((b[k] - a[k]) / (tb - ta));
  }
}

// The flown vessel's HUD once an interval and at every change, kept when it
// differs from the one before; with the figures of its sample.
void Recorder::TakeHud(flight::Flight &f, const Frame &fr) {
  // The slack absorbs rounding in the summed time: ten steps of 0.1 s add up to just under 1 and
  // would otherwise miss a 1 s interval.
  if (!(fr.time - last_hud_ >= hud_interval_ - 1e-9 || fr.change)) return;
  HudSnapshot snap;
  snap.time = fr.time;
  snap.figures = fr.figures;
  try {
    snap.lines = f.DrawHud(options_.hud_width, options_.hud_height);
  } catch (const sim::HostError &) {
    // A vessel without an interface draws no HUD; the page shows none.
  }
  // The sizes are compared first because this form of std::equal reads as many lines from the
  // second list as the first one has.
  if (hud_.empty() || snap.lines.size() != hud_.back().lines.size() ||
      !std::equal(snap.lines.begin(), snap.lines.end(), hud_.back().lines.begin(),
                  [](const sim::HudText &a, const sim::HudText &b) {
                    return a.x == b.x && a.y == b.y && a.colour == b.colour && a.text == b.text;
                  })) {
    hud_.push_back(std::move(snap));
    for (const sim::HudText &t : hud_.back().lines) bytes_ += sizeof(sim::HudText) + t.text.size();
  }
  // Set even when the snapshot was dropped as a repeat, so an unchanged HUD is not drawn again
  // until the next interval or change.
  last_hud_ = fr.time;
}

// The tail holds the last minute; older steps go to Keep. With very short
// steps it is thinned too, so it never holds more than a bounded number of
// frames.
void Recorder::PushTail(Frame &&fr) {
  // Counted before the move, which takes the frame's contents away.
  tail_bytes_ += fr.Bytes();
  tail_.push_back(std::move(fr));
  const double now = tail_.back().time;
  // Tests the second frame's age, so what remains still spans the whole tail time. With a tail of
  // 60 s and 1 s steps, the frame at 0 s leaves when the one at 61 s arrives. At least two frames
  // stay, which the velocity differences in CompareWithTail and Finish need.
  while (tail_.size() > 2 && now - tail_[1].time >= options_.tail) {
    tail_bytes_ -= tail_.front().Bytes();
    Keep(std::move(tail_.front()));
    tail_.pop_front();
  }
  constexpr size_t kTailMax = 20000;
  if (tail_.size() <= kTailMax) return;
  std::deque<Frame> thinned;
  tail_bytes_ = 0;
  for (size_t i = 0; i < tail_.size(); ++i) {
    // Drops every other frame but spares changes and the newest one: 20001 frames without changes
    // become 10001. The dropped frames do not go through Keep.
    if (i % 2 == 0 || i + 1 == tail_.size() || tail_[i].change) {
      tail_bytes_ += tail_[i].Bytes();
      thinned.push_back(std::move(tail_[i]));
    }
  }
  tail_.swap(thinned);
}

// Meant to be called once per step, after the world has advanced.
void Recorder::Observe(flight::Flight &f) {
  if (finished_) return;
  ++steps_;
  Frame fr;
  fr.time = f.world().sim_time();
  // The order matters. The HUD snapshot copies the figures, the comparison needs the vessels'
  // states, and TakeHud reads the change flag the comparison sets. PushTail comes last because it
  // moves the frame away.
  TakeFigures(f, fr);
  const sim::Vessel *focus = TakeVessels(f, fr);
  CompareWithTail(f, fr);
  if (focus != nullptr) TakeHud(f, fr);
  PushTail(std::move(fr));
}

void Recorder::Keep(Frame &&f) {
  bool keep = frames_.empty() || f.change || f.time - last_kept_ >= interval_ - 1e-9;
  if (!keep) {
    // Thrusters lighting or going out are frames of their own.
    std::vector<float> levels;
    for (const VesselState &s : f.vessels) levels.insert(levels.end(), s.thrusters.begin(), s.thrusters.end());
    if (levels.size() != last_kept_levels_.size()) {
      keep = true;
    } else {
      // Levels are compared with the last kept frame, not with the step before, so a slow drift
      // adds up: 0.02 per step passes the threshold at the third step.
      for (size_t i = 0; i < levels.size() && !keep; ++i)
        keep = std::fabs(levels[i] - last_kept_levels_[i]) >= kLevelStep;
    }
  }
  if (!keep) return;
  last_kept_levels_.clear();
  for (const VesselState &s : f.vessels)
    last_kept_levels_.insert(last_kept_levels_.end(), s.thrusters.begin(), s.thrusters.end());
  last_kept_ = f.time;
  bytes_ += f.Bytes();
  frames_.push_back(std::move(f));
  if (bytes_ > options_.max_bytes) Thin();
}

void Recorder::Thin() {
  // Double the interval and keep the frames on its grid; changes go only
  // when the grid alone does not bring the record back under budget.
  for (int pass = 0; pass < 64 && bytes_ > options_.max_bytes * 3 / 4; ++pass) {
    interval_ *= 2;
    const bool keep_changes = pass < 2;
    std::vector<Frame> kept;
    size_t bytes = 0;
    double last = -1e300;
    for (size_t i = 0; i < frames_.size(); ++i) {
      Frame &f = frames_[i];
      // The spacing restarts at each frame kept, changes included: with a 4 s interval and a
      // change at 3 s, the frames kept are 0, 3 and 7 s.
      if (i == 0 || f.time - last >= interval_ - 1e-9 || (keep_changes && f.change)) {
        last = f.time;
        bytes += f.Bytes();
        kept.push_back(std::move(f));
      }
    }
    frames_.swap(kept);
    size_t hud_bytes = 0;
    std::vector<HudSnapshot> hud;
    double last_hud = -1e300;
    for (HudSnapshot &h : hud_) {
      if (h.time - last_hud >= interval_ - 1e-9) {
        last_hud = h.time;
        for (const sim::HudText &t : h.lines) hud_bytes += sizeof(sim::HudText) + t.text.size();
        hud.push_back(std::move(h));
      }
    }
    hud_.swap(hud);
    // Later HUD snapshots are taken no more often than the thinned frames.
    hud_interval_ = std::max(hud_interval_, interval_);
    // Counted afresh from what survived, HUD text included; the tail has its own total.
    bytes_ = bytes + hud_bytes;
    // Keep then measures the interval from a frame that is still in the record.
    if (!frames_.empty()) last_kept_ = frames_.back().time;
  }
}

// A second call does nothing. ReplayJson and ReplayPage take the recorder as const and do not call
// this, whereas WriteReplayPage does.
void Recorder::Finish() {
  if (finished_) return;
  finished_ = true;
  // The last step has no neighbour after it: its velocity is the backward
  // difference.
  if (tail_.size() >= 2) {
    const Frame &before = tail_[tail_.size() - 2];
    for (VesselState &s : tail_.back().vessels) {
      const VesselState *p = StateOf(before, s.vessel);
      const double dt = tail_.back().time - before.time;
      if (p != nullptr && dt > 0)
        for (int k = 0; k < 3; ++k) s.vel[k] = static_cast<float>((s.pos[k] - p->pos[k]) / dt);
    }
  }
  // The tail bypasses Keep, so each step still in it becomes a frame. Its bytes are added without
  // another thinning pass, and the finished record may exceed the budget by that much.
  while (!tail_.empty()) {
    Frame f = std::move(tail_.front());
    tail_.pop_front();
    bytes_ += f.Bytes();
    frames_.push_back(std::move(f));
  }
  tail_bytes_ = 0;
}

}  // namespace replay
