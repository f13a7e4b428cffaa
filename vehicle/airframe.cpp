// The capsule's airframe: size, mass and drag constants, touchdown points,
// the nine visual meshes, the docking port, the three points it hangs on a
// parent by, and the strobe beacons.
//
// The order of the host calls here fixes the host's numbering of meshes and
// attachment points, which the rest of the module relies on by index.
#include "module/ostrel1_capsule.h"

using namespace ostrel1;

namespace {

// Meshes added by name, indices 2..8; 0 and 1 go in by template handle
// because their textures and a material are rewritten in flight.
struct NamedMesh {
  const char *name;
  const VECTOR3 *offset;
  WORD visibility;
};
const NamedMesh kNamedMeshes[] = {
    {"ostrel1/ostrel1_trunk", &trunk_offset, MESHVIS_ALWAYS},
    {"ostrel1/ostrel1_fairing1", &fairing1_offset, MESHVIS_ALWAYS},
    {"ostrel1/ostrel1_fairing2", &fairing2_offset, MESHVIS_ALWAYS},
    {"ostrel1/ostrel1_nosecone", &nosecone_offset, MESHVIS_ALWAYS},
    // The parachute meshes keep their indices for the scenario's mesh state
    // but are never drawn.
    {"ostrel1/ostrel1_chutes", &chutes_offset, MESHVIS_NEVER},
    {"ostrel1/ostrel1_drogue", &drogue_offset, MESHVIS_NEVER},
    {"ostrel1/ostrel1_screen", &screen_offset, MESHVIS_COCKPIT},
};

const double kBeaconTimeOffset[3] = {0.0, 0.33, 0.66};  // s within the 2.5 s period

}  // namespace

void ostrel1_capsule::DefineAirframe() {
  SetSize(3.0);
  SetEmptyMass(3410.0);  // replaced by UpdateEmptyMass once the configuration is known
  SetPMI(_V(kInertiaPerMassPitchYaw, kInertiaPerMassPitchYaw, kInertiaPerMassRoll));
  SetCrossSections(_V(8, 8, 8));
  SetCW(0.7, 0.8, 1.0, 1.0);
  SetRotDrag(_V(0.05, 0.05, 0.025));
  // All three in the plane z = -0.5: the capsule lands on its aft side, nose up.
  SetTouchdownPoints(_V(0, -3, -0.5), _V(-2, 1, -0.5), _V(2, 1, -0.5));
  SetCameraOffset(_V(0, 0, 0.1));
}

void ostrel1_capsule::DefineMeshes() {
  // Load results are kept as returned: a missing file leaves a null handle,
  // which the host tolerates in AddMesh and the charring code in its calls.
  capsule_mesh = oapiLoadMesh("ostrel1/ostrel1_capsule");
  hatch_mesh = oapiLoadMesh("ostrel1/ostrel1_hatch");

  UINT idx = AddMesh(capsule_mesh);
  SetMeshVisibilityMode(idx, MESHVIS_ALWAYS);
  idx = AddMesh(hatch_mesh, &hatch_offset);
  SetMeshVisibilityMode(idx, MESHVIS_ALWAYS);
  for (const NamedMesh &m : kNamedMeshes) {
    idx = AddMesh(m.name, m.offset);
    SetMeshVisibilityMode(idx, m.visibility);
  }

  // Dynamic, so it can be blitted from into the mesh textures at charring.
  charred_texture = oapiLoadTexture("ostrel1/OstrelCharred.dds", true);
}

void ostrel1_capsule::DefineDockAndAttachments() {
  dock_port = CreateDock(_V(0, 0.015, 2.48), _V(0, 0, 1), _V(0, 1, 0));

  // The capsule is the child on all three points, none loose.
  // LV: launcher interface on the aft axis; its alignment is +y turned 10 deg towards -x.
  launcher_attachment =
      CreateAttachment(true, _V(0, 0, -3.115), _V(0, 0, -1), _V(-0.1736, 0.9848, 0), "LV", false);
  // RV: coincides with the docking port.
  nose_attachment = CreateAttachment(true, _V(0, 0.015, 2.48), _V(0, 0, 1), _V(0, 1, 0), "RV", false);
  // XS: grapple fixture in its stowed pose; the grapple mechanism moves it.
  grapple_attachment =
      CreateAttachment(true, grapple_stowed_pos, grapple_stowed_dir, grapple_stowed_rot, "XS", false);
}

void ostrel1_capsule::DefineBeacons() {
  // One light point flashing three times per period: the three records share
  // position and colour and differ only in their time offset. The host keeps
  // the records' addresses, so each is complete before it is handed over.
  for (int i = 0; i < 3; ++i) {
    BEACONLIGHTSPEC &b = beacons[i];
    b.shape = 2;  // star
    b.pos = &beacon_position;
    b.col = &beacon_colour;
    b.size = 0.5;
    b.falloff = 0.5;
    b.period = 2.5;
    b.duration = 0.05;
    b.tofs = kBeaconTimeOffset[i];
    b.active = false;
    AddBeacon(&b);
  }
}
