// The crew's one-key commands, the three input boxes they open, and the
// camera view toggle.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "module/entries.h"
#include "module/ostrel1_capsule.h"

using namespace ostrel1;

namespace {

// Modifier keys whose being held hands the press back to the host; the Alt
// keys are deliberately not among them.
const KEYCODE kModifierKeys[] = {KEYCODE_LSHIFT, KEYCODE_RSHIFT, KEYCODE_LCONTROL, KEYCODE_RCONTROL};

const int kInputBoxWidth = 50;  // visible characters

// Camera offsets in the vessel frame, m.
const VECTOR3 kExternalCameraOffset = {0, 2.25, -3.5};
const VECTOR3 kCockpitCameraOffset = {0, 0, 0.1};
const int kCameraModeCockpit = 2;

bool ModifierHeld(const char *kstate) {
  if (kstate == nullptr) return false;
  for (const KEYCODE k : kModifierKeys) {
    if ((static_cast<unsigned char>(kstate[k]) & KEYSTATE_DOWN) != 0) return true;
  }
  return false;
}

// The first blank-separated word of an input-box entry, whole; empty when
// the entry holds none. The word is kept in a string so that no length of
// entry can overrun anything here; callers decide what a long word means.
std::string FirstWord(const char *text) {
  if (text == nullptr) return std::string();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p != '\0' && std::isspace(*p)) ++p;
  const unsigned char *end = p;
  while (*end != '\0' && !std::isspace(*end)) ++end;
  return std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(end - p));
}

// The hatch and the grapple fixture are two-way mechanisms: a press while at
// rest or moving back starts the forward motion; a press while moving
// forward or fully out reverses it. Anything else (only possible from a
// scenario file) is left alone.
int ToggleMechanism(int state, int at_rest, int moving_out, int out, int moving_back) {
  if (state == at_rest || state == moving_back) return moving_out;
  if (state == moving_out || state == out) return moving_back;
  return state;
}

// The capsule whose crew opened a box, from the handle the box carries. The
// box may stay open after that capsule has gone, and its handle may by then
// name another vessel: only a capsule of this module that still lives counts.
ostrel1_capsule *CapsuleOf(void *handle) { return FindCapsule(static_cast<OBJHANDLE>(handle)); }

}  // namespace

int ostrel1_capsule::clbkConsumeBufferedKey(DWORD key, bool down, char *kstate) {
  if (!down) return 0;
  if (ModifierHeld(kstate)) return 0;

  switch (key) {
    case KEYCODE_W:
      // Each capsule has its own ballast: the box carries the capsule's handle
      // to its callback.
      oapiOpenInputBox("Enter Ballast Mass (kg, 0-6000)", BallastInput, nullptr, kInputBoxWidth, GetHandle());
      // The box does not block: this update sees the old ballast, and the
      // entry takes effect through the recount BallastInput requests.
      UpdateEmptyMass();
      return 1;

    case KEYCODE_E:
      if (edl_state == kEdlOff) {
        edl_state = kEdlGuidedEntry;
      } else {
        edl_state = kEdlOff;
        ZeroAttitudeGroups();
      }
      return 1;

    case KEYCODE_Y:
      return 1;

    case KEYCODE_P:
      if (free_payload_slots > 0) {
        input_vessel = GetHandle();
        oapiOpenInputBox("Enter Payload by Name", PayloadInput, nullptr, kInputBoxWidth, nullptr);
      }
      return 1;

    case KEYCODE_S:
      gravity_body = GetGravityRef();
      oapiOpenInputBox("Enter Landing Target Name", TargetInput, nullptr, kInputBoxWidth, GetHandle());
      UpdateEmptyMass();
      return 1;

    case KEYCODE_D:
      if (reentry_rcs_mode == kReentryRcsOff) {
        reentry_rcs_mode = kReentryRcsOn;
      } else {
        reentry_rcs_mode = kReentryRcsOff;
        ZeroAttitudeGroups();
      }
      return 1;

    case KEYCODE_G:
      hatch_state = ToggleMechanism(hatch_state, kHatchClosed, kHatchOpening, kHatchOpen, kHatchClosing);
      return 1;

    case KEYCODE_J:
      JettisonPayload();
      return 1;

    case KEYCODE_K:
      // The grapple fixture cannot fold while something hangs on it.
      if (GetAttachmentStatus(grapple_attachment) == nullptr)
        grapple_state = ToggleMechanism(grapple_state, kGrappleStowed, kGrappleDeploying, kGrappleDeployed,
                                        kGrappleStowing);
      return 1;

    case KEYCODE_L:
      // The guidance mode changes only while the automatic mode is off, so
      // no flight switches laws half way.
      if (edl_state == kEdlOff)
        guidance_mode = guidance_mode == kGuidancePrecision ? kGuidanceClassic : kGuidancePrecision;
      return 1;
    case KEYCODE_C:
      hud_reentry_page = (hud_reentry_page == 0) ? 1 : 0;
      return 1;

    case KEYCODE_V:
      if (trunk_jettisoned == 0 && solar_deploy_state == kSolarStowed) {
        // The wings unfold through the fairings' space, so those go first.
        if (fairings_jettisoned == 0) JettisonFairings();
        solar_deploy_state = kSolarDeploying;
      }
      return 1;

    case KEYCODE_B:
      if (trunk_jettisoned == 0) {
        if (solar_track_state == kSolarTracking) {
          solar_track_state = kSolarLocking;
        } else if (solar_track_state == kSolarLocking || solar_track_state == kSolarLocked) {
          solar_track_state = kSolarTracking;
        }
      }
      return 1;

    case KEYCODE_N:
      external_view = (external_view == 0) ? 1 : 0;
      UpdateCameraView();
      return 1;

    case KEYCODE_M:
      if (trunk_jettisoned == 0) trunk_release_state = kTrunkReleasing;
      return 1;

    default:
      return 0;
  }
}

