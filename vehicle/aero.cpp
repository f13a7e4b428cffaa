// PLACEHOLDER: empty bodies so the module links while this area is being built.
#include "module/ostrel1_capsule.h"
void ostrel1_capsule::DefineDragElements() {}
void ostrel1_capsule::DefineParticleStreams() {}
void ostrel1_capsule::CreateEntryAerodynamics() {}
void ostrel1_capsule::UpdateEntryAerodynamics(double, double) {}
void ostrel1_capsule::UpdateTouchdownDust(double) {}
void ostrel1_capsule::CheckHeatShieldCharring() {}
void ostrel1_capsule::ApplyCharredTexture() {}
void ostrel1_capsule::UpdateHeatGlow() {}
void ostrel1_capsule::EntryLiftCoeff(double, double, double, double *, double *, double *) {}
void ostrel1_capsule::VerticalLiftCoeff(double, double, double, double *, double *, double *) {}
void ostrel1_capsule::HorizontalLiftCoeff(double, double, double, double *, double *, double *) {}
void ostrel1_capsule::clbkVisualCreated(VISHANDLE, int) {}
void ostrel1_capsule::clbkVisualDestroyed(VISHANDLE, int) {}
