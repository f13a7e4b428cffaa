#include "tools/tool_info.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "sim/world/world.h"
#include "tools/flight/flight.h"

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
  o << "ostrel1-sim " << flight::ToolVersion() << "\n";
  std::string data;
  try {
    data = DataDir();
  } catch (const flight::FlightError &e) {
    o << "capsule module: not found (" << e.what() << ")\n";
    return o.str();
  }
  // The module as the host loads it for a flight, with the version and
  // build date its entry points gave the loader.
  try {
    sim::WorldOptions wo;
    wo.data_dir = data;
    sim::World world(wo);
    const sim::Module *m = world.LoadModule("ostrel1_capsule");
    o << "capsule module: version " << (m->get_module_version != nullptr ? std::to_string(m->version) : "unknown")
      << ", built " << (m->module_date != nullptr ? m->date : "unknown") << " (" << m->path << ")\n";
  } catch (const sim::HostError &e) {
    o << "capsule module: " << e.what() << "\n";
  }
  return o.str();
}

}  // namespace tool