void ostrel1_capsule::UpdateCameraView() {
  SetCameraOffset(external_view == 1 ? kExternalCameraOffset : kCockpitCameraOffset);
  oapiCameraAttach(GetHandle(), kCameraModeCockpit);
}

bool ostrel1_capsule::BallastInput(void *, char *str, void *usrdata) {
  ostrel1_capsule *capsule = CapsuleOf(usrdata);
  if (capsule == nullptr || str == nullptr) return false;
  float value = 0.0f;
  if (std::sscanf(str, "%f", &value) != 1) return false;
  double kg = 0.0;
  if (!FitBallast(value, &kg)) return false;
  capsule->ballast_mass = kg;
  capsule->ballast_changed = 1;
  free_payload_slots = -1;
  return true;
}

bool ostrel1_capsule::PayloadInput(void *, char *str, void *) {
  const std::string name = FirstWord(str);
  if (name.empty()) return false;
  // input_vessel was set by a capsule's P key.
  ostrel1_capsule *capsule = CapsuleOf(input_vessel);
  if (capsule == nullptr) return false;
  return capsule->AttachPayloadByName(name.c_str());
}

bool ostrel1_capsule::TargetInput(void *, char *str, void *usrdata) {
  ostrel1_capsule *capsule = CapsuleOf(usrdata);
  if (capsule == nullptr) return false;
  if (!capsule->TakeTargetEntry(str)) {
    // The crew sees the box refuse; whoever drives the simulation hears of
    // it through the telemetry.
    capsule->NoteRefusal(kRefusalTargetEntry, 0, str, str != nullptr ? std::strlen(str) : 0);
    return false;
  }
  return true;
}

bool ostrel1_capsule::TakeTargetEntry(const char *str) {
  const std::string word = FirstWord(str);
  if (word.empty()) return false;

  // Only four letters are compared, so "nullify" clears the target as well.
  if (word.size() >= 4 && strncasecmp(word.c_str(), "NULL", 4) == 0) {
    std::strcpy(target_name, "NULL");
    return true;
  }

  // A name that does not fit target_name is refused rather than cut: a cut
  // name could select some other object or base whose name happens to be
  // the first 255 characters, and the crew sees the refusal at once.
  if (word.size() > static_cast<size_t>(kTargetNameMax)) return false;

  // Whatever the name holds: a '+' in it survives a save, since reading
  // keeps the name as written when only that form names a target.
  const bool found = oapiGetObjectByName(word.c_str()) != nullptr ||
                     (gravity_body != nullptr && oapiGetBaseByName(gravity_body, word.c_str()) != nullptr);
  if (!found) return false;

  std::memcpy(target_name, word.c_str(), word.size() + 1);
  return true;
}
