// PLACEHOLDER: empty bodies so the module links while this area is being built.
#include "module/ostrel1_capsule.h"
void ostrel1_capsule::DefineAnimations() {}
void ostrel1_capsule::SolarDeploymentStep(double) {}
void ostrel1_capsule::UpdateSolarTracking() {}
void ostrel1_capsule::TrunkReleaseStep(double) {}
void ostrel1_capsule::BeaconSwitch() {}
void ostrel1_capsule::GrappleStep(double) {}
void ostrel1_capsule::HatchStep(double) {}
void ostrel1_capsule::SetBeaconsActive(bool) {}
void ostrel1_capsule::SetGrappleDeployedPose() {}
void ostrel1_capsule::SetGrappleStowedPose() {}
