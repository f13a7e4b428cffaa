// The capsule library's entry points share the list of capsules the entries
// made, which lets the telemetry entry refuse a handle that is not one of
// its own.
#pragma once

#include "host/types.h"
#include "module/export.h"

class ostrel1_capsule;

namespace ostrel1 {

// ovcInit records every capsule it makes (false: no room to record it, and
// an unrecorded capsule must not be handed out), ovcExit forgets it.
bool RegisterCapsule(ostrel1_capsule *capsule);
void UnregisterCapsule(ostrel1_capsule *capsule);

// The capsule behind a host handle, when it is one of the capsules the
// entries made and have not destroyed; null for any other handle (another
// class's vessel, a deleted one, no vessel at all). Only host queries of the
// published interface are used, so no host needs to say what class an
// object is.
ostrel1_capsule *FindCapsule(OBJHANDLE vessel);

}  // namespace ostrel1
