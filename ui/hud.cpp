// The capsule's HUD text: the remaining delta-v over one of two pages, the
// mission commands (main page) or the automatic entry and its target
// (reentry page). The HUD only reads; it changes no state.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "module/ostrel1_capsule.h"

using namespace ostrel1;

namespace {

const DWORD kColourCommand = 0x66FF66;  // command lines and modes that are off
const DWORD kColourActive = 0x66FFFF;   // modes that are on, status words, live readouts
const DWORD kColourWarning = 0x3333FF;  // precision-mode warnings

// Row heights are laid out for a 768-pixel HUD. The factor is a little under
// 1/768, so at that height rows land one pixel higher after truncation;
// pilots are used to that placement, so it stays.
const double kRowScale = 0.00130208;
// Height-to-width ratios below this count as wide screens, whose text block
// moves right and up to stay clear of the host's own HUD.
const double kWideRatio = 0.7284;

class HudWriter {
 public:
  HudWriter(oapi::Sketchpad *skp, int width, int height) : skp_(skp), scale_(height * kRowScale) {
    if (width > 0 && static_cast<double>(height) / width < kWideRatio) {
      x_shift_ = 10 * ((16 * width) / 1024);
      y_shift_ = static_cast<int>(-88 * scale_);
    }
  }

  // One line at a layout row. Formatting into a fixed 256-character buffer
  // cuts whatever does not fit (a long target name) instead of overrunning.
  __attribute__((format(printf, 4, 5))) void Line(int row, DWORD colour, const char *format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    skp_->SetTextColor(colour);
    skp_->Text(x_shift_ + 10, y_shift_ + static_cast<int>(row * scale_), text,
               static_cast<int>(std::strlen(text)));
  }

 private:
  oapi::Sketchpad *skp_;
  double scale_;
  int x_shift_ = 0;
  int y_shift_ = 0;
};

}  // namespace

bool ostrel1_capsule::clbkDrawHUD(int mode, const HUDPAINTSPEC *hps, oapi::Sketchpad *skp) {
  VESSEL3::clbkDrawHUD(mode, hps, skp);
  if (hps == nullptr || skp == nullptr) return true;

  HudWriter hud(skp, hps->W, hps->H);

  // The empty mass already holds payloads and ballast.
  const double empty_mass = GetEmptyMass();
  const double delta_v =
      thruster_isp * std::log((GetPropellantMass(propellant_tank) + empty_mass) / empty_mass);
  hud.Line(168, kColourCommand, "Remaining dV = %0.2f m/s", delta_v);

  if (hud_reentry_page == 0) {
    hud.Line(184, kColourCommand, "Payload Mass %0.1fkg", payload_mass);
    hud.Line(200, kColourCommand, "W = Set Ballast %0.1fkg", ballast_mass);
    hud.Line(216, kColourCommand, "P = Add Payload");
    hud.Line(232, kColourCommand,
             (grapple_state == kGrappleStowed || grapple_state == kGrappleStowing)
                 ? "K = Deploy Grapple Point"
                 : "K = Stow Grapple Point");
    hud.Line(248, kColourCommand,
             (hatch_state == kHatchClosed || hatch_state == kHatchClosing) ? "G = Open CBM Hatch"
                                                                           : "G = Close CBM Hatch");
    hud.Line(264, kColourCommand, "J = Jettison Payload");
    if (trunk_jettisoned == 0) {
      hud.Line(280, kColourCommand, "M = Jettison Trunk");
      if (solar_deploy_state == kSolarStowed) {
        hud.Line(296, kColourCommand, "V = Deploy Solar Panels");
      } else if (solar_deploy_state == kSolarDeploying) {
        hud.Line(296, kColourActive, "Solar Panels Deploying");
      } else if (solar_deploy_state == kSolarDeployed) {
        hud.Line(296, kColourCommand, "B = Solar Panels Tracking/Lock");
      }
      if (solar_track_state == kSolarTracking) {
        hud.Line(312, kColourActive, "Tracking");
      } else if (solar_track_state == kSolarLocking) {
        hud.Line(312, kColourActive, "Locking");
      } else if (solar_track_state == kSolarLocked) {
        hud.Line(312, kColourActive, "Locked");
      }
    }
    hud.Line(328, kColourCommand, "N = Toggle View Internal/External");
    hud.Line(344, kColourCommand, "C = Toggle HUD Info: Main/Reentry");
    return true;
  }

  if (edl_state == kEdlOff) {
    hud.Line(200, kColourCommand, "E = Auto EDL: OFF");
  } else {
    hud.Line(200, kColourActive, "E = Auto EDL: ON");
  }
  if (reentry_rcs_mode == kReentryRcsOff) {
    hud.Line(216, kColourCommand, "D = Roll/Yaw RCS: Normal");
  } else {
    hud.Line(216, kColourActive, "D = Roll/Yaw RCS: Reentry");
  }
  hud.Line(232, kColourCommand, "S = Set Reentry Target: %s", target_name);
  hud.Line(264, kColourActive, "Range %0.1fkm", target_range * 0.001);
  hud.Line(280, kColourActive, "Cross Range Error %0.1fkm", cross_range * 0.001);

  // The velocity heading is shown as the tracking gives it; the required
  // heading is brought back into 0..360 by one turn at most.
  double required_deg = required_heading * kDegPerRad;
  if (required_deg < 0) {
    required_deg += 360.0;
  } else if (required_deg > 360.0) {
    required_deg -= 360.0;
  }
  // "\xB0" is the one-byte degree sign of the host's character set.
  hud.Line(296, kColourActive, "Vel.Hdg. %0.2f\xB0", velocity_heading * kDegPerRad);
  hud.Line(312, kColourActive, "Req.Hdg. %0.2f\xB0", required_deg);
  hud.Line(344, kColourCommand, "N = Toggle View Internal/External");
  hud.Line(360, kColourCommand, "C = Toggle HUD Info: Main/Reentry");

  // The guidance mode, after the page's own lines; in the precision mode
  // its figures and warnings follow.
  if (guidance_mode != kGuidancePrecision) {
    hud.Line(376, kColourCommand, "L = Guidance: Classic");
    return true;
  }
  hud.Line(376, kColourActive, "L = Guidance: Precision");
  hud.Line(392, kColourActive, "Pred. Miss %0.2fkm Divert %0.2fkm", precision.predicted_miss * 0.001,
           precision.divert * 0.001);
  int row = 408;
  if ((precision.warnings & kWarnTargetOutOfReach) != 0) {
    hud.Line(row, kColourWarning, "TARGET OUT OF REACH");
    row += 16;
  }
  if ((precision.warnings & kWarnCannotStop) != 0) hud.Line(row, kColourWarning, "PROPELLANT CANNOT STOP");
  return true;
}
