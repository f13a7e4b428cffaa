// The host's 3x3 matrix products, for the frames and the physics: the
// published interface has a matrix times a vector but no matrix times a
// matrix.
#pragma once

#include "host/types.h"

namespace sim {

// a b: applying it to a vector applies b first, then a.
inline MATRIX3 MatMul(const MATRIX3 &a, const MATRIX3 &b) {
  return {a.m11 * b.m11 + a.m12 * b.m21 + a.m13 * b.m31, a.m11 * b.m12 + a.m12 * b.m22 + a.m13 * b.m32,
          a.m11 * b.m13 + a.m12 * b.m23 + a.m13 * b.m33, a.m21 * b.m11 + a.m22 * b.m21 + a.m23 * b.m31,
          a.m21 * b.m12 + a.m22 * b.m22 + a.m23 * b.m32, a.m21 * b.m13 + a.m22 * b.m23 + a.m23 * b.m33,
          a.m31 * b.m11 + a.m32 * b.m21 + a.m33 * b.m31, a.m31 * b.m12 + a.m32 * b.m22 + a.m33 * b.m32,
          a.m31 * b.m13 + a.m32 * b.m23 + a.m33 * b.m33};
}

// The inverse of a rotation.
inline MATRIX3 Transpose(const MATRIX3 &a) {
  return MATRIX3{a.m11, a.m21, a.m31, a.m12, a.m22, a.m32, a.m13, a.m23, a.m33};
}

}  // namespace sim
