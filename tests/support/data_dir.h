// The data folder of a program that links the internal build of the capsule
// module (tests, fuzz targets, the benchmarks that call module members).
// The host's own default is the shipped module's folder, and the host must
// not load that library beside the copy such a program links: without
// $OSTREL1_DATA_DIR it is the folder whose module is the internal build.
#pragma once

#include <cstdlib>
#include <string>

#include "sim/world.h"

namespace testing_support {

inline std::string InternalModuleDataDir() {
  const char *env = std::getenv("OSTREL1_DATA_DIR");
  if (env != nullptr && *env != '\0') return sim::DefaultDataDir();
  return OSTREL1_INTERNAL_DATA_DIR;
}

}  // namespace testing_support
