// What the module library shows the host and tools: the export macro for its
// entry points, and the list of capsules its entries made, which lets the
// telemetry entry refuse a handle that is not one of its own.
#pragma once

// Marks a function as an entry point of the library. The shipped library is
// built with hidden visibility and a version script, so only what carries
// this mark (and is named in the script) is reachable from outside.
#if defined(_WIN32)
#define OSTREL1_EXPORT __declspec(dllexport)
#else
#define OSTREL1_EXPORT __attribute__((visibility("default")))
#endif

class ostrel1_capsule;

namespace ostrel1 {

// ovcInit records every capsule it makes (false: no room to record it, and
// an unrecorded capsule must not be handed out), ovcExit forgets it.
bool RegisterCapsule(ostrel1_capsule *capsule);
void UnregisterCapsule(ostrel1_capsule *capsule);

}  // namespace ostrel1
