// The capsule's vessel class: its state record and every operation.
//
// The operations are plain members working on plain fields; their
// definitions are split by area across module/, vehicle/, events/, edl/, ui/
// and persist/.
#pragma once

#include "edl/precision.h"
#include "host/api.h"
#include "module/units.h"
#include "parts/trunk_handover.h"

namespace ostrel1 {

// Longest landing-target name, without its terminator.
const int kTargetNameMax = 255;

// Module-wide values, shared by every capsule instance for the life of the
// loaded module. The landing target and the ballast are each capsule's own
// (fields of the class), so one capsule's crew or scenario never changes
// another's.
extern int free_payload_slots;  // -1 requests a recount
extern ATTACHMENTHANDLE free_payload_attachment;
extern OBJHANDLE free_payload_owner;  // the vessel whose recount found free_payload_attachment
extern OBJHANDLE gravity_body;
extern OBJHANDLE input_vessel;

// What the capsule senses of its own flight, read from the host once at the
// top of a pre-step and handed to every part of the step that needs it.
// Nothing a pre-step does moves the vessel (the host integrates only after
// every vessel's pre-step), so the values hold for the whole step.
struct SensedState {
  double altitude;      // m
  VECTOR3 horizon_air;  // airspeed in the local horizon frame (x east, y up, z north), m/s
  VECTOR3 ship_air;     // airspeed in the vessel frame, m/s
};

// Heaviest ballast the crew may carry, kg.
const double kBallastMax = 6000.0;
// A ballast from the crew's box or a scenario: finite and 0 to kBallastMax
// kg. False for anything else; a fitting value is stored in *kg with minus
// zero made plain zero, so "-0" never shows as "-0.0kg".
bool FitBallast(double value, double *kg);

// Module-wide constant vectors: mesh offsets (also the separated parts'
// spawn points), beacon position and colour. The trunk's and the fairings'
// are shared with the trunk module (parts/trunk_handover.h).
extern const VECTOR3 hatch_offset;
extern const VECTOR3 nosecone_offset;
extern const VECTOR3 chutes_offset;
extern const VECTOR3 drogue_offset;
extern const VECTOR3 screen_offset;
// Stowed pose of the grapple fixture's attachment point: created so at class
// set-up, restored whenever the fixture stows.
extern const VECTOR3 grapple_stowed_pos;
extern const VECTOR3 grapple_stowed_dir;
extern const VECTOR3 grapple_stowed_rot;
extern VECTOR3 beacon_position;  // the host holds its address through the beacons
extern VECTOR3 beacon_colour;

// Mesh indices, in the order class set-up adds them.
enum MeshIndex : UINT {
  kMeshCapsule = 0,
  kMeshHatch = 1,
  kMeshTrunk = 2,
  kMeshFairing1 = 3,
  kMeshFairing2 = 4,
  kMeshNoseCone = 5,
  kMeshChutes = 6,
  kMeshDrogue = 7,
  kMeshScreen = 8,
};

// Values of the state fields. The fields stay plain ints, written to and
// read from the scenario as these numbers; a file may hold any other value,
// which every test of a field treats as "none of these".
enum SolarDeployState { kSolarDeployed = 0, kSolarDeploying = 1, kSolarStowed = 2 };
enum SolarTrackState { kSolarTrackNotStarted = 0, kSolarTracking = 1, kSolarLocking = 2, kSolarLocked = 3 };
enum GrappleState { kGrappleStowed = 0, kGrappleDeploying = 1, kGrappleDeployed = 2, kGrappleStowing = 3 };
enum HatchState { kHatchClosed = 0, kHatchOpening = 1, kHatchOpen = 2, kHatchClosing = 3 };
enum TrunkReleaseState { kTrunkLatched = 0, kTrunkReleasing = 1, kTrunkReleased = 2 };
// The automatic entry's phases (edl_state); the names are shared with the
// guidance code in edl/, which moves between them.
enum EdlState { kEdlOff = 0, kEdlGuidedEntry = 1, kEdlFallbackSchedule = 2, kEdlLanding = 3 };
// The side the guided entry banks to (bank_reversal_state); the terminal
// bands carry their own sign and reverse no more.
enum BankReversalState { kBankedLeft = 0, kBankedRight = 1, kNoReversals = 2 };
// The crew's manual re-entry RCS mode (reentry_rcs_mode).
enum ReentryRcsMode { kReentryRcsOff = 0, kReentryRcsOn = 1 };

// What a capsule refused, kept for the telemetry (the module writes no log):
// the last kRefusalsKept of them, each text cut to kRefusalTextMax
// characters. The kinds are the telemetry's own numbers.
const int kRefusalsKept = 8;
const int kRefusalTextMax = 63;
enum RefusalKind { kRefusalTargetEntry = 1, kRefusalScenarioValue = 2 };
struct Refusal {
  int kind;   // RefusalKind
  int field;  // a scenario value's place in its line, from 1; 0 for the target box
  char text[kRefusalTextMax + 1];
};

// Exhaust velocity of every thruster, m/s; the HUD's delta-v uses it too.
const double thruster_isp = 3137.0;

// Rigid-body figures the attitude and landing controllers are built on: the
// moments of inertia per unit mass (m^2) and the reaction-control couples
// (N m: two 400 N thrusters 1 m off the axis in pitch and yaw, 2 m in bank).
const double kInertiaPerMassPitchYaw = 1.9;
const double kInertiaPerMassRoll = 1.72;
const double kRcsPitchYawCouple = 800.0;
const double kRcsBankCouple = 1600.0;

}  // namespace ostrel1

