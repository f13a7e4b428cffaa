// PLACEHOLDER: empty bodies so the module links while this area is being built.
#include "module/ostrel1_capsule.h"
void ostrel1_capsule::JettisonNoseCone() {}
void ostrel1_capsule::JettisonFairings() {}
void ostrel1_capsule::JettisonTrunk() {}
void ostrel1_capsule::RestoreMeshesAfterLoad() {}
OBJHANDLE ostrel1_capsule::SpawnPart(const char *, const char *, const VECTOR3 &, const VECTOR3 &, double) { return nullptr; } // {}
