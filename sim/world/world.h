// The headless host's world: time, the planet, surface bases, vessels,
// loaded modules and the host-side services (input boxes, camera, textures).
//
// One World is current at a time; the host interface functions (oapi...,
// VESSEL methods) act on it. The driver (a test, the command-line tool) owns
// the loop: it calls Step, and simulated time is the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim/environment/altitude_profile.h"
#include "sim/files/stores.h"
#include "sim/world/records.h"
#include "sim/world/vessel_index.h"

namespace sim {

// An error in outside input (a scenario, a class name, a file): the message
// names the file and line where there is one.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The planet the capsule is built for.
struct PlanetConstants {
  static constexpr double kGM = 4.282831e13;           // m^3/s^2
  static constexpr double kRadius = 3389920.0;         // m, mean radius
  static constexpr double kRotationPeriod = 88642.66;  // s, sidereal
  static constexpr double kSunDistance = 2.279392e11;  // m, mean distance from the sun
};

struct Base {
  std::string name;
  double lat = 0, lon = 0;  // rad
  double elevation = 0;     // m above the mean radius
};

// The planet, a body at rest in the global frame that turns about the
// global +y axis. Its handle (OBJHANDLE) is a pointer to this record.
struct Planet {
  std::string name = "Mars";
  VECTOR3 pos{PlanetConstants::kSunDistance, 0, 0};
  double gm = PlanetConstants::kGM;
  double radius = PlanetConstants::kRadius;
  double rotation_period = PlanetConstants::kRotationPeriod;
  double rotation_offset = 0;  // rotation angle at simulation time 0, rad
  std::vector<std::unique_ptr<Base>> bases;
};

// Atmosphere at an altitude (m above the mean radius).
struct AtmState {
  double temperature = 0;     // K
  double pressure = 0;        // Pa
  double density = 0;         // kg/m^3
  double speed_of_sound = 0;  // m/s
};
AtmState Atmosphere(double altitude);
// The density alone (kg/m^3), for those that need no Mach number.
double AtmosphereDensity(double altitude);

// The world's true conditions where they differ from the nominal models the
// capsule's own guidance knows: the dispersions a campaign draws. They live
// in the host alone; nothing the module can query exposes them except as
// their effects (density, airspeed, the motion) and the navigation error
// its state queries carry. Every default leaves the world as the nominal
// models describe it, and the queries as the truth.
// (sim/environment/: the models, their equations and what they leave out
// are on docs/host.md's page.)
struct Environment {
  double density_scale = 1;  // factor on the atmosphere's density at every altitude
  // Density waves: the density is further multiplied by exp(d(h)), d a
  // zero-mean Gauss-Markov profile in altitude of standard deviation
  // density_wave_sigma and correlation length density_wave_scale_km,
  // drawn from `seed`. Off at sigma 0.
  double density_wave_sigma = 0, density_wave_scale_km = 3;
  // Factors on the aerodynamic lift and drag forces of `scaled_class` vessels.
  double lift_scale = 1, drag_scale = 1;
  // The horizontal wind relative to the co-rotating atmosphere, blowing from
  // the bearing wind_from_deg (clockwise from north): at the surface, and
  // at every height unless a wind aloft is given.
  double wind_speed_mps = 0, wind_from_deg = 0;
  // A wind aloft, in force when wind_aloft is set: reached at wind_aloft_km
  // and held above, blended linearly with the surface wind below.
  bool wind_aloft = false;
  double wind_aloft_mps = 0, wind_aloft_from_deg = 0, wind_aloft_km = 20;
  // Turbulence: east and north components, each a Gauss-Markov profile in
  // altitude of this standard deviation and kTurbulenceScaleKm, from `seed`.
  double wind_turbulence_mps = 0;
  static constexpr double kTurbulenceScaleKm = 1.5;
  // Factor on the thrust (the specific impulse stays, so the propellant flow
  // grows with it) of the landing engines (the main- and hover-group
  // thrusters) of `scaled_class` vessels.
  double engine_thrust_scale = 1;
  std::string scaled_class;  // empty: every vessel

