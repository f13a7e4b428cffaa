// Module entries, the instance's life cycle, class set-up order, and the
// fixed order of work in post-creation and in every step.
#include <cstring>
#include <new>

#include "module/entries.h"
#include "module/ostrel1_capsule.h"
#include "module/platform.h"

namespace ostrel1 {

int free_payload_slots = -1;
ATTACHMENTHANDLE free_payload_attachment = nullptr;
OBJHANDLE free_payload_owner = nullptr;
OBJHANDLE gravity_body = nullptr;
OBJHANDLE input_vessel = nullptr;

const VECTOR3 hatch_offset = {0, -1.7, 0.3};
const VECTOR3 nosecone_offset = {0.01, 0, 2.805};
const VECTOR3 chutes_offset = {0, -1.16, 2.079};
const VECTOR3 drogue_offset = {0, -1.169, 2.096};
const VECTOR3 screen_offset = {0, -0.22, 0};
const VECTOR3 grapple_stowed_pos = {0, 1.643, 0.666};
const VECTOR3 grapple_stowed_dir = {0, -0.983965, -0.178361};
const VECTOR3 grapple_stowed_rot = {0, 0.178361, -0.983965};
VECTOR3 beacon_position = {0.51, 0.93, 2.41};
VECTOR3 beacon_colour = {1, 1, 1};

namespace {

// Altitudes that switch items of the step on and off, m.
const double kTrackingCeiling = 200000.0;
const double kNoseConeJettisonAltitude = 150000.0;

// Announces the library to the host as soon as it is mapped.
__attribute__((constructor)) void AnnounceModule() { InitLib(ThisLibraryBase()); }

}  // namespace
}  // namespace ostrel1

using namespace ostrel1;

// ---------------------------------------------------------------- entries

extern "C" {

OSTREL1_EXPORT VESSEL *ovcInit(OBJHANDLE hvessel, int flightmodel) {
  ostrel1_capsule *capsule = new (std::nothrow) ostrel1_capsule(hvessel, flightmodel);
  if (capsule != nullptr && !RegisterCapsule(capsule)) {
    delete capsule;
    capsule = nullptr;
  }
  return capsule;  // null when it could not be made
}

OSTREL1_EXPORT void ovcExit(VESSEL *vessel) {
  if (vessel == nullptr) return;
  UnregisterCapsule(static_cast<ostrel1_capsule *>(vessel));
  delete static_cast<ostrel1_capsule *>(vessel);
}

OSTREL1_EXPORT const char *ModuleDate() { return __DATE__; }

OSTREL1_EXPORT int GetModuleVersion() {
  static const int version = Date2Int("Aug 30 2010");
  return version;
}

}  // extern "C"

// ---------------------------------------------------------------- life cycle

// The constructor only builds the host base; class set-up gives every field
// its value, so nothing is read before clbkSetClassCaps.
ostrel1_capsule::ostrel1_capsule(OBJHANDLE hVessel, int flightmodel) : VESSEL3(hVessel, flightmodel) {}

ostrel1_capsule::~ostrel1_capsule() {}

void ostrel1_capsule::ResetState() {
  for (auto &t : rcs_thrusters) t = nullptr;
  for (auto &t : landing_engines) t = nullptr;
  propellant_tank = nullptr;
  grapple_attachment = nose_attachment = launcher_attachment = nullptr;
  dock_port = nullptr;
  airfoil_vertical = airfoil_horizontal = nullptr;
  capsule_mesh = hatch_mesh = nullptr;
  charred_texture = nullptr;
  touchdown_stream = nullptr;
  capsule_devmesh = nullptr;
  solar_deploy_anim = solar_track_anim = grapple_anim = hatch_anim = trunk_release_anim = 0;
  for (auto &b : beacons) b = BEACONLIGHTSPEC{};

  nosecone_jettisoned = 0;
  hatch_removed = 0;
  fairings_jettisoned = 0;
  trunk_jettisoned = 0;
  heatshield_charred = 0;

  solar_deploy_state = kSolarStowed;
  solar_deploy_pos = 1.0;
  solar_track_state = kSolarTrackNotStarted;
  solar_track_pos = 0.0;
  grapple_state = kGrappleStowed;
  grapple_pos = 0.0;
  hatch_state = kHatchClosed;
  hatch_pos = 0.0;
  trunk_release_state = kTrunkLatched;
  trunk_release_pos = 0.0;

  payload_mass = 0.0;
  drag_scale = 1.0;
  aux_drag_level = 0.0;
  peak_dyn_pressure = 0.0;
  glow_target = 0.0;
  glow_level = 0.0;
  touchdown_timer = 0.0;
  touchdown_stream_level = 0.0;

  step_time = 0.0;
  sim_dt = 0.0;
  post_step_dt = 0.0;

  hud_reentry_page = 0;
  external_view = 0;

  target_range = 0.0;
  cross_range = 0.0;
  target_bearing = 0.0;
  required_heading = 0.0;
  velocity_heading = 0.0;

  edl_state = kEdlOff;
  reentry_rcs_mode = kReentryRcsOff;
  roll_vertical_reference = 0;
  bank_reversal_state = kBankedLeft;
  bank_reversal_count = 0;
  guidance_mode = kGuidanceClassic;
  precision = PrecisionGuidance{};
  bank_profile_latch = 0;
  bank_command = 0.0;
  bank_hold = 0;
  bank_hold_cos = 1.0;
  attitude_target = {0, 0, 1};
  landing_burn_active = 0;
  for (double &l : landing_engine_level) l = 0.0;
  bank_correction = 0.0;
  prev_energy = 0.0;
  prev_table_distance = 0.0;
  prev_correction_step = 0.0;
  held_correction_step = 0.0;
  correction_repeat_count = 0;

  para_value_1 = 2;
  para_value_2 = 1.0;
  para_value_3 = 0.5;
  para_value_4 = 0.0;
  para_value_5 = 0.0;
  para_mesh_state = 3;
  para_value_7 = 1.0;
  pyld_value_6 = 0.001;
  pyld_value_7 = 0;
  trgt_value_5 = 0;

  std::strcpy(target_name, "NULL");
  ballast_mass = 0.0;
  ballast_changed = 0;
  for (auto &r : refusals) r = Refusal{};
  refusal_count = 0;
}

