// The five animated mechanisms: solar-array deployment and sun tracking on
// the trunk, the trunk-release latch, the grapple fixture (with its
// attachment point and the beacons it switches) and the berthing hatch.
//
// Each mechanism is a small state machine advanced once per pre-step; the
// crew's keys only change the state fields, so a reversal in mid-travel
// simply runs back from wherever the position is.
#include <cmath>

#include "module/ostrel1_capsule.h"
#include "vehicle/solar_array.h"

using namespace ostrel1;

namespace {

// Travel rates, animation state per second.
const double kSolarDeployRate = 0.04;  // 25 s from folded to spread
const double kSolarTrackRate = 0.04;   // turns per second, 14.4 deg/s
const double kGrappleRate = 0.1;       // 10 s each way
const double kHatchRate = 0.1;         // 10 s each way
const double kTrunkReleaseRate = 1.0;  // 1 s to unlatch

// Grapple fixture attachment poses (position m, direction, rotation); the
// stowed pose is the module-wide one class set-up creates the point with.
const VECTOR3 &kGrappleStowedPos = ostrel1::grapple_stowed_pos;
const VECTOR3 &kGrappleStowedDir = ostrel1::grapple_stowed_dir;
const VECTOR3 &kGrappleStowedRot = ostrel1::grapple_stowed_rot;
const VECTOR3 kGrappleDeployedPos = {0, 1.843, 0.666};
const VECTOR3 kGrappleDeployedDir = {0, 0.983965, 0.178361};
const VECTOR3 kGrappleDeployedRot = {0, -0.178361, 0.983965};

float Rad(double deg) { return static_cast<float>(deg * kRadPerDeg); }

// The transform records of the capsule's own animations. The host keeps their
// addresses, and those of the group lists, for as long as any capsule's
// animations exist, so there is one set for the whole module, built at the
// first class set-up and shared by every later instance.
struct CapsuleTransforms {
  CapsuleTransforms()
      : solar(kMeshTrunk),
        grapple_arm(kMeshCapsule, grapple_arm_groups, 11, _V(0, 1.711, 0.43), _V(1, 0, 0), Rad(174)),
        grapple_wrist(kMeshCapsule, grapple_wrist_groups, 1, _V(0, 1.608, 0.44), _V(1, 0, 0), Rad(-132)),
        grapple_head(kMeshCapsule, grapple_head_groups, 1, _V(0, 1.349, 0.092), _V(1, 0, 0), Rad(14)),
        hatch_back(kMeshCapsule, nullptr, 0, _V(0, 0, -0.65)),
        hatch_side(kMeshCapsule, nullptr, 0, _V(1, 0, 0)),
        hatch_swing(kMeshCapsule, hatch_groups, 5, _V(0, 0, 2.1), _V(0, 1, 0), Rad(74)),
        release_latch(kMeshTrunk, release_latch_groups, 1, _V(0.828, 1.747, 1.326),
                      _V(0.933585, -0.358357, 0), Rad(-35)) {}

  UINT grapple_arm_groups[11] = {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12};
  UINT grapple_wrist_groups[1] = {4};
  UINT grapple_head_groups[1] = {3};
  UINT hatch_groups[5] = {13, 14, 15, 16, 17};
  UINT release_latch_groups[1] = {17};

  solar_array::Transforms solar;
  MGROUP_ROTATE grapple_arm;
  MGROUP_ROTATE grapple_wrist;
  MGROUP_ROTATE grapple_head;
  MGROUP_TRANSLATE hatch_back;  // the whole hatch set slides aft over the full travel
  MGROUP_TRANSLATE hatch_side;  // then sideways from 0.1 on
  MGROUP_ROTATE hatch_swing;    // and the leaf swings open from 0.13 on
  MGROUP_ROTATE release_latch;
};

CapsuleTransforms &Transforms() {
  static CapsuleTransforms transforms;  // built at the first class set-up
  return transforms;
}

}  // namespace