  // Navigation of `scaled_class` vessels: with `navigation` set, their
  // state queries (position, velocity, altitude, airspeed, the frames
  // placed at the vessel) read what an inertial navigation aided by the
  // sensors below would know; without it, the truth.
  bool navigation = false;
  double nav_position_sigma_m = 0;    // initial position error, per axis
  double nav_velocity_sigma_mps = 0;  // initial velocity error, per axis
  double nav_accel_bias_ug = 0;       // accelerometer bias per axis, micro-g, constant
  // Radar altimeter: below radar_altitude_m the altitude read is the true
  // height times (1 + e), e of this standard deviation, drawn once.
  double radar_altitude_m = 10000, radar_altitude_sigma = 0.005;
  // Terrain-relative fix on first passing nav_fix_altitude_m (0: none): the
  // horizontal position error becomes a fresh draw of nav_fix_sigma_m.
  double nav_fix_altitude_m = 0, nav_fix_sigma_m = 0;
  // Velocimeter below velocimeter_altitude_m (0: none): the velocity error
  // is held at one draw of velocimeter_sigma_mps per axis.
  double velocimeter_altitude_m = 0, velocimeter_sigma_mps = 0;

  // Every random profile and error is a function of this and what it is.
  uint64_t seed = 1;

  bool Scales(const std::string &class_name) const {
    return scaled_class.empty() || scaled_class == class_name;
  }
  bool HasWind() const {
    return wind_speed_mps != 0 || (wind_aloft && wind_aloft_mps != 0) || wind_turbulence_mps > 0;
  }
};

// A vessel's navigation error: what its navigation believes less the truth.
struct NavigationError {
  VECTOR3 pos{0, 0, 0};   // global axes, m
  VECTOR3 vel{0, 0, 0};   // global axes, m/s
  VECTOR3 bias{0, 0, 0};  // accelerometer bias, vessel frame, m/s^2
  double altimeter = 0;   // the radar altimeter's relative error
  bool fixed = false;     // the terrain-relative fix has been taken
  bool velocimeter = false;
  VECTOR3 velocimeter_error{0, 0, 0};  // global axes, m/s, held while the velocimeter sees the ground
  double time = 0;                     // s of simulation time the error stands at
};

// A loaded vessel module.
struct Module {
  std::string name;  // module name, relative to the module folder
  std::string path;
  void *dl = nullptr;
  OvcInitFunc ovc_init = nullptr;
  OvcExitFunc ovc_exit = nullptr;
  ModuleDateFunc module_date = nullptr;
  GetModuleVersionFunc get_module_version = nullptr;
  int version = 0;
  std::string date;
  HINSTANCE instance = nullptr;  // base address of the mapped library
  bool init_lib_seen = false;    // the library announced itself through InitLib
};

// What a vessel class is: from its definition file, if it has one, else a
// module of the class's own name.
struct ClassAttachmentDef {
  bool toparent = false;
  VECTOR3 pos{0, 0, 0}, dir{0, 0, 1}, rot{0, 1, 0};
  std::string id;
};
struct ClassDef {
  std::string name;
  std::string module;  // empty: a plain host vessel
  std::string mesh;    // plain vessels: their one mesh
  double size = 1;
  double empty_mass = 100;
  VECTOR3 pmi{1, 1, 1};
  VECTOR3 cross_sections{1, 1, 1};
  double cw = 0.5;
  // Attachment points the host creates for every vessel of the class,
  // before the module's own set-up runs.
  std::vector<ClassAttachmentDef> attachments;
};

// A pending input box, waiting for whoever drives the host to answer it.
struct InputBox {
  std::string title;
  InputBoxCallback callback = nullptr;
  std::string initial;
  int vislen = 20;
  void *usrdata = nullptr;
  Vessel *opened_by = nullptr;  // the vessel whose callback was running, if any
  unsigned long id = 0;         // set on opening; handed to the callback as the box id
};

// One text line drawn on the HUD surface.
struct HudText {
  int x, y;
  DWORD colour;
  std::string text;
};

// A message of the host to whoever drives it, with the simulation time at
// which it was given.
struct HostMessage {
  double sim_time;
  enum Level { kInfo, kWarning } level;
  std::string text;
};

// The data folder when none is given: $OSTREL1_DATA_DIR when set and not
// empty, else the one found relative to the host library: `data` beside it
// in a build, the installed data folder in an install.
std::string DefaultDataDir();

class MeshParses;

struct WorldOptions {
  std::string data_dir;  // holds Modules/, Config/, Meshes/, Textures/, Scenarios/; empty: DefaultDataDir()
  double mjd0 = 60000.0;
  double frame_dt = 1.0 / 60.0;  // s of frame time per host step
  bool physics = true;           // integrate the vessels between pre- and post-step
  double fixed_sub_step = 0;     // s; 0: sub-steps follow the dynamics (see World::set_fixed_sub_step)
  // Parsed mesh files to take, and to add to (borrowed; sim/files/mesh.h).
  // Null, as the tool has it: each world reads its mesh files.
  MeshParses *parsed_meshes = nullptr;
};

class World {
 public:
  explicit World(const WorldOptions &options);
  ~World();
  World(const World &) = delete;
  World &operator=(const World &) = delete;

