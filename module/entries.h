// The capsule library's entry points share the list of capsules the entries
// made, which lets the telemetry entry refuse a handle that is not one of
// its own.
#pragma once

#include "module/export.h"

class ostrel1_capsule;

namespace ostrel1 {

// ovcInit records every capsule it makes (false: no room to record it, and
// an unrecorded capsule must not be handed out), ovcExit forgets it.
bool RegisterCapsule(ostrel1_capsule *capsule);
void UnregisterCapsule(ostrel1_capsule *capsule);

}  // namespace ostrel1
