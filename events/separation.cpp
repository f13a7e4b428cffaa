// Casting off the nose cone, the launch fairings and the trunk. Each part
// becomes a vessel of its own class, created where its mesh sat on the
// capsule and moving away at a fixed separation velocity; the capsule drops
// the part's meshes and recomputes its empty mass.
#include <cstdio>

#include "module/ostrel1_capsule.h"

using namespace ostrel1;

namespace {

// Separation velocities in the capsule frame, m/s.
const VECTOR3 kNoseConeVelocity = {0, 5, 5};
const VECTOR3 kFairing1Velocity = {2.5, 0.44, 0};
const VECTOR3 kFairing2Velocity = {-2.5, -0.44, 0};
const VECTOR3 kTrunkVelocity = {0, 0, -0.3};

// The nose cone is kicked into a tumble about its x axis, rad/s.
const double kNoseConeSpin = 60.0 * kRadPerDeg;

// The trunk's vessel object, viewed as the VESSEL2 that contains it. The
// published interface has no query of what an object implements; every
// object a host makes for a vessel class, its own for a class without a
// module or a module's, carries the VESSEL2 callbacks.
VESSEL2 *AsVessel2(VESSEL *v) { return static_cast<VESSEL2 *>(v); }

}  // namespace

// The part starts from the capsule's own status, so it shares its attitude,
// reference body and everything not changed here.
OBJHANDLE ostrel1_capsule::SpawnPart(const char *name, const char *classname, const VECTOR3 &spawn_point,
                                     const VECTOR3 &separation_velocity, double spin_x) {
  VESSELSTATUS vs;
  GetStatus(vs);
  Local2Rel(spawn_point, vs.rpos);
  VECTOR3 dv;
  GlobalRot(separation_velocity, dv);
  vs.rvel.x += dv.x;
  vs.rvel.y += dv.y;
  vs.rvel.z += dv.z;
  vs.vrot.x += spin_x;
  vs.status = 0;  // free flight, even when the capsule sits on the ground
  vs.eng_main = 0.0;
  vs.eng_hovr = 0.0;
  return oapiCreateVessel(name, classname, vs);
}

void ostrel1_capsule::JettisonNoseCone() {
  SpawnPart("Ostrel_NoseCone", "ostrel1/ostrel1_nosecone", nosecone_offset, kNoseConeVelocity, kNoseConeSpin);
  DelMesh(kMeshNoseCone, false);
  nosecone_jettisoned = 1;
  UpdateEmptyMass();
}

void ostrel1_capsule::JettisonFairings() {
  SpawnPart("Ostrel_Fairing1", "ostrel1/ostrel1_fairing1", fairing1_offset, kFairing1Velocity, 0.0);
  SpawnPart("Ostrel_Fairing2", "ostrel1/ostrel1_fairing2", fairing2_offset, kFairing2Velocity, 0.0);
  DelMesh(kMeshFairing2, false);
  DelMesh(kMeshFairing1, false);
  fairings_jettisoned = 1;
  UpdateEmptyMass();
}

// The fairings, if still on, leave on the trunk: no fairing vessels are made,
// and the trunk is told so through the hand-over message.
void ostrel1_capsule::JettisonTrunk() {
  OBJHANDLE trunk = SpawnPart("Ostrel_Trunk", "ostrel1/ostrel1_trunk", trunk_offset, kTrunkVelocity, 0.0);
  DelMesh(kMeshFairing2, false);
  DelMesh(kMeshFairing1, false);
  DelMesh(kMeshTrunk, false);
  // The fairings leave with the trunk whether or not they were cast off
  // before, so they are out of the mass update below; the trunk still hears
  // what the flag was before this separation.
  const int fairings_before = fairings_jettisoned;
  trunk_jettisoned = 1;
  fairings_jettisoned = 1;
  DeleteTrunkPayloads();
  UpdateEmptyMass();

  // The capsule's side of the separation goes on whether or not the trunk
  // vessel exists or can take the message.
  VESSEL2 *trunk_vessel = trunk != nullptr ? AsVessel2(oapiGetVesselInterface(trunk)) : nullptr;
  if (trunk_vessel != nullptr) {
    char text[kHandTextMax + 1];
    std::snprintf(text, sizeof text, "%0.4f", solar_deploy_pos);
    trunk_vessel->clbkConsumeBufferedKey(kHandSolarDeployKey, false, text);
    std::snprintf(text, sizeof text, "%0.4f", solar_track_pos);
    trunk_vessel->clbkConsumeBufferedKey(kHandSolarTrackKey, false, text);
    std::snprintf(text, sizeof text, "%d", fairings_before);
    trunk_vessel->clbkConsumeBufferedKey(kHandFairingsKey, false, text);
  }

  CreateEntryAerodynamics();
}

// A restored scenario only loses the meshes of parts already gone; nothing is
// spawned. The flags are compared with 1 here while the mass counts every
// value other than 0 as gone, so an edited flag of 2 takes the mass out but
// leaves the mesh.
void ostrel1_capsule::RestoreMeshesAfterLoad() {
  if (para_mesh_state == 0) {
    DelMesh(kMeshDrogue, false);
    DelMesh(kMeshHatch, false);
  }
  if (nosecone_jettisoned == 1) DelMesh(kMeshNoseCone, false);
  if (trunk_jettisoned == 1) {
    DelMesh(kMeshFairing2, false);
    DelMesh(kMeshFairing1, false);
    DelMesh(kMeshTrunk, false);
  } else if (fairings_jettisoned == 1) {
    DelMesh(kMeshFairing2, false);
    DelMesh(kMeshFairing1, false);
  }
  if (hatch_removed == 1) DelMesh(kMeshHatch, false);
  UpdateEmptyMass();
}