  // The world the host interface functions act on; null when there is none.
  static World *Current();

  const WorldOptions &options() const { return options_; }
  // The data folder's parts (fixed with the data folder when the world is made).
  const std::string &ModulesDir() const;
  const std::string &ConfigDir() const;
  const std::string &MeshesDir() const;
  const std::string &TexturesDir() const;

  // ---- time ----
  double sim_time() const { return sim_time_; }
  double mjd() const { return options_.mjd0 + sim_time_ / 86400.0; }
  void set_sim_time(double t) { sim_time_ = t; }
  void set_mjd0(double mjd0) { options_.mjd0 = mjd0; }
  // Time acceleration lies in [kMinTimeAcceleration, kMaxTimeAcceleration]:
  // from slow motion to the long coasts of an orbit (a 1e5 step at the
  // default frame time is 28 simulated minutes). A value outside is held at
  // the nearer end with a warning; a non-finite or non-positive one is
  // refused with a warning and the present one stays (sim/physics/physics.cpp).
  static constexpr double kMinTimeAcceleration = 0.1;
  static constexpr double kMaxTimeAcceleration = 1e5;
  // Highest a landed vessel's resting place may be above the mean surface, m.
  static constexpr double kMaxLandedHeight = 10000.0;
  double time_acceleration() const { return warp_; }
  void set_time_acceleration(double w);
  double frame_dt() const { return options_.frame_dt; }
  void set_frame_dt(double dt) { options_.frame_dt = dt; }
  long steps() const { return steps_; }

  // One host step of frame time x time acceleration: every vessel's
  // pre-step, the physics (when enabled), every vessel's post-step.
  // Returns the step length.
  double Step();
  // One host step of the given length.
  void StepBy(double simdt);
  void RunPreSteps(double simdt);
  void RunPostSteps(double simdt);
  void set_physics(bool on) { options_.physics = on; }
  // 0 (the default): each vessel's sub-step follows its dynamics under the
  // integrator's error control. A positive length: every free vessel flies
  // equal classical Runge-Kutta sub-steps of at most that length, the
  // reference the adaptive flight is checked against (0.02 s is the
  // reference step, kReferenceSubStep). Negative or non-finite lengths are
  // refused with a warning.
  static constexpr double kReferenceSubStep = 0.02;  // s
  double fixed_sub_step() const { return options_.fixed_sub_step; }
  void set_fixed_sub_step(double h);

