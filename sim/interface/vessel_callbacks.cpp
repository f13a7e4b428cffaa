// The vessel classes' constructors and the host's default callbacks: a
// callback a module does not override does nothing, or declines.
#include "host/vessel.h"

// Construction runs base first and each level overwrites interface_version_, so a VESSEL3 passes
// through 0 and 1 before ending at 2.
VESSEL::VESSEL(OBJHANDLE hVessel, int fmodel)
    : vessel_handle_(hVessel), flight_model_(fmodel), interface_version_(0) {}

VESSEL::~VESSEL() {}

// Set in the body because an initialiser list cannot name a base class's member.
VESSEL2::VESSEL2(OBJHANDLE hVessel, int fmodel) : VESSEL(hVessel, fmodel) { interface_version_ = 1; }

VESSEL3::VESSEL3(OBJHANDLE hVessel, int fmodel) : VESSEL2(hVessel, fmodel) { interface_version_ = 2; }

// The empty bodies hold no shared work, so an override loses nothing by not calling them.
void VESSEL2::clbkSetClassCaps(FILEHANDLE) {}
void VESSEL2::clbkSetStateEx(const void *) {}
void VESSEL2::clbkPostCreation() {}
void VESSEL2::clbkFocusChanged(bool, OBJHANDLE, OBJHANDLE) {}
void VESSEL2::clbkPreStep(double, double, double) {}
void VESSEL2::clbkPostStep(double, double, double) {}
bool VESSEL2::clbkPlaybackEvent(double, double, const char *, const char *) { return false; }
// World::CreateVisual stores the visual in the vessel before this call, so the handle already
// matches the one GetDevMesh checks against.
void VESSEL2::clbkVisualCreated(VISHANDLE, int) {}
// Runs before World::DestroyVisual frees the visual; its mesh handles die once this returns.
void VESSEL2::clbkVisualDestroyed(VISHANDLE, int) {}
void VESSEL2::clbkDrawHUD(int, const HUDPAINTSPEC *, HDC) {}
void VESSEL2::clbkRCSMode(int) {}
void VESSEL2::clbkADCtrlMode(DWORD) {}
void VESSEL2::clbkHUDMode(int) {}
void VESSEL2::clbkMFDMode(int, int) {}
void VESSEL2::clbkNavMode(int, bool) {}
void VESSEL2::clbkDockEvent(int, OBJHANDLE) {}
void VESSEL2::clbkAnimate(double) {}
int VESSEL2::clbkConsumeDirectKey(char *) { return 0; }
int VESSEL2::clbkConsumeBufferedKey(DWORD, bool, char *) { return 0; }
// Without a cockpit of its own a vessel still gets the generic one.
bool VESSEL2::clbkLoadGenericCockpit() { return true; }
bool VESSEL2::clbkLoadPanel(int) { return false; }
bool VESSEL2::clbkPanelMouseEvent(int, int, int, int) { return false; }
bool VESSEL2::clbkPanelRedrawEvent(int, int, SURFHANDLE) { return false; }
bool VESSEL2::clbkLoadVC(int) { return false; }
bool VESSEL2::clbkVCMouseEvent(int, int, VECTOR3 &) { return false; }
bool VESSEL2::clbkVCRedrawEvent(int, int, SURFHANDLE) { return false; }

// The extra pointer makes this a separate overload; it does not forward to the VESSEL2 form.
bool VESSEL3::clbkPanelMouseEvent(int, int, int, int, void *) { return false; }
bool VESSEL3::clbkPanelRedrawEvent(int, int, SURFHANDLE, void *) { return false; }
int VESSEL3::clbkGeneric(int, int, void *) { return 0; }
// Declines by itself, without trying clbkLoadPanel.
bool VESSEL3::clbkLoadPanel2D(int, PANELHANDLE, DWORD, DWORD) { return false; }
void VESSEL3::clbkRenderHUD(int, const HUDPAINTSPEC *, SURFHANDLE) {}
void VESSEL3::clbkGetRadiationForce(const VECTOR3 &, VECTOR3 &F, VECTOR3 &pos) {
  // With no return value to decline through, zeros must be written to say there is no force.
  F = {0, 0, 0};
  pos = {0, 0, 0};
}