// The order fixes the host's numbering of meshes, thrusters and attachment
// points, and the animations must exist before the meshes they move.
void ostrel1_capsule::clbkSetClassCaps(FILEHANDLE) {
  ResetState();
  DefineAnimations();
  DefineAirframe();
  DefineMeshes();
  DefinePropulsion();
  DefineDragElements();
  DefineDockAndAttachments();
  DefineBeacons();
  DefineParticleStreams();
}

// ---------------------------------------------------------------- post-creation

void ostrel1_capsule::clbkPostCreation() {
  gravity_body = GetGravityRef();
  RestoreMeshesAfterLoad();  // ends with UpdateEmptyMass
  if (grapple_state == kGrappleDeployed) SetGrappleDeployedPose();
  if (heatshield_charred == 1) ApplyCharredTexture();
  if (trunk_jettisoned == 1) CreateEntryAerodynamics();
}

// ---------------------------------------------------------------- the step

ostrel1::SensedState ostrel1_capsule::Sense() const {
  ostrel1::SensedState s;
  s.altitude = GetAltitude();
  GetHorizonAirspeedVector(s.horizon_air);
  GetShipAirspeedVector(s.ship_air);
  return s;
}

void ostrel1_capsule::clbkPreStep(double simt, double simdt, double) {
  step_time = simt;
  const ostrel1::SensedState sensed = Sense();
  const double altitude = sensed.altitude;

  // Only a free capsule tracks its target; the first occupied point ends the test.
  bool free_flying = GetAttachmentStatus(launcher_attachment) == nullptr &&
                     GetAttachmentStatus(grapple_attachment) == nullptr &&
                     GetAttachmentStatus(nose_attachment) == nullptr;
  if (free_flying && altitude < kTrackingCeiling) UpdateTargetTracking(sensed);

  EdlStep(sensed);

  if (reentry_rcs_mode == kReentryRcsOn && edl_state == kEdlOff) ReentryRollYawCoupling();
  if (trunk_jettisoned == 1) UpdateEntryAerodynamics(altitude, GetAtmDensity());
  if (free_payload_slots == -1) {
    RecountPayloadSlots();  // ends with UpdateEmptyMass
    ballast_changed = 0;
  } else if (ballast_changed == 1) {
    // Our ballast entry asked for a recount, but the request is module-wide
    // and another capsule's step served it on its own points: weigh the new
    // ballast here, in the same step the recount would have.
    UpdateEmptyMass();
    ballast_changed = 0;
  }

  // Everything above saw the previous step's length; everything below sees this one.
  sim_dt = simdt;

  if (grapple_state == kGrappleDeployed) BeaconSwitch();
  if (nosecone_jettisoned == 0 && altitude > kNoseConeJettisonAltitude) JettisonNoseCone();
  UpdateTouchdownDust(altitude);

  if (trunk_jettisoned == 0) {
    SolarDeploymentStep(simdt);
    if (solar_deploy_state == kSolarDeployed) UpdateSolarTracking();
    TrunkReleaseStep(simdt);
  } else if (heatshield_charred == 0) {
    CheckHeatShieldCharring();
  }

  GrappleStep(simdt);
  HatchStep(simdt);
}

void ostrel1_capsule::clbkPostStep(double, double simdt, double) {
  post_step_dt = simdt;
  if (heatshield_charred == 1) UpdateHeatGlow();
}

bool ostrel1_capsule::clbkLoadGenericCockpit() {
  UpdateCameraView();
  return true;
}