  // ---- planet and bases ----
  Planet &planet() { return planet_; }
  const Planet &planet() const { return planet_; }
  Base *AddBase(const std::string &name, double lat, double lon, double elevation = 0);
  Base *FindBase(const std::string &name) const;
  // Rotation angle of the planet at the present time, rad.
  double PlanetRotationAngle() const;
  // The same at simulation time t (the physics works inside a step, ahead
  // of the world's clock).
  double PlanetRotationAngleAt(double t) const;
  // Planet-fixed frame (x to lat 0 lon 0, y to the north pole) into global axes.
  MATRIX3 PlanetRotation() const;
  // Global position of a surface point at a height above the mean radius.
  VECTOR3 SurfacePoint(double lat, double lon, double height) const;
  // Latitude, longitude (rad) and altitude (m) of a global position.
  void GlobalToEquatorial(const VECTOR3 &gpos, double &lat, double &lon, double &alt) const;
  // The same with the planet turned to where it stands at simulation time t.
  void GlobalToEquatorialAt(const VECTOR3 &gpos, double t, double &lat, double &lon, double &alt) const;
  // Rows of the local horizon frame (x east, y up, z north) in global axes at a position.
  MATRIX3 HorizonFrame(const VECTOR3 &gpos) const;
  // Velocity of the co-rotating atmosphere at a global position.
  VECTOR3 AtmosphereVelocity(const VECTOR3 &gpos) const;

  // ---- the air (sim/environment/atmosphere.cpp) ----
  // The conditions the physics and every host query use.
  Environment &environment() { return environment_; }
  const Environment &environment() const { return environment_; }
  // The atmosphere at an altitude with the world's density factor applied.
  AtmState AtmosphereAt(double altitude) const;
  // Velocity of the air at a global position: the co-rotating atmosphere
  // plus the wind. Airspeed is a vessel's velocity less this.
  VECTOR3 AirVelocity(const VECTOR3 &gpos) const;
  // The wind alone at a global position (global axes).
  VECTOR3 WindVelocity(const VECTOR3 &gpos) const;
  // The world's drawn profiles (sim/environment/), drawn again whenever the
  // settings they come from change.
  const AltitudeProfile &DensityWaves() const;
  const AltitudeProfile &TurbulenceEast() const;
  const AltitudeProfile &TurbulenceNorth() const;
  // How many times the profiles have been drawn (a change of settings draws them again).
  unsigned long profiles_drawn() const { return drawn_.count; }

  // ---- navigation (sim/environment/navigation.cpp) ----
  // A vessel's navigation error, or null when its queries read the truth
  // (no navigation in the environment, or a vessel it does not scale).
  const NavigationError *Navigation(const Vessel &v) const;
  // What the vessel's queries read: the truth plus the navigation error.
  VECTOR3 NavigatedPosition(const Vessel &v) const;
  VECTOR3 NavigatedVelocity(const Vessel &v) const;
  // Altitude as the vessel reads it: the radar altimeter's below its
  // height, the navigated position's above.
  double NavigatedAltitude(const Vessel &v) const;
  // Carries every navigated vessel's error over a step of dt, and applies
  // the sensors the vessel is now within reach of (after the physics).
  void AdvanceNavigation(double dt);

  // ---- classes and modules ----
  // Resolves a class name to its definition. Throws HostError for a name
  // that would leave the data folders or that names no known class.
  ClassDef ResolveClass(const std::string &class_name) const;
  Module *LoadModule(const std::string &module_name);
  const std::vector<std::unique_ptr<Module>> &modules() const { return modules_; }

