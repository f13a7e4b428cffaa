// The data folder of a program that links the internal build of the capsule
// module (tests, fuzz targets, the benchmarks that call module members).
// The host's own default is the shipped module's folder, and the host must
// not load that library beside the copy such a program links: without
// $OSTREL1_DATA_DIR it is the folder whose module is the internal build.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/world/world.h"

namespace testing_support {

inline std::string InternalModuleDataDir() {
  const char *env = std::getenv("OSTREL1_DATA_DIR");
  if (env != nullptr && *env != '\0') return sim::DefaultDataDir();
  return OSTREL1_INTERNAL_DATA_DIR;
}

// A copy of the data folder `from` at `to` that a test may change: every
// file copied, the module libraries linked (a module is loaded, never
// written), links in the source followed.
inline void CopyDataFolder(const std::filesystem::path &from, const std::filesystem::path &to) {
  namespace fs = std::filesystem;
  const fs::path data = fs::canonical(from);
  for (const auto &e : fs::recursive_directory_iterator(data, fs::directory_options::follow_directory_symlink)) {
    const fs::path at = to / e.path().lexically_relative(data);
    if (e.is_directory()) {
      fs::create_directories(at);
    } else if (e.path().extension() == ".so") {
      fs::create_symlink(e.path(), at);
    } else {
      fs::copy_file(e.path(), at);
    }
  }
}

}  // namespace testing_support