class ostrel1_capsule final : public VESSEL3 {
 public:
  ostrel1_capsule(OBJHANDLE hVessel, int flightmodel);
  ~ostrel1_capsule();

  // ---- host callbacks (module/capsule.cpp unless noted) ----
  void clbkSetClassCaps(FILEHANDLE cfg) override;
  void clbkSaveState(FILEHANDLE scn) override;                  // persist/
  void clbkLoadStateEx(FILEHANDLE scn, void *status) override;  // persist/
  void ReadBackTargetName();                                    // persist/
  bool NamesTarget(const char *name) const;  // an object, or a base of the gravity reference, by that name
  void clbkPostCreation() override;
  void clbkPreStep(double simt, double simdt, double mjd) override;
  void clbkPostStep(double simt, double simdt, double mjd) override;
  void clbkVisualCreated(VISHANDLE vis, int refcount) override;  // vehicle/aero
  // Not told of visual loss otherwise: clears capsule_devmesh so the glow
  // update never writes into a visual that is gone.
  void clbkVisualDestroyed(VISHANDLE vis, int refcount) override;           // vehicle/aero
  int clbkConsumeBufferedKey(DWORD key, bool down, char *kstate) override;  // ui/
  bool clbkLoadGenericCockpit() override;
  bool clbkDrawHUD(int mode, const HUDPAINTSPEC *hps, oapi::Sketchpad *skp) override;  // ui/
  using VESSEL3::clbkDrawHUD;

  // ---- state defaults (module/) ----
  void ResetState();

  // ---- vehicle definition (vehicle/) ----
  void DefineAirframe();      // constants, touchdown points, camera offset
  void DefineMeshes();        // meshes 0..8 and the charred texture
  void DefinePropulsion();    // tank, thrusters, groups, flames, plumes
  void DefineDragElements();  // the three variable drag elements
  void DefineDockAndAttachments();
  void DefineBeacons();
  void DefineParticleStreams();  // touchdown dust and entry glow

  // ---- aerodynamics and entry effects (vehicle/aero) ----
  void CreateEntryAerodynamics();
  void UpdateEntryAerodynamics(double altitude, double density);
  void UpdateTouchdownDust(double altitude);
  void CheckHeatShieldCharring();
  void ApplyCharredTexture();
  void UpdateHeatGlow();
  static void EntryLiftCoeff(double aoa, double M, double Re, double *cl, double *cm, double *cd);
  static void VerticalLiftCoeff(double aoa, double M, double Re, double *cl, double *cm, double *cd);
  static void HorizontalLiftCoeff(double aoa, double M, double Re, double *cl, double *cm, double *cd);