  // ---- vessels ----
  // Creates a vessel as the host does: instance (ovcInit or the host's own),
  // class set-up, then post-creation. Throws HostError for an unknown class.
  Vessel *CreateVessel(const std::string &name, const std::string &class_name, const VESSELSTATUS &status);
  // Creation from a scenario block: as above, with the block's lines handed
  // to clbkLoadStateEx between class set-up and post-creation.
  Vessel *CreateVesselFromLines(const std::string &name, const std::string &class_name,
                                const std::vector<std::string> &lines);
  // Runs ovcExit (or deletes the host's own instance) and removes the vessel.
  // Children are detached first; a vessel deleted inside a callback is
  // removed once the callback returns.
  bool DeleteVessel(Vessel *v);
  // Lookups through the world's VesselIndex.
  Vessel *FindVessel(const std::string &name) const { return index_.ByName(name); }
  Vessel *FindVessel(OBJHANDLE h) const { return index_.ByHandle(h); }  // null when h names no live vessel
  // The first vessel, in creation order, whose name equals name without
  // regard to the case of ASCII letters.
  Vessel *FindVesselNoCase(const std::string &name) const { return index_.ByNameNoCase(name); }
  const std::vector<std::unique_ptr<Vessel>> &vessels() const { return vessels_; }
  // Sets a vessel's status from a VESSELSTATUS (relative to the planet).
  void ApplyStatus(Vessel *v, const VESSELSTATUS &status);
  void FillStatus(const Vessel *v, VESSELSTATUS &status) const;

  // Places a free-flying vessel at a latitude, longitude (rad) and altitude
  // (m) with a velocity relative to the ground given in the local horizon
  // frame (x east, y up, z north), and an attitude given as the rotation of
  // the vessel frame into the horizon frame.
  void PlaceVessel(Vessel *v, double lat, double lon, double alt, const VECTOR3 &ground_vel_horizon,
                   const MATRIX3 &vessel_to_horizon);
  // Places a vessel at rest on the surface, +z up.
  void LandVessel(Vessel *v, double lat, double lon, double heading = 0);

  // ---- attachments ----
  bool Attach(Vessel *parent, Attachment *parent_point, Vessel *child, Attachment *child_point);
  bool Detach(Vessel *parent, Attachment *parent_point, double vel);
  // Moves every attached child rigidly with its parent.
  void UpdateChildren();

  // ---- input boxes ----
  void OpenInputBox(const InputBox &box);
  bool HasInputBox() const { return !input_boxes_.empty(); }
  const InputBox *PendingInputBox() const;
  // Types an answer into the oldest pending box; returns the callback's result.
  bool AnswerInputBox(const std::string &text);
  void CancelInputBox();

  // ---- camera ----
  OBJHANDLE camera_target() const { return camera_target_; }
  int camera_mode() const { return camera_mode_; }
  void AttachCamera(OBJHANDLE target, int mode) {
    camera_target_ = target;
    camera_mode_ = mode;
  }

  // ---- meshes, textures and visuals ----
  // The world's stores of meshes and textures (sim/files/stores.h).
  MeshStore &meshes() { return meshes_; }
  const MeshStore &meshes() const { return meshes_; }
  TextureStore &textures() { return textures_; }
  const TextureStore &textures() const { return textures_; }
  // True when m is a device mesh of a live visual.
  bool OwnsDevMesh(const void *m) const;
  // Builds a visual for a vessel (device copies of its meshes) and calls
  // clbkVisualCreated; DestroyVisual calls clbkVisualDestroyed and drops it.
  Visual *CreateVisual(Vessel *v);
  void DestroyVisual(Vessel *v);

  // ---- HUD ----
  // Draws the vessel's HUD on a surface of the given size and returns every
  // text line drawn, the host's default HUD first.
  std::vector<HudText> DrawHud(Vessel *v, int width, int height, int mode = 1);

  // ---- keys ----
  // Delivers one key press (down) or release to the vessel's buffered-key
  // callback with an all-released key state, as the host does for a key the
  // focus vessel receives. 1: consumed, 0: not consumed, -1: the vessel has
  // no callbacks to receive keys.
  int DeliverBufferedKey(Vessel *v, DWORD key, bool down = true);

