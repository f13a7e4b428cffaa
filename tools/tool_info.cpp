#include "tools/tool_info.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "sim/world/world.h"
#include "tools/flight/flight.h"

#ifndef OSTREL1_TOOL_VERSION
#define OSTREL1_TOOL_VERSION "unknown"
#endif
#ifndef OSTREL1_GIT_COMMIT
#define OSTREL1_GIT_COMMIT "unknown"
#endif

namespace tool {
namespace {

bool IsDataFolder(const std::string &dir) {
  struct stat st {};
  return stat((dir + "/Scenarios").c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         stat((dir + "/Modules").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DataDir() {
  const std::string dir = sim::DefaultDataDir();
  // A folder the user named is taken as it is: what is wrong with it is
  // said where it is read, with its name.
  const char *env = std::getenv("OSTREL1_DATA_DIR");
  if ((env != nullptr && *env != '\0') || IsDataFolder(dir)) return dir;
  throw flight::FlightError("no data folder at " + dir + " (where this build or install keeps it); set OSTREL1_DATA_DIR");
}

std::string VersionText() {
  std::ostringstream o;
  o << "ostrel1-sim " << OSTREL1_TOOL_VERSION << " (commit " << OSTREL1_GIT_COMMIT << ")\n";
  std::string data;
  try {
    data = DataDir();
  } catch (const flight::FlightError &e) {
    o << "capsule module: not found (" << e.what() << ")\n";
    return o.str();
  }
  // The module's own entry points, as any host would call them.
  const std::string lib = data + "/Modules/ostrel1_capsule.so";
  void *dl = dlopen(lib.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (dl == nullptr) {
    o << "capsule module: cannot load " << lib << "\n";
    return o.str();
  }
  using VersionFn = int (*)();
  using DateFn = const char *(*)();
  const auto version = reinterpret_cast<VersionFn>(dlsym(dl, "GetModuleVersion"));
  const auto date = reinterpret_cast<DateFn>(dlsym(dl, "ModuleDate"));
  o << "capsule module: version " << (version != nullptr ? std::to_string(version()) : "unknown") << ", built "
    << (date != nullptr ? date() : "unknown") << " (" << lib << ")\n";
  dlclose(dl);
  return o.str();
}

}  // namespace tool
