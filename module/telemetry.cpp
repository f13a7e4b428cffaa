// The telemetry entry: the capsule's observable state copied into the
// declared plain C record, so that programs outside the module never depend
// on the class's layout.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "module/entries.h"
#include "module/ostrel1_capsule.h"
#include "telemetry/ostrel1_telemetry.h"

namespace ostrel1 {
namespace {

// The record's values are the module's own, so that the telemetry can copy
// a state as it stands; a renumbering on either side must fail the build.
static_assert(OSTREL1_EDL_OFF == kEdlOff && OSTREL1_EDL_GUIDED == kEdlGuidedEntry &&
                  OSTREL1_EDL_SCHEDULE == kEdlFallbackSchedule && OSTREL1_EDL_POWERED_LANDING == kEdlLanding,
              "telemetry edl_state values");
static_assert(OSTREL1_BANKED_LEFT == kBankedLeft && OSTREL1_BANKED_RIGHT == kBankedRight &&
                  OSTREL1_NO_REVERSALS == kNoReversals,
              "telemetry bank_reversal_state values");
static_assert(OSTREL1_GUIDANCE_CLASSIC == kGuidanceClassic && OSTREL1_GUIDANCE_PRECISION == kGuidancePrecision,
              "telemetry guidance_mode values");
static_assert(OSTREL1_PRECISION_TARGET_OUT_OF_REACH == kWarnTargetOutOfReach &&
                  OSTREL1_PRECISION_CANNOT_STOP == kWarnCannotStop,
              "telemetry precision_warnings bits");
static_assert(OSTREL1_REFUSAL_TARGET_ENTRY == kRefusalTargetEntry &&
                  OSTREL1_REFUSAL_SCENARIO_VALUE == kRefusalScenarioValue,
              "telemetry refusal kinds");
static_assert(OSTREL1_TELEMETRY_REFUSALS == kRefusalsKept &&
                  OSTREL1_TELEMETRY_REFUSAL_CHARS == kRefusalTextMax + 1,
              "telemetry refusal list");

// Every capsule the entries made and have not yet destroyed. A handle is
// answered only when its vessel interface is one of these: a vessel of
// another class, or of this class name flown by another module, is refused
// instead of being read as a capsule.
//
// Held through a plain pointer, made with the first capsule and freed with
// the last: a static object's destructor could run at program exit before a
// host destroys its last vessels (through ovcExit), and memory kept past the
// last capsule would be lost when the host unloads the library.
std::vector<ostrel1_capsule *> *capsules = nullptr;

void Fill(ostrel1_capsule &c, Ostrel1Telemetry &t) {
  t.automatic_mode = c.edl_state > kEdlOff ? 1 : 0;
  t.edl_state = c.edl_state;
  t.landing_burn_active = c.landing_burn_active;

  t.nosecone_jettisoned = c.nosecone_jettisoned;
  t.fairings_jettisoned = c.fairings_jettisoned;
  t.trunk_jettisoned = c.trunk_jettisoned;
  t.hatch_removed = c.hatch_removed;
  t.heatshield_charred = c.heatshield_charred;

  const char *name = c.target_name;
  if (std::strcmp(name, "NULL") == 0) name = "";
  const size_t n = strnlen(name, sizeof t.target_name - 1);
  std::memcpy(t.target_name, name, n);
  t.target_name[n] = '\0';
  t.target_found = *name != '\0' && c.FindLandingTarget() != nullptr ? 1 : 0;

  t.bank_reversal_state = c.bank_reversal_state;
  t.bank_reversal_count = c.bank_reversal_count;
  t.guidance_mode = c.guidance_mode;
  t.bank_command_deg = c.bank_command * kDegPerRad;
  t.bank_correction_deg = c.bank_correction;  // already in degrees

  t.range_to_go_m = c.target_range;
  t.cross_range_m = c.cross_range;
  t.target_bearing_deg = c.target_bearing * kDegPerRad;

  // The precision figures are those of the mode being flown: a capsule
  // switched back to the classic laws reports none.
  if (c.guidance_mode == kGuidancePrecision) {
    t.predicted_miss_m = c.precision.predicted_miss;
    t.divert_m = c.precision.divert;
    t.precision_warnings = c.precision.warnings;
  }

  t.solar_deploy_state = c.solar_deploy_state;
  t.solar_track_state = c.solar_track_state;
  t.grapple_state = c.grapple_state;
  t.hatch_state = c.hatch_state;
  t.trunk_release_state = c.trunk_release_state;
  t.solar_deploy_pos = c.solar_deploy_pos;
  t.solar_track_pos = c.solar_track_pos;
  t.grapple_pos = c.grapple_pos;
  t.hatch_pos = c.hatch_pos;
  t.trunk_release_pos = c.trunk_release_pos;

  t.ballast_kg = c.ballast_mass;
  t.payload_kg = c.payload_mass;
  for (int i = 0; i < 4; ++i) t.landing_engine_level[i] = c.landing_engine_level[i];

  t.refusal_count = c.refusal_count;
  for (int i = 0; i < kRefusalsKept; ++i) {
    t.refusals[i].kind = c.refusals[i].kind;
    t.refusals[i].field = c.refusals[i].field;
    std::memcpy(t.refusals[i].text, c.refusals[i].text, sizeof t.refusals[i].text);
  }
}

}  // namespace

ostrel1_capsule *FindCapsule(OBJHANDLE vessel) {
  if (vessel == nullptr) return nullptr;
  VESSEL *iface = oapiGetVesselInterface(vessel);
  if (iface == nullptr) return nullptr;
  if (capsules == nullptr) return nullptr;
  for (ostrel1_capsule *c : *capsules)
    if (static_cast<VESSEL *>(c) == iface) return c;
  return nullptr;
}

bool RegisterCapsule(ostrel1_capsule *capsule) {
  if (capsule == nullptr) return false;
  try {
    if (capsules == nullptr) capsules = new std::vector<ostrel1_capsule *>;
    capsules->push_back(capsule);
  } catch (const std::bad_alloc &) {
    if (capsules != nullptr && capsules->empty()) {
      delete capsules;
      capsules = nullptr;
    }
    return false;
  }
  return true;
}

void UnregisterCapsule(ostrel1_capsule *capsule) {
  if (capsules == nullptr) return;
  capsules->erase(std::remove(capsules->begin(), capsules->end(), capsule), capsules->end());
  if (capsules->empty()) {
    delete capsules;
    capsules = nullptr;
  }
}

}  // namespace ostrel1