// ---------------------------------------------------------------- set-up

// Runs before any mesh is added, with the mesh indices the meshes will get.
void ostrel1_capsule::DefineAnimations() {
  CapsuleTransforms &t = Transforms();

  t.solar.Define(*this, &solar_track_anim, &solar_deploy_anim);

  grapple_anim = CreateAnimation(0.0);
  ANIMATIONCOMPONENT_HANDLE arm = AddAnimationComponent(grapple_anim, 0.0, 1.0, &t.grapple_arm);
  ANIMATIONCOMPONENT_HANDLE wrist = AddAnimationComponent(grapple_anim, 0.0, 1.0, &t.grapple_wrist, arm);
  AddAnimationComponent(grapple_anim, 0.0, 1.0, &t.grapple_head, wrist);

  hatch_anim = CreateAnimation(0.0);
  ANIMATIONCOMPONENT_HANDLE back = AddAnimationComponent(hatch_anim, 0.0, 1.0, &t.hatch_back);
  ANIMATIONCOMPONENT_HANDLE side = AddAnimationComponent(hatch_anim, 0.1, 1.0, &t.hatch_side, back);
  AddAnimationComponent(hatch_anim, 0.13, 1.0, &t.hatch_swing, side);

  trunk_release_anim = CreateAnimation(0.0);
  AddAnimationComponent(trunk_release_anim, 0.0, 1.0, &t.release_latch);
}

// ---------------------------------------------------------------- solar arrays

// There is no stowing: once spread, the wings stay spread.
void ostrel1_capsule::SolarDeploymentStep(double dt) {
  if (solar_deploy_state == kSolarStowed) {
    SetAnimation(solar_deploy_anim, 1.0);
  } else if (solar_deploy_state == kSolarDeploying) {
    solar_deploy_pos -= kSolarDeployRate * dt;
    if (solar_deploy_pos < 0.0) {
      solar_deploy_pos = 0.0;
      solar_deploy_state = kSolarDeployed;
    }
    SetAnimation(solar_deploy_anim, solar_deploy_pos);
  }
}

// The sun sits at the global origin, so the direction from the vessel to the
// origin is the sun line. The mount turns about x at a fixed rate the shorter
// way round, and settles exactly on the sun angle once within one step of it.
void ostrel1_capsule::UpdateSolarTracking() {
  if (solar_track_state == kSolarTrackNotStarted) solar_track_state = kSolarTracking;

  const double step = kSolarTrackRate * sim_dt;  // turns
  if (solar_track_state == kSolarTracking) {
    VECTOR3 p, l;
    GetGlobalPos(p);
    Global2Local(-p, l);
    double target = std::atan2(-l.y, l.z) - 1.5 * kPi;
    for (int i = 0; i < 2 && target < 0.0; ++i) target += kTwoPi;

    const double diff = target - kTwoPi * solar_track_pos;
    if (std::fabs(diff) < kTwoPi * step) {
      solar_track_pos = target / kTwoPi;
    } else if (diff > kPi || (diff > -kPi && diff < 0.0)) {
      solar_track_pos -= step;
    } else {
      solar_track_pos += step;  // includes exactly half a turn
    }
    if (solar_track_pos > 1.0) {
      solar_track_pos -= 1.0;
    } else if (solar_track_pos < 0.0) {
      solar_track_pos += 1.0;
    }
    SetAnimation(solar_track_anim, solar_track_pos);
  } else if (solar_track_state == kSolarLocking) {
    // Lock at position 0, going the shorter way round. Passing 0 or 1 snaps
    // to 0, so a locking step always ends inside 0..1 and needs no wrapping.
    if (solar_track_pos > 0.5) {
      solar_track_pos += step;
      if (solar_track_pos > 1.0) {
        solar_track_pos = 0.0;
        solar_track_state = kSolarLocked;
      }
    } else {
      solar_track_pos -= step;
      if (solar_track_pos < 0.0) {
        solar_track_pos = 0.0;
        solar_track_state = kSolarLocked;
      }
    }
    SetAnimation(solar_track_anim, solar_track_pos);
  } else if (solar_track_state == kSolarLocked) {
    // Shown locked, but the position is kept so tracking resumes from it.
    SetAnimation(solar_track_anim, 0.0);
  }
}

