// PLACEHOLDER: empty bodies so the module links while this area is being built.
#include "module/ostrel1_capsule.h"
void ostrel1_capsule::EdlStep() {}
void ostrel1_capsule::ComputeBankCommand() {}
void ostrel1_capsule::UpdateRangeGuidance() {}
void ostrel1_capsule::ScheduleBankByAltitude() {}
