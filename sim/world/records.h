// The headless host's records: everything a vessel's set-up defines and the
// state the physics moves. Handles handed to a module are pointers to these
// records; each is an allocation of its own (unique_ptr) so a handle stays
// valid for the life of what it names.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/api.h"

namespace sim {

struct Vessel;
struct Module;
class World;
class AltitudeProfile;

// ---------------- meshes, textures, visuals ----------------

// A texture loaded by name. The host does not decode images; it keeps the
// pixel size and a record of every blit into it, so a test can see what a
// surface now holds.
struct Texture {
  std::string name;  // as loaded ("ostrel1/OstrelCharred.dds"), or the registered name
  int width = 0, height = 0;
  bool dynamic = false;
  struct Blit {
    const Texture *src;
    int tgtx, tgty, srcx, srcy, w, h;
    DWORD colour_key;
  };
  std::vector<Blit> blits;
  // The name of the image that last covered the whole surface (its own name
  // until something is blitted over all of it).
  std::string content;
  bool file_found = false;  // an image file was read (registered names need none)
  bool registered = false;  // made by RegisterTexture: one handle per name
};

// A list fixed once a mesh file is read (a group's vertices, its faces):
// every vessel's copy of the mesh, and every visual's, shares it, so a copy
// costs nothing per element. Only a change, which nothing makes after
// loading, would copy it first.
template <typename T>
class SharedList {
 public:
  SharedList() = default;
  explicit SharedList(std::vector<T> items)
      : items_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}
  size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T &operator[](size_t i) const { return (*items_)[i]; }
  const T &at(size_t i) const {
    if (i >= size()) throw std::out_of_range("SharedList::at");
    return (*items_)[i];
  }
  const T *begin() const { return items_ ? items_->data() : nullptr; }
  const T *end() const { return items_ ? items_->data() + items_->size() : nullptr; }
  void push_back(T item) {
    if (!items_) {
      items_ = std::make_shared<std::vector<T>>();
    } else if (items_.use_count() > 1) {
      items_ = std::make_shared<std::vector<T>>(*items_);
    }
    items_->push_back(std::move(item));
  }

 private:
  std::shared_ptr<std::vector<T>> items_;
};

struct MeshGroup {
  std::string name;
  SharedList<VECTOR3> vertices;
  SharedList<std::vector<int>> faces;  // vertex indices into this group's vertices
  int material = -1;                    // index into MeshTemplate::materials, -1 none
  int texture = 0;                      // 1-based texture index, 0 none
};

// Groups and material names are fixed once the file is read, so every copy
// of a template (each vessel's, each visual's) shares them; materials and
// textures are each copy's own, since a module may write into them.
struct MeshTemplate {
  std::string name;                 // as loaded ("ostrel1/ostrel1_capsule")
  SharedList<MeshGroup> groups;     // host group index = position
  std::vector<MATERIAL> materials;  // host material index = position
  SharedList<std::string> material_names;
  std::vector<Texture *> textures;  // host texture index i+1 = textures[i]
};

// One mesh slot of a vessel. Indices stay fixed after DelMesh.
struct MeshSlot {
  MeshTemplate *mesh = nullptr;  // shared template (AddMesh by handle) or the cached load
  std::string name;
  VECTOR3 offset{0, 0, 0};
  WORD visibility = MESHVIS_EXTERNAL;
  bool deleted = false;
};

// A device copy of a vessel's meshes, as a renderer would hold.
struct Visual {
  Vessel *vessel = nullptr;
  std::vector<std::unique_ptr<MeshTemplate>> meshes;  // one per mesh slot, null for deleted
};

// ---------------- propulsion ----------------

struct Propellant {
  double max_mass = 0, mass = 0, efficiency = 1;
};

struct Thruster {
  VECTOR3 pos{0, 0, 0}, dir{0, 0, 1};
  double max_thrust = 0;
  Propellant *tank = nullptr;
  double isp = 0, isp_ref = 0, p_ref = 101.4e3;
  double level = 0;
};

struct ThrusterGroup {
  THGROUP_TYPE type = THGROUP_MAIN;
  std::vector<Thruster *> members;
};

struct Exhaust {
  Thruster *thruster = nullptr;
  double lscale = 0, wscale = 0;
  VECTOR3 pos{0, 0, 0}, dir{0, 0, 0};
  SURFHANDLE tex = nullptr;
};

