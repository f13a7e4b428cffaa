// The HUD surface of the headless host. Nothing is rasterised: the surface
// records every text written on it with its position and colour, byte for
// byte, which is what a test or the tool's HUD print needs to see.
//
// The host's own default HUD (vessel name, altitude, airspeed, vertical
// speed) sits in the top left corner, above where vessels usually put their
// text, and is drawn first, by VESSEL3::clbkDrawHUD.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/api.h"
#include "sim/world/world.h"

namespace sim {

namespace {

// Green like the host's default HUD; the colour a surface starts with.
const DWORD kDefaultHudColour = 0x00FF00;
// The field of view the surface stands for, vertically: sets the pixels per
// degree of HUDPAINTSPEC::Scale.
const double kHudFieldOfViewDeg = 40.0;

class RecordingSketchpad final : public oapi::Sketchpad {
 public:
  DWORD SetTextColor(DWORD col) override {
    const DWORD previous = colour_;
    colour_ = col;
    return previous;
  }

  bool Text(int x, int y, const char *str, int len) override {
    if (str == nullptr || len < 0) return false;
    // A length past the text's terminator is cut at the terminator rather
    // than read beyond it.
    const size_t n = strnlen(str, static_cast<size_t>(len));
    texts_.push_back(HudText{x, y, colour_, std::string(str, n)});
    return true;
  }

  std::vector<HudText> Take() { return std::move(texts_); }

 private:
  DWORD colour_ = kDefaultHudColour;
  std::vector<HudText> texts_;
};

// The host's default HUD lines, for any vessel interface.
void DrawDefaultHud(const VESSEL &v, const HUDPAINTSPEC &hps, oapi::Sketchpad &skp) {
  (void)hps;
  char line[128];
  VECTOR3 hor{0, 0, 0};
  v.GetHorizonAirspeedVector(hor);
  skp.SetTextColor(kDefaultHudColour);
  const char *name = v.GetName();
  std::snprintf(line, sizeof line, "%s", name != nullptr ? name : "");
  skp.Text(10, 10, line, static_cast<int>(std::strlen(line)));
  std::snprintf(line, sizeof line, "ALT %.2f km", v.GetAltitude() * 0.001);
  skp.Text(10, 26, line, static_cast<int>(std::strlen(line)));
  std::snprintf(line, sizeof line, "SPD %.1f m/s", v.GetAirspeed());
  skp.Text(10, 42, line, static_cast<int>(std::strlen(line)));
  std::snprintf(line, sizeof line, "V/S %.1f m/s", hor.y);
  skp.Text(10, 58, line, static_cast<int>(std::strlen(line)));
}

}  // namespace

std::vector<HudText> World::DrawHud(Vessel *v, int width, int height, int mode) {
  if (FindVessel(static_cast<OBJHANDLE>(v)) == nullptr || v->iface == nullptr)
    throw HostError("HUD: no such vessel");
  if (width <= 0 || height <= 0)
    throw HostError("HUD size " + std::to_string(width) + "x" + std::to_string(height) + " is not positive");
  HUDPAINTSPEC hps{
      width, height, width / 2, height / 2, height / kHudFieldOfViewDeg, std::max(1, height / 50)};
  RecordingSketchpad skp;
  ++callback_depth;
  if (v->iface->Version() >= 2) {
    static_cast<VESSEL3 *>(v->iface)->clbkDrawHUD(mode, &hps, &skp);
  } else {
    // Older interfaces draw on a device context the headless host does not
    // have; they still get the default HUD.
    DrawDefaultHud(*v->iface, hps, skp);
    if (v->iface->Version() == 1) static_cast<VESSEL2 *>(v->iface)->clbkDrawHUD(mode, &hps, nullptr);
  }
  --callback_depth;
  if (callback_depth == 0) FlushDeletions();
  return skp.Take();
}

}  // namespace sim

bool VESSEL3::clbkDrawHUD(int mode, const HUDPAINTSPEC *hps, oapi::Sketchpad *skp) {
  (void)mode;
  if (hps == nullptr || skp == nullptr) return true;
  sim::DrawDefaultHud(*this, *hps, *skp);
  return true;
}
