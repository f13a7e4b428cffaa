// The little the module needs from the operating system, behind one
// function so that the rest of the module compiles for any platform.
#pragma once

namespace ostrel1 {

// The base address (module handle) of the library this function is linked
// into, or null when the system cannot tell. Both the capsule and the trunk
// library compile their own copy, so each finds itself.
void *ThisLibraryBase();

}  // namespace ostrel1