  // Messages the host wants the driver to see, in the order they were
  // given. A warning is a refusal or a failure to create, load or read
  // something (a bad class file, a missing mesh, a refused call); an
  // information says what the host did on its own (a vessel renamed).
  std::vector<HostMessage> &messages() { return messages_; }
  const std::vector<HostMessage> &messages() const { return messages_; }
  void Warn(const std::string &text) { messages_.push_back({sim_time_, HostMessage::kWarning, text}); }
  void Info(const std::string &text) { messages_.push_back({sim_time_, HostMessage::kInfo, text}); }
  // How many of the messages are warnings.
  size_t WarningCount() const;

  // Depth of module callbacks currently running; deletions are deferred
  // while it is above 0.
  int callback_depth = 0;

 private:
  void FlushDeletions();
  void RunStepCallbacks(double simdt, void (VESSEL2::*callback)(double, double, double));
  void RunCreationCallbacks(Vessel *v, const std::vector<std::string> *lines);
  Vessel *NewVesselRecord(const std::string &name, const std::string &class_name);
  Vessel *Create(const std::string &name, const std::string &class_name, const VESSELSTATUS *status,
                 const std::vector<std::string> *lines);
  // Takes a vessel record out of the list and the lookups.
  void EraseRecord(Vessel *v);
  // Reserves in a new record what the last vessel of its class held when
  // its creation ended, and notes that of a vessel just created.
  void ReserveLikeLast(Vessel &v) const;
  void NoteSetUpSizes(const Vessel &v);