  // ---- mechanisms (vehicle/mechanisms) ----
  void DefineAnimations();
  void SolarDeploymentStep(double dt);
  void UpdateSolarTracking();
  void TrunkReleaseStep(double dt);
  void BeaconSwitch();
  void GrappleStep(double dt);
  void HatchStep(double dt);
  void SetBeaconsActive(bool active);
  void SetGrappleDeployedPose();
  void SetGrappleStowedPose();

  // ---- mass and payloads (events/mass) ----
  void UpdateEmptyMass();
  void RecountPayloadSlots();
  bool AttachPayloadByName(const char *name);
  void JettisonPayload();
  void DeleteTrunkPayloads();

  // ---- separations (events/separation) ----
  void JettisonNoseCone();
  void JettisonFairings();
  void JettisonTrunk();
  void RestoreMeshesAfterLoad();
  OBJHANDLE SpawnPart(const char *name, const char *classname, const VECTOR3 &spawn_point,
                      const VECTOR3 &separation_velocity, double spin_x);

  // ---- entry, descent and landing (edl/) ----
  // The pre-step passes one SensedState down the step; the forms without it
  // sense afresh, for a caller outside the pre-step.
  ostrel1::SensedState Sense() const;
  void UpdateTargetTracking(const ostrel1::SensedState &s);
  void UpdateTargetTracking() { UpdateTargetTracking(Sense()); }
  OBJHANDLE FindLandingTarget() const;  // target_name as an object, else a base of gravity_body
  void EdlStep(const ostrel1::SensedState &s);
  void EdlStep() { EdlStep(Sense()); }
  void ComputeBankCommand(const ostrel1::SensedState &s);
  void ComputeBankCommand() { ComputeBankCommand(Sense()); }
  void UpdateRangeGuidance(const ostrel1::SensedState &s);
  void UpdateRangeGuidance() { UpdateRangeGuidance(Sense()); }
  void ScheduleBankByAltitude(const ostrel1::SensedState &s);
  void ScheduleBankByAltitude() { ScheduleBankByAltitude(Sense()); }
  static VECTOR3 RotateAboutAxis(const VECTOR3 &v, const VECTOR3 &k, double theta);
  void ComputeAttitudeTarget(const ostrel1::SensedState &s);
  void ComputeAttitudeTarget() { ComputeAttitudeTarget(Sense()); }
  void PitchYawHold();
  void RollHold(const ostrel1::SensedState &s);
  void RollHold() { RollHold(Sense()); }
  void ZeroAttitudeGroups();
  void ReentryRollYawCoupling();
  void PoweredLanding(const ostrel1::SensedState &s);
  void PoweredLanding() { PoweredLanding(Sense()); }
  void CommandLandingEngines(const double levels[4]);
  // Sets landing engine i and keeps the level as the host takes it (0..1),
  // for the telemetry: the published interface has no query of one
  // thruster's level.
  void SetLandingEngine(int i, double level);
  void DampLandingRoll(double omega_z, double mass);

  // ---- precision entry and landing (edl/precision_*) ----
  VECTOR3 PositionFromPlanet() const;
  void SetUpPrecisionFrame();
  VECTOR3 PrecisionAirflow();
  bool FlownBank(double *bank, double *lean);
  void PrecisionBankCommand(const ostrel1::SensedState &s);
  ostrel1::precision::LandingInput SenseLanding(const ostrel1::SensedState &s, OBJHANDLE target);
  void PrecisionLanding(const ostrel1::SensedState &s);
  VECTOR3 GroundPoint(const VECTOR3 &v, double h, double max_accel, double drag);

  // ---- crew interface (ui/) ----
  void UpdateCameraView();
  static bool BallastInput(void *id, char *str, void *usrdata);
  static bool PayloadInput(void *id, char *str, void *usrdata);
  static bool TargetInput(void *id, char *str, void *usrdata);
  bool TakeTargetEntry(const char *str);  // TargetInput's checks; false: refused

  // ---- refusals (module/telemetry.cpp) ----
  // Keeps one refusal in the list the telemetry reports; text need not be
  // terminated within length and is cut to fit.
  void NoteRefusal(int kind, int field, const char *text, size_t length);

