// Writing a scenario: the description, the environment and one block per
// vessel, each written by the vessel's own module through a writer handle
// (the host's lines when the module leaves them to it).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/files/scenario.h"
#include "sim/files/scenario_lines.h"
#include "sim/text.h"
#include "sim/units.h"

namespace sim {

using namespace scenario;

std::string SaveScenarioText(const World &world, const std::string &description) {
  std::string out = "BEGIN_DESC\n";
  if (!description.empty()) {
    std::istringstream d(description);
    std::string line;
    while (std::getline(d, line)) {
      line = TrimRight(line);
      // A description line that reads as the terminator would end the
      // description early; a leading blank keeps it text.
      if (line == "END_DESC") line = " " + line;
      out += line + "\n";
    }
  }
  out += "END_DESC\n\n";

  const Planet &planet = world.planet();
  out += "BEGIN_ENVIRONMENT\n";
  out += Format("  DATE MJD %.10f\n", world.mjd());
  out += "  PLANET " + planet.name + "\n";
  out += Format("  ROTATION %.15f\n", std::fmod(world.PlanetRotationAngle(), 2 * kPi));
  out += Format("  WARP %.17g\n", world.time_acceleration());
  for (const auto &b : planet.bases) {
    if (Words(b->name).size() != 1)
      throw HostError("base name '" + b->name + "' cannot be written: it must be one word");
    out += Format("  BASE %s %.9f %.9f %.3f\n", b->name.c_str(), b->lat * kDegPerRad, b->lon * kDegPerRad,
                  b->elevation);
  }
  out += "END_ENVIRONMENT\n\n";

  out += "BEGIN_SHIPS\n";
  // A snapshot of the vessels: a module's save must not be able to shift
  // the list under the loop.
  std::vector<Vessel *> vessels;
  for (const auto &v : world.vessels()) vessels.push_back(v.get());
  for (Vessel *v : vessels) {
    if (world.FindVessel(static_cast<OBJHANDLE>(v)) == nullptr || v->iface == nullptr) continue;
    if (v->name.empty() || v->name != Trim(v->name) || v->name.find_first_of("\n\r") != std::string::npos)
      throw HostError("vessel name '" + v->name + "' cannot be written to a scenario");
    ScenarioWriter writer;
    writer.world = &world;
    LiveWriters().push_back(&writer);
    World &w = const_cast<World &>(world);
    ++w.callback_depth;
    if (v->iface->Version() >= 1) {
      static_cast<VESSEL2 *>(v->iface)->clbkSaveState(static_cast<FILEHANDLE>(&writer));
    } else {
      WriteStandardLines(world, *v, static_cast<FILEHANDLE>(&writer));
    }
    --w.callback_depth;
    LiveWriters().erase(std::find(LiveWriters().begin(), LiveWriters().end(), &writer));
    if (!writer.refusal.empty())
      throw HostError("vessel '" + v->name + "' cannot be saved: " + writer.refusal);
    out += v->name + ":" + v->class_name + "\n";
    for (const std::string &l : writer.lines) {
      // A module line that reads as the block's end would cut the block
      // short on loading; it cannot be kept.
      const std::string t = Trim(l);
      if (t == "END" || t == "END_SHIPS") {
        w.Warn("vessel '" + v->name + "': scenario line '" + t + "' not written (it would end the block)");
        continue;
      }
      out += "  " + l + "\n";
    }
    out += "END\n";
  }
  out += "END_SHIPS\n";
  return out;
}

void SaveScenario(const World &world, const std::string &path, const std::string &description) {
  const std::string text = SaveScenarioText(world, description);
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) throw HostError(path + ": cannot be written: " + std::strerror(errno));
    f << text;
    f.flush();
    if (!f) {
      std::remove(tmp.c_str());
      throw HostError(path + ": write error");
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::remove(tmp.c_str());
    throw HostError(path + ": cannot be written: " + std::strerror(err));
  }
}


}  // namespace sim