  WorldOptions options_;
  std::string modules_dir_, config_dir_, meshes_dir_, textures_dir_;
  double sim_time_ = 0;
  double warp_ = 1;
  long steps_ = 0;
  Planet planet_;
  Environment environment_;
  // The drawn profiles with the settings they were drawn for.
  struct DrawnProfiles {
    bool valid = false;
    unsigned long count = 0;
    uint64_t seed = 0;
    double wave_sigma = 0, wave_scale_km = 0, turbulence = 0;
    AltitudeProfile waves, turbulence_east, turbulence_north;
  };
  mutable DrawnProfiles drawn_;
  const DrawnProfiles &Drawn() const;
  // Per navigated vessel, its error and the settings it was drawn for (an
  // error drawn under other settings starts again).
  struct NavigationRecord {
    NavigationError error;
    Environment drawn_for;
  };
  mutable std::unordered_map<const Vessel *, NavigationRecord> navigation_;
  NavigationRecord *NavigationOf(const Vessel &v) const;
  std::vector<std::unique_ptr<Module>> modules_;
  std::vector<std::unique_ptr<Vessel>> vessels_;
  VesselIndex index_;
  // The last place read on the planet and the last horizon frame, with
  // what they were worked out from (the place, the planet's place and its
  // turn): within a step the module and the trajectory ask for them again
  // and again at one place, and each costs several trigonometric calls.
  struct PlaceMemo {
    bool valid = false;
    VECTOR3 gpos{0, 0, 0}, planet_pos{0, 0, 0};
    double angle = 0, radius = 0;
    double lat = 0, lon = 0, alt = 0;
  };
  struct FrameMemo {
    bool valid = false;
    VECTOR3 gpos{0, 0, 0}, planet_pos{0, 0, 0};
    double angle = 0;
    MATRIX3 frame{1, 0, 0, 0, 1, 0, 0, 0, 1};
  };
  mutable PlaceMemo place_memo_;
  mutable FrameMemo frame_memo_;
  std::vector<Vessel *> pending_deletions_;
  std::vector<Vessel *> step_snapshot_;  // reused by every step's callback rounds
  // Vessels hanging on a parent (World::Attach and Detach count them): a
  // step with none has no children to carry and skips the walk for them.
  long hanging_ = 0;
  // Per class name, the container sizes of the last vessel of that class
  // when its creation ended. A class sets itself up the same way each time,
  // so reserving them lets the next record fill without growing step by
  // step: a hint only, nothing a record holds depends on it.
  struct SetUpSizes {
    size_t meshes = 0, propellants = 0, thrusters = 0, groups = 0, exhausts = 0, streams = 0;
    size_t drag_elements = 0, airfoils = 0, docks = 0, attachments = 0, beacons = 0;
    size_t animations = 0, animation_components = 0;
  };
  std::unordered_map<std::string, SetUpSizes> set_up_sizes_;
  std::vector<InputBox> input_boxes_;
  OBJHANDLE camera_target_ = nullptr;
  int camera_mode_ = 0;
  TextureStore textures_;
  MeshStore meshes_;
  // Class files read before, by path, with the file's stamp then: a file
  // still the same is not read again (every vessel of a class would
  // otherwise read its class file anew).
  struct CachedClass {
    FileStamp stamp;
    ClassDef def;
  };
  mutable std::unordered_map<std::string, CachedClass> class_files_;
  std::vector<HostMessage> messages_;
};

// A data-file name (mesh, texture) is outside input: refuses empty names,
// absolute paths and ".." components (backslashes count as separators).
// Returns the name with '/' separators, or "" with the reason in *why.
std::string CheckDataName(const std::string &name, std::string *why);

// The record behind a vessel handle or interface; null unless it names a
// live vessel of the current world (a module may keep a VESSEL past its
// vessel's end, and the operations reached through it must then do nothing).
Vessel *Rec(OBJHANDLE h);
Vessel *Rec(const VESSEL *v);

// The vessel's object as a VESSEL2, whose callbacks the host may call; null
// for a vessel without a module object or with a plain VESSEL.
VESSEL2 *Callbacks(Vessel *v);

// Euler angles (VESSELSTATUS::arot) of a vessel-to-global rotation and back:
// R = Rx(a.x) * Ry(a.y) * Rz(a.z) with the host's componentwise forms
//   Rx(a) = [1 0 0; 0 c s; 0 -s c], Ry(b) = [c 0 -s; 0 1 0; s 0 c], Rz(g) = [c s 0; -s c 0; 0 0 1].
MATRIX3 RotationFromEuler(const VECTOR3 &arot);
VECTOR3 EulerFromRotation(const MATRIX3 &r);

// Every HINSTANCE a library has announced through InitLib since the host was loaded.
const std::vector<HINSTANCE> &AnnouncedLibraries();

// Physics between pre- and post-step (sim/physics/physics.cpp).
void AdvancePhysics(World &world, double dt);

// Forces and torques the host applies to a vessel in its present state, in
// the vessel frame (sim/physics/forces.cpp).
struct ForceBreakdown {
  VECTOR3 gravity{0, 0, 0};
  VECTOR3 body_drag{0, 0, 0};
  VECTOR3 drag_elements{0, 0, 0};
  VECTOR3 airfoils{0, 0, 0};
  VECTOR3 thrust{0, 0, 0};
  VECTOR3 total{0, 0, 0};
  VECTOR3 torque_aero{0, 0, 0};
  VECTOR3 torque_thrust{0, 0, 0};
  VECTOR3 torque_rot_drag{0, 0, 0};
  VECTOR3 torque{0, 0, 0};
  double mass_flow = 0;  // kg/s of propellant burned at the present levels
};
ForceBreakdown ComputeForces(const World &world, const Vessel &v);
// Empty mass plus everything left in the vessel's tanks, kg.
double VesselMass(const Vessel &v);
// Thrust force and torque of the present thruster levels alone (vessel frame),
// as the vessel set its thrusters up.
void ThrustForceAndTorque(const Vessel &v, VECTOR3 &force, VECTOR3 &torque);
// The same with the world's engine factor on the landing engines: what the
// physics applies.
void ThrustForceAndTorque(const World &world, const Vessel &v, VECTOR3 &force, VECTOR3 &torque);
// The world's factor on one thruster's thrust (1 unless it is a landing
// engine of a vessel the environment scales).
double ThrustScale(const World &world, const Vessel &v, const Thruster &th);

}  // namespace sim