struct Stream {
  enum Kind { kExhaust, kParticle, kReentry };
  Kind kind = kParticle;
  PARTICLESTREAMSPEC spec{};
  bool has_spec = false;
  VECTOR3 pos{0, 0, 0}, dir{0, 0, 0};
  const double *level = nullptr;  // particle streams: read through this address
  Thruster *thruster = nullptr;   // exhaust streams: driven by this thruster's level
  bool deleted = false;
};

// ---------------- aerodynamics ----------------

struct DragElement {
  const double *level = nullptr;
  double factor = 0;
  VECTOR3 ref{0, 0, 0};
};

struct Airfoil {
  AIRFOIL_ORIENTATION align = LIFT_VERTICAL;
  VECTOR3 ref{0, 0, 0};
  AirfoilCoeffFunc cf = nullptr;
  double chord = 0, area = 0, aspect = 0;
};

// ---------------- docking and attachments ----------------

struct Dock {
  VECTOR3 pos{0, 0, 0}, dir{0, 0, 1}, rot{0, 1, 0};
  Vessel *mate = nullptr;
};

struct Attachment {
  Vessel *owner = nullptr;
  bool toparent = false;  // true: the owner hangs on a parent here
  VECTOR3 pos{0, 0, 0}, dir{0, 0, 1}, rot{0, 1, 0};
  std::string id;
  bool loose = false;
  Attachment *mate = nullptr;     // the other vessel's point while attached
  Vessel *mate_vessel = nullptr;  // the vessel attached here, or null
};

// ---------------- animations ----------------

struct AnimationComponent {
  UINT animation = 0;
  double state0 = 0, state1 = 1;
  MGROUP_TRANSFORM *transform = nullptr;  // module-owned
  AnimationComponent *parent = nullptr;
  std::vector<AnimationComponent *> children;
};

struct Animation {
  double default_state = 0;
  double state = 0;
  std::vector<AnimationComponent *> components;
};

// What stays fixed about a vessel while the thruster levels are held (one
// host step, or until a tank runs dry): gathered once so that each
// integrator stage does only the work that depends on the state. Nothing in
// it owns memory.
struct StepConstants {
  const World *world = nullptr;
  const Vessel *vessel = nullptr;
  // The planet.
  VECTOR3 planet_pos{0, 0, 0};
  double gm = 0, radius = 0;
  double spin = 0;   // rad/s of the co-rotating atmosphere about global +y
  bool wind = false;  // the world has a wind (ask it at each position)
  double density_scale = 1;
  const AltitudeProfile *density_waves = nullptr;  // the density's exp(d(h)), when the world has waves
  // Thrust of the held levels (vessel frame) and the propellant it burns.
  VECTOR3 thrust{0, 0, 0}, thrust_torque{0, 0, 0};  // N, N m
  double mass_flow = 0;                             // kg/s
  bool thrusting = false;
  // Mass at the start of the span and the vessel's inertia per unit mass.
  double mass = 0;  // kg
  VECTOR3 pmi{1, 1, 1};
  // Aerodynamics: body drag areas by face, the drag elements summed (their
  // forces all lie along the airspeed, so their torques add by their
  // factor-weighted reference points), rotational drag per axis.
  double area_x = 0, area_y = 0, area_z_pos = 0, area_z_neg = 0;  // m^2 (S C)
  double element_factor = 0;                                       // m^2
  VECTOR3 element_moment{0, 0, 0};                                 // m^3
  VECTOR3 rot_drag{0, 0, 0};                                       // c size^3, m^3
  double lift_scale = 1, drag_scale = 1;
  bool airfoils = false;
};

// ---------------- the vessel ----------------

struct Vessel {
  std::string name;
  std::string class_name;
  Module *module = nullptr;       // null for a class without a module of its own
  VESSEL *iface = nullptr;        // the module's instance, or the host's own
  bool host_owned_iface = false;  // iface was made by the host (plain vessel)
  int flight_model = 1;
  bool set_up = false;  // class set-up has run

  // Set-up values.
  double size = 1;
  double empty_mass = 1000;
  VECTOR3 pmi{1, 1, 1};
  VECTOR3 cross_sections{1, 1, 1};
  double cw_z_pos = 0.5, cw_z_neg = 0.5, cw_x = 0.5, cw_y = 0.5;
  VECTOR3 rot_drag{0, 0, 0};
  VECTOR3 touchdown[3] = {{0, -1, 1}, {-1, -1, -1}, {1, -1, -1}};
  VECTOR3 camera_offset{0, 0, 0};