  // ================= state record =================
#ifdef OSTREL1_LAYOUT_PROBE
  // Only in a test build of the module: moves every field below, to show
  // that nothing outside the module depends on where they lie.
  char layout_probe[40];
#endif
  // Handles obtained from the host.
  THRUSTER_HANDLE rcs_thrusters[24];
  THRUSTER_HANDLE landing_engines[4];
  PROPELLANT_HANDLE propellant_tank;
  ATTACHMENTHANDLE grapple_attachment;
  ATTACHMENTHANDLE nose_attachment;
  ATTACHMENTHANDLE launcher_attachment;
  DOCKHANDLE dock_port;
  AIRFOILHANDLE airfoil_vertical;
  AIRFOILHANDLE airfoil_horizontal;
  MESHHANDLE capsule_mesh;
  MESHHANDLE hatch_mesh;
  SURFHANDLE charred_texture;
  PSTREAM_HANDLE touchdown_stream;
  DEVMESHHANDLE capsule_devmesh;
  UINT solar_deploy_anim;
  UINT solar_track_anim;
  UINT grapple_anim;
  UINT hatch_anim;
  UINT trunk_release_anim;
  BEACONLIGHTSPEC beacons[3];

  // Event flags.
  int nosecone_jettisoned;
  int hatch_removed;
  int fairings_jettisoned;
  int trunk_jettisoned;
  int heatshield_charred;

  // Mechanism state machines.
  int solar_deploy_state;
  double solar_deploy_pos;
  int solar_track_state;
  double solar_track_pos;
  int grapple_state;
  double grapple_pos;
  int hatch_state;
  double hatch_pos;
  int trunk_release_state;
  double trunk_release_pos;

  // Mass, aerodynamics and entry effects.
  double payload_mass;
  double drag_scale;      // read by the host through its address
  double aux_drag_level;  // read by the host through its address
  double peak_dyn_pressure;
  double glow_target;  // read by the host through its address
  double glow_level;
  double touchdown_timer;
  double touchdown_stream_level;  // read by the host through its address

  // Step lengths, and the simulation time at the start of this step (s).
  double step_time;
  double sim_dt;
  double post_step_dt;

  // Crew interface.
  int hud_reentry_page;
  int external_view;

  // The landing target's name, "NULL" for none, and the ballast (kg, 0 to
  // kBallastMax). The crew sets them through the boxes, the scenario keeps
  // them; readers outside the module (telemetry) take them from here.
  char target_name[ostrel1::kTargetNameMax + 1];
  double ballast_mass;
  // 1 from an accepted ballast entry until this capsule's next step has
  // weighed it; not kept in the scenario.
  int ballast_changed;

  // What this capsule refused since class set-up, for the telemetry: the
  // n-th refusal is refusals[n % kRefusalsKept] while it is among the last
  // kRefusalsKept. Not kept in the scenario.
  ostrel1::Refusal refusals[ostrel1::kRefusalsKept];
  unsigned refusal_count;

  // Landing target tracking outputs.
  double target_range;
  double cross_range;
  double target_bearing;
  double required_heading;
  double velocity_heading;

  // Entry, descent and landing.
  int edl_state;
  int reentry_rcs_mode;
  int roll_vertical_reference;
  int bank_reversal_state;
  int bank_reversal_count;  // reversals flown since class set-up, for telemetry
  int guidance_mode;  // GuidanceMode; the scenario keeps it as the GUID line
  ostrel1::PrecisionGuidance precision;
  int bank_profile_latch;
  double bank_command;
  // A constant-bank flight for the footprint sweep: with bank_hold 1 the
  // entry flies a bank whose cosine is bank_hold_cos throughout, whatever
  // its guidance asks (the landing is the mode's own). Set only by a HOLD
  // line of a tool's scenario; never saved.
  int bank_hold;
  double bank_hold_cos;
  VECTOR3 attitude_target;
  int landing_burn_active;
  double landing_engine_level[4];  // as last set, 0..1; not kept in the scenario
  double bank_correction;
  double prev_energy;
  double prev_table_distance;
  double prev_correction_step;
  double held_correction_step;
  int correction_repeat_count;

  // Values kept only in the scenario.
  int para_value_1;
  double para_value_2;
  double para_value_3;
  double para_value_4;
  double para_value_5;
  int para_mesh_state;
  double para_value_7;
  double pyld_value_6;
  int pyld_value_7;
  int trgt_value_5;
};
