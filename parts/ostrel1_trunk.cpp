// The separated trunk: a free-flying vessel carrying the solar-array wings
// and, when they left with it, the launch fairings.
//
// The capsule tells a new trunk what it carried away through three buffered
// key calls made right after creation (the hand-over message): 2302 the
// wings' deployment position, 2303 the tracking mount's position, 2304
// whether the fairings had already been cast off. Each value arrives as text
// in place of the key-state array. The trunk keeps the three values in its
// scenario line "HAND", so a reloaded trunk looks the same.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/api.h"
#include "module/export.h"
#include "module/platform.h"
#include "parts/trunk_handover.h"
#include "vehicle/solar_array.h"

namespace {

using ostrel1::kFairingsMass;
using ostrel1::kHandFairingsKey;
using ostrel1::kHandSolarDeployKey;
using ostrel1::kHandSolarTrackKey;
// A hand-over text not terminated within this many characters is not a
// hand-over value.
using ostrel1::kHandTextMax;
using ostrel1::kTrunkMass;

// Mesh indices on the trunk vessel, in the order class set-up adds them.
const UINT kMeshTrunk = 0;
const UINT kMeshFairing1 = 1;
const UINT kMeshFairing2 = 2;

// Where the fairings sit on the trunk: their mesh offsets on the capsule
// less the trunk's, m.
const VECTOR3 kFairing1Offset = ostrel1::fairing1_offset - ostrel1::trunk_offset;
const VECTOR3 kFairing2Offset = ostrel1::fairing2_offset - ostrel1::trunk_offset;

// The one set of solar transform records for the whole module: the host
// keeps their addresses for as long as any trunk's animations exist.
ostrel1::solar_array::Transforms &SolarTransforms() {
  static ostrel1::solar_array::Transforms transforms(kMeshTrunk);
  return transforms;
}

// Copies a terminated text of at most kHandTextMax characters; false for a
// null pointer or a text that runs on past the limit.
bool CopyHandText(const char *src, char (&dst)[kHandTextMax + 1]) {
  if (src == nullptr) return false;
  size_t i = 0;
  for (; i <= kHandTextMax; ++i) {
    dst[i] = src[i];
    if (src[i] == '\0') return true;
  }
  return false;
}

bool OnlyBlanks(const char *p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return *p == '\0';
}

// An animation position: a finite number from 0 to 1 and nothing else.
bool ParsePosition(const char *text, double *out) {
  char buf[kHandTextMax + 1];
  if (!CopyHandText(text, buf)) return false;
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(buf, &end);
  if (end == buf || errno == ERANGE || !OnlyBlanks(end) || !std::isfinite(v) || v < 0.0 || v > 1.0)
    return false;
  *out = v;
  return true;
}

bool ParseFlag(const char *text, int *out) {
  char buf[kHandTextMax + 1];
  if (!CopyHandText(text, buf)) return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(buf, &end, 10);
  if (end == buf || errno == ERANGE || !OnlyBlanks(end) || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

class ostrel1_trunk final : public VESSEL3 {
 public:
  ostrel1_trunk(OBJHANDLE hVessel, int flightmodel) : VESSEL3(hVessel, flightmodel) {}

  void clbkSetClassCaps(FILEHANDLE) override {
    solar_deploy_pos_ = 1.0;
    solar_track_pos_ = 0.0;
    fairings_jettisoned_ = 0;

    SolarTransforms().Define(*this, &solar_track_anim_, &solar_deploy_anim_);

    SetSize(3.0);
    SetPMI(_V(2.0, 2.0, 1.6));
    SetCrossSections(_V(7.5, 7.5, 8.0));
    SetCW(0.9, 0.9, 1.0, 1.0);
    SetRotDrag(_V(0.05, 0.05, 0.05));
    SetTouchdownPoints(_V(0, -2, -1), _V(-1.7, 1, -1), _V(1.7, 1, -1));

    UINT idx = AddMesh("ostrel1/ostrel1_trunk");
    SetMeshVisibilityMode(idx, MESHVIS_ALWAYS);
    idx = AddMesh("ostrel1/ostrel1_fairing1", &kFairing1Offset);
    SetMeshVisibilityMode(idx, MESHVIS_ALWAYS);
    idx = AddMesh("ostrel1/ostrel1_fairing2", &kFairing2Offset);
    SetMeshVisibilityMode(idx, MESHVIS_ALWAYS);
    ApplyHandOver();
  }

  void clbkSaveState(FILEHANDLE scn) override {
    VESSEL2::clbkSaveState(scn);
    char line[64];
    std::snprintf(line, sizeof line, "%0.4f %0.4f %d", solar_deploy_pos_, solar_track_pos_,
                  fairings_jettisoned_);
    oapiWriteScenario_string(scn, "HAND", line);
  }

  // "HAND deploy track fairings"; a value that does not read keeps the one
  // before it, and the values after it are not read.
  void clbkLoadStateEx(FILEHANDLE scn, void *status) override {
    char *line = nullptr;
    while (oapiReadScenario_nextline(scn, line)) {
      if (line != nullptr && strncasecmp(line, "HAND", 4) == 0 && (line[4] == ' ' || line[4] == '\t')) {
        ReadHandLine(line + 4);
      } else {
        ParseScenarioLineEx(line, status);
      }
    }
    ApplyHandOver();
  }

  int clbkConsumeBufferedKey(DWORD key, bool down, char *kstate) override {
    if (down) return 0;
    bool changed = false;
    switch (key) {
      case kHandSolarDeployKey:
        changed = ParsePosition(kstate, &solar_deploy_pos_);
        break;
      case kHandSolarTrackKey:
        changed = ParsePosition(kstate, &solar_track_pos_);
        break;
      case kHandFairingsKey:
        changed = ParseFlag(kstate, &fairings_jettisoned_);
        break;
      default:
        return 0;
    }
    if (changed) ApplyHandOver();
    return 1;
  }

 private:
  // Read value by value with strtod and strtol: an integer beyond int must
  // be refused, as the hand-over refuses it, not wrapped into some other flag.
  void ReadHandLine(const char *values) {
    char *end = nullptr;
    const double deploy = std::strtod(values, &end);
    if (end == values || !(deploy >= 0.0 && deploy <= 1.0)) return;
    solar_deploy_pos_ = deploy;
    const char *p = end;
    const double track = std::strtod(p, &end);
    if (end == p || !(track >= 0.0 && track <= 1.0)) return;
    solar_track_pos_ = track;
    p = end;
    errno = 0;
    const long fairings = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || fairings < INT_MIN || fairings > INT_MAX) return;
    fairings_jettisoned_ = static_cast<int>(fairings);
  }

  // Brings the wings, the fairings and the mass into line with the three
  // carried values.
  void ApplyHandOver() {
    SetAnimation(solar_deploy_anim_, solar_deploy_pos_);
    SetAnimation(solar_track_anim_, solar_track_pos_);
    const bool fairings_on = fairings_jettisoned_ == 0;
    const WORD vis = fairings_on ? MESHVIS_ALWAYS : MESHVIS_NEVER;
    SetMeshVisibilityMode(kMeshFairing1, vis);
    SetMeshVisibilityMode(kMeshFairing2, vis);
    SetEmptyMass(kTrunkMass + (fairings_on ? kFairingsMass : 0.0));
  }

  UINT solar_track_anim_ = 0;
  UINT solar_deploy_anim_ = 0;
  double solar_deploy_pos_ = 1.0;  // 1 folded, 0 spread
  double solar_track_pos_ = 0.0;   // turns
  int fairings_jettisoned_ = 0;    // 0: the fairings ride on the trunk
};

// Announces the library to the host as soon as it is mapped.
__attribute__((constructor)) void AnnounceModule() { InitLib(ostrel1::ThisLibraryBase()); }

}  // namespace

extern "C" {

OSTREL1_EXPORT VESSEL *ovcInit(OBJHANDLE hvessel, int flightmodel) {
  return new (std::nothrow) ostrel1_trunk(hvessel, flightmodel);
}

OSTREL1_EXPORT void ovcExit(VESSEL *vessel) {
  if (vessel == nullptr) return;
  delete static_cast<ostrel1_trunk *>(vessel);
}

OSTREL1_EXPORT const char *ModuleDate() { return __DATE__; }

OSTREL1_EXPORT int GetModuleVersion() {
  static const int version = Date2Int("Aug 30 2010");
  return version;
}

}  // extern "C"