// ---------------------------------------------------------------- trunk release

// A released state read from a scenario with the trunk still on stays as it
// is until the crew asks again; only an active release moves.
void ostrel1_capsule::TrunkReleaseStep(double dt) {
  if (trunk_release_state != kTrunkReleasing) return;
  trunk_release_pos += kTrunkReleaseRate * dt;
  if (trunk_release_pos > 1.0) {
    trunk_release_pos = 1.0;
    trunk_release_state = kTrunkReleased;
  }
  SetAnimation(trunk_release_anim, trunk_release_pos);
  if (trunk_release_state == kTrunkReleased) JettisonTrunk();
}

// ---------------------------------------------------------------- grapple and beacons

void ostrel1_capsule::SetBeaconsActive(bool active) {
  for (BEACONLIGHTSPEC &b : beacons) b.active = active;
}

void ostrel1_capsule::SetGrappleDeployedPose() {
  SetAttachmentParams(grapple_attachment, kGrappleDeployedPos, kGrappleDeployedDir, kGrappleDeployedRot);
}

void ostrel1_capsule::SetGrappleStowedPose() {
  SetAttachmentParams(grapple_attachment, kGrappleStowedPos, kGrappleStowedDir, kGrappleStowedRot);
}

// The strobes tell an arm operator the fixture is ready: deployed, nothing on
// it and the capsule not docked.
void ostrel1_capsule::BeaconSwitch() {
  const bool grapple_free = GetAttachmentStatus(grapple_attachment) == nullptr;
  if (!beacons[0].active && grapple_free) {
    SetBeaconsActive(true);
  } else if (beacons[0].active && !grapple_free) {
    SetBeaconsActive(false);
  }
  if (GetDockStatus(dock_port) != nullptr && beacons[0].active) SetBeaconsActive(false);
}

void ostrel1_capsule::GrappleStep(double dt) {
  switch (grapple_state) {
    case kGrappleDeploying:
      if (grapple_pos < 1.0) grapple_pos += kGrappleRate * dt;
      if (grapple_pos >= 1.0) {
        grapple_pos = 1.0;
        grapple_state = kGrappleDeployed;
        SetBeaconsActive(true);
        SetGrappleDeployedPose();
      }
      SetAnimation(grapple_anim, grapple_pos);
      break;
    case kGrappleDeployed:
      SetAnimation(grapple_anim, 1.0);
      break;
    case kGrappleStowing:
      grapple_pos -= kGrappleRate * dt;
      if (grapple_pos < 0.0) {
        grapple_pos = 0.0;
        grapple_state = kGrappleStowed;
        SetBeaconsActive(false);
      }
      SetAnimation(grapple_anim, grapple_pos);
      // Every stowing step, so the point is back in its stowed pose as soon
      // as stowing starts rather than when the arm arrives.
      SetGrappleStowedPose();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- hatch

void ostrel1_capsule::HatchStep(double dt) {
  switch (hatch_state) {
    case kHatchOpening:
      hatch_pos += kHatchRate * dt;
      if (hatch_pos > 1.0) {
        hatch_pos = 1.0;
        hatch_state = kHatchOpen;
      }
      SetAnimation(hatch_anim, hatch_pos);
      break;
    case kHatchOpen:
      SetAnimation(hatch_anim, 1.0);
      break;
    case kHatchClosing:
      hatch_pos -= kHatchRate * dt;
      if (hatch_pos < 0.0) {
        hatch_pos = 0.0;
        hatch_state = kHatchClosed;
      }
      SetAnimation(hatch_anim, hatch_pos);
      break;
    default:
      break;
  }
}