  std::vector<MeshSlot> meshes;
  std::vector<std::unique_ptr<Propellant>> propellants;
  std::vector<std::unique_ptr<Thruster>> thrusters;
  std::vector<std::unique_ptr<ThrusterGroup>> groups;
  std::vector<Exhaust> exhausts;
  std::vector<std::unique_ptr<Stream>> streams;
  std::vector<DragElement> drag_elements;
  std::vector<std::unique_ptr<Airfoil>> airfoils;
  std::vector<std::unique_ptr<Dock>> docks;
  std::vector<std::unique_ptr<Attachment>> attachments;  // both kinds, in creation order
  // How many of those hold a mate (counted by World::Attach and Detach): a
  // vessel with none answers every question about its points without
  // reading each one (a cache miss apiece with many vessels).
  int attached_points = 0;
  std::vector<BEACONLIGHTSPEC *> beacons;
  std::vector<Animation> animations;
  std::vector<std::unique_ptr<AnimationComponent>> animation_components;
  bool navmode[8] = {false, false, false, false, false, false, false, false};
  std::unique_ptr<Visual> visual;

  // Dynamic state. A name ends in the frame its components are in: _G the
  // global frame (heliocentric, non-rotating, left-handed like every frame
  // of the host), _V the vessel's own; a rotation names the frame it takes
  // a vector from, then the one it gives it in.
  VECTOR3 pos_G{0, 0, 0};                    // m
  VECTOR3 vel_G{0, 0, 0};                    // m/s
  MATRIX3 rot_VG{1, 0, 0, 0, 1, 0, 0, 0, 1};  // vessel frame into the global frame
  VECTOR3 omega_V{0, 0, 0};                  // angular velocity, rad/s
  bool landed = false;                     // resting on the surface
  // Attachment to a parent: which of this vessel's toparent points is used
  // (beside the state: every step asks it of every vessel first).
  Attachment *parent_point = nullptr;
  double landed_lat = 0, landed_lon = 0;   // where it rests, rad

  // Ground contact record, kept by the physics.
  bool touched_down = false;
  double touchdown_time = 0;
  double touchdown_vertical_speed = 0;    // m/s, positive downwards
  double touchdown_horizontal_speed = 0;  // m/s
  double touchdown_tilt = 0;              // rad between the vessel's +z and the local vertical
  double touchdown_lat = 0, touchdown_lon = 0;

  // The integrator's memory: the sub-step its error control proposed last
  // (s, 0 before the first), the length the next host step starts from.
  double sub_step = 0;
  // A loose part (no thrusters, airfoils or anything attached) is integrated
  // only every so often; between, its record is carried on from the state
  // it was last integrated to (sim/physics/physics.cpp).
  struct Coast {
    bool active = false;
    double since = 0;  // s flown since the last integration
    double span = 0;   // s the next integration may wait
    VECTOR3 pos{0, 0, 0}, vel{0, 0, 0}, accel{0, 0, 0}, jerk{0, 0, 0};  // global
    VECTOR3 omega{0, 0, 0};                                              // vessel frame
    double att[4] = {1, 0, 0, 0};  // attitude quaternion (w, x, y, z)
    // What the record was last set to: a record changed by anyone else
    // starts the coast afresh from what it now holds.
    VECTOR3 shown_pos{0, 0, 0}, shown_vel{0, 0, 0}, shown_omega{0, 0, 0};
    MATRIX3 shown_rot{1, 0, 0, 0, 1, 0, 0, 0, 1};
  } coast;
  // True only while no thruster's level is above 0, as the force model last
  // found it: a coasting vessel's step then skips the walk over its
  // thrusters (each a record of its own, a cache miss apiece with many
  // vessels). Every write of a level above 0 clears it; writing 0 cannot
  // light a thruster, so it leaves it.
  mutable bool thrusters_idle = false;
  // Non-gravitational acceleration at the end of the last host step the
  // vessel flew (global, m/s^2: thrust and air loads over mass), what an
  // accelerometer on board would read; zero at rest.
  VECTOR3 sensed_accel_G{0, 0, 0};

  // Lines the scenario reader collected for this vessel's block, handed out
  // by oapiReadScenario_nextline.
  std::vector<std::string> scenario_lines;
  size_t scenario_cursor = 0;
};

}  // namespace sim
