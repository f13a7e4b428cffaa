#include "tools/tool_info.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tools/flight/flight.h"

#ifndef OSTREL1_TOOL_VERSION
#define OSTREL1_TOOL_VERSION "unknown"
#endif
#ifndef OSTREL1_GIT_COMMIT
#define OSTREL1_GIT_COMMIT "unknown"
#endif
// The installed data folder relative to the installed tool's folder.
#ifndef OSTREL1_DATA_FROM_BIN
#define OSTREL1_DATA_FROM_BIN "../share/ostrel1_capsule"
#endif

namespace tool {
namespace {

std::string ExecutableFolder() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  const std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

bool IsDataFolder(const std::string &dir) {
  struct stat st {};
  return stat((dir + "/Scenarios").c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         stat((dir + "/Modules").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DataDir() {
  const char *env = std::getenv("OSTREL1_DATA_DIR");
  if (env != nullptr && *env != '\0') return env;
  const std::string here = ExecutableFolder();
  if (!here.empty()) {
    for (const std::string &dir : {here + "/data", here + "/" + OSTREL1_DATA_FROM_BIN})
      if (IsDataFolder(dir)) return dir;
  }
  throw flight::FlightError("no data folder beside the tool (looked in " + here + "/data and " + here + "/" +
                            OSTREL1_DATA_FROM_BIN + "); set OSTREL1_DATA_DIR");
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
