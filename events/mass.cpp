// PLACEHOLDER: empty bodies so the module links while this area is being built.
#include "module/ostrel1_capsule.h"
void ostrel1_capsule::UpdateEmptyMass() {}
void ostrel1_capsule::RecountPayloadSlots() {}
bool ostrel1_capsule::AttachPayloadByName(const char *) { return false; } // {}
void ostrel1_capsule::JettisonPayload() {}
void ostrel1_capsule::DeleteTrunkPayloads() {}