void ostrel1_capsule::NoteRefusal(int kind, int field, const char *text, size_t length) {
  ostrel1::Refusal &r = refusals[refusal_count % ostrel1::kRefusalsKept];
  r.kind = kind;
  r.field = field;
  const size_t n = text != nullptr ? strnlen(text, std::min(length, sizeof r.text - 1)) : 0;
  if (n > 0) std::memcpy(r.text, text, n);
  r.text[n] = '\0';
  ++refusal_count;
}

extern "C" OSTREL1_EXPORT int ostrel1_telemetry(OBJHANDLE vessel, Ostrel1Telemetry *out) {
  if (out == nullptr) return OSTREL1_TELEMETRY_NO_RECORD;
  if (out->size < OSTREL1_TELEMETRY_V1_SIZE) return OSTREL1_TELEMETRY_TOO_SMALL;
  ostrel1_capsule *capsule = ostrel1::FindCapsule(vessel);
  if (capsule == nullptr) return OSTREL1_TELEMETRY_NOT_A_CAPSULE;

  // Filled whole in a record of this module's own layout, then copied as far
  // as the caller's record reaches (an older caller's is shorter).
  Ostrel1Telemetry full{};
  ostrel1::Fill(*capsule, full);
  const uint32_t filled = std::min<uint32_t>(out->size, sizeof full);
  full.version = OSTREL1_TELEMETRY_VERSION;
  full.size = filled;
  std::memcpy(out, &full, filled);
  return OSTREL1_TELEMETRY_OK;
}
