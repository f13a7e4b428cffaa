// What the capsule and the separated trunk agree on. The two are built as
// modules of their own, so this header is the one place for the hand-over
// message the capsule sends a new trunk, and for the masses and places of
// the trunk and of the fairings it may carry away.
#pragma once

#include <cstddef>

#include "host/types.h"

namespace ostrel1 {

// Hand-over message: three buffered-key calls on the new trunk vessel, each
// with down false and a text in place of the key-state array.
const DWORD kHandSolarDeployKey = 2302;  // "%0.4f": the wings' deployment position
const DWORD kHandSolarTrackKey = 2303;   // "%0.4f": the tracking mount's position
const DWORD kHandFairingsKey = 2304;     // "%d": whether the fairings had already gone
const size_t kHandTextMax = 255;         // characters before the terminator

// Masses, kg: the trunk, and the two launch fairings together.
const double kTrunkMass = 1000.0;
const double kFairingsMass = 150.0;

// Mesh offsets in the capsule frame, m, which are also where the separated
// parts are created.
const VECTOR3 trunk_offset = {0, 0, -1.92};
const VECTOR3 fairing1_offset = {1.603, 0, -1.877};
const VECTOR3 fairing2_offset = {-1.603, 0, -1.877};

}  // namespace ostrel1
