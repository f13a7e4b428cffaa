// Aerodynamics and entry effects: the variable drag elements, the two entry
// airfoils of the bare capsule and their altitude scaling, the entry glow,
// the one-time heat-shield charring and the touchdown dust burst.
#include <cmath>

#include "module/ostrel1_capsule.h"

using namespace ostrel1;

namespace {

// The coefficient tables run from -180 deg to +180 deg in 22.5 deg steps.
// The host calls the coefficient functions inside its own step, so the step
// and its reciprocal are worked out once here rather than on every call.
const double kTableStep = 22.5 * kRadPerDeg;  // rad
const double kInvTableStep = 1.0 / kTableStep;
const int kTableSize = 17;

// Entry table: only feeds the induced drag of the bare capsule's drag polar.
// The airfoils use the same table with every sign reversed.
const double kEntryTable[kTableSize] = {0,    0.1,  0.2,  0.1, 0,    0.1,  0.2,  0.1, 0,
                                        -0.1, -0.2, -0.1, 0,   -0.1, -0.2, -0.1, 0};

// Linear interpolation in a 17-entry table over -pi..pi. The host promises
// an angle in that range; an angle outside it (or infinite) is held at the
// nearer end and a NaN angle is read as 0, so no index can leave the table
// and no NaN reaches the host's force sums.
double LookupAngle(const double (&table)[kTableSize], double angle) {
  if (std::isnan(angle)) angle = 0.0;
  if (angle < -kPi) angle = -kPi;
  if (angle > kPi) angle = kPi;
  const double a = (angle + kPi) * kInvTableStep;
  int i = static_cast<int>(a);
  if (i < 0) i = 0;
  if (i > kTableSize - 2) i = kTableSize - 2;
  // The fraction uses the unclamped position, so at +pi (i = 15, a = 16)
  // this lands on the last entry.
  return table[i] + (table[i + 1] - table[i]) * (a - i);
}

const double kAirfoilLiftGain = 18.0;      // lift coefficient per (sign-reversed) table unit
const double kAirfoilDragCoeff = 0.00001;  // the airfoils add next to no drag
const double kEntryBaseDrag = 2.5;         // blunt-body drag coefficient
const double kEntryAspectRatio = 0.16;
const double kEntryEfficiency = 0.2;

// Entry airfoil geometry.
const double kAirfoilChord = 1.4;  // m
const double kAirfoilArea = 3.0;   // m^2 at drag_scale 1
const double kAirfoilAspect = 1.0;
// Reference point, chord, area and aspect ratio are replaced; the function
// bit (0x02) is clear, so each airfoil keeps the function it was made with.
const DWORD kAirfoilEditFlags = 11101;

// Members in the host record's order.
PARTICLESTREAMSPEC StreamSpec(double srcsize, double srcrate, double v0, double srcspread, double lifetime,
                              double growthrate, double atmslowdown, int ltype, int levelmap, double lmin,
                              double lmax, int atmsmap, double amin, double amax, SURFHANDLE tex) {
  PARTICLESTREAMSPEC s{};
  s.flags = 0;
  s.srcsize = srcsize;
  s.srcrate = srcrate;
  s.v0 = v0;
  s.srcspread = srcspread;
  s.lifetime = lifetime;
  s.growthrate = growthrate;
  s.atmslowdown = atmslowdown;
  s.ltype = ltype;
  s.levelmap = levelmap;
  s.lmin = lmin;
  s.lmax = lmax;
  s.atmsmap = atmsmap;
  s.amin = amin;
  s.amax = amax;
  s.tex = tex;
  return s;
}

// Lighting: 0 emissive, 1 diffuse. Level map: 0 flat, 1 linear, 2 square
// root. Atmosphere map: 0 flat, 1 linear, 2 logarithmic.
const int kEmissive = 0, kDiffuse = 1;
const int kFlat = 0, kLinear = 1, kSquareRoot = 2, kLogarithmic = 2;

// Touchdown dust: the timer starts at 1 and the burst ends once it passes 2,
// i.e. after just over a second of steps below the dust altitude.
const double kDustAltitude = 4.0;  // m
const double kDustTimerStart = 1.0;
const double kDustTimerEnd = 2.0;
const double kDustSpent = -1.0;

// Charring: a dynamic pressure above the hard limit chars at once; a peak
// inside the band chars on the first step after it.
const double kCharBandLow = 6000.0;    // Pa
const double kCharHardLimit = 7000.0;  // Pa

const double kGlowRate = 0.02;  // glow level change per second
const DWORD kGlowMaterial = 9;  // the capsule material that glows

const DWORD kNoColourKey = 0xFFFFFFFF;
const int kCharredImageSize = 2048;  // px, square

}  // namespace

// ---------------------------------------------------------------- coefficients

void ostrel1_capsule::EntryLiftCoeff(double aoa, double, double, double *cl, double *cm, double *cd) {
  const double v = LookupAngle(kEntryTable, aoa);
  // The blunt body makes no lift of its own here; the table value only
  // shapes the drag polar.
  *cd = oapiGetInducedDrag(v, kEntryAspectRatio, kEntryEfficiency) + kEntryBaseDrag;
  *cm = 0.0;
  *cl = 0.0;
}

void ostrel1_capsule::VerticalLiftCoeff(double aoa, double, double, double *cl, double *cm, double *cd) {
  *cl = -kAirfoilLiftGain * LookupAngle(kEntryTable, aoa);
  *cm = 0.0;
  *cd = kAirfoilDragCoeff;
}

// The same law for sideslip: the horizontal airfoil is the vertical one
// turned a quarter turn about the axis.
void ostrel1_capsule::HorizontalLiftCoeff(double beta, double M, double Re, double *cl, double *cm,
                                          double *cd) {
  VerticalLiftCoeff(beta, M, Re, cl, cm, cd);
}

// ---------------------------------------------------------------- class set-up

void ostrel1_capsule::DefineDragElements() {
  // The host reads the levels through these addresses every step; drag_scale
  // follows altitude once the trunk is gone, aux_drag_level stays 0.
  CreateVariableDragElement(&drag_scale, 1.0, _V(0, -0.044, 0.25));
  CreateVariableDragElement(&drag_scale, 19.0, _V(0, 0, 0));
  CreateVariableDragElement(&aux_drag_level, 3.0, _V(0, -1, 20));
}

void ostrel1_capsule::DefineParticleStreams() {
  PARTICLESTREAMSPEC dust = StreamSpec(0.75, 400, 50, 0.1, 0.8, 5, 40, kDiffuse, kSquareRoot, 0.4, 0.4,
                                       kLogarithmic, 7e-8, 1, nullptr);
  touchdown_stream = AddParticleStream(&dust, _V(0, 0, -3), _V(0, 0, -1), &touchdown_stream_level);

  SURFHANDLE reentry_glow_texture = oapiRegisterParticleTexture("ostrel1/reentry_contrail");
  PARTICLESTREAMSPEC glow = StreamSpec(3, 40, 1, 0.008, 0.2, 2, 10, kEmissive, kLinear, 0, 1, kFlat, 0.6, 0.6,
                                       reentry_glow_texture);
  // Lives as long as the vessel; its level is glow_target itself.
  AddParticleStream(&glow, _V(0, 0, 0), _V(0, 0, -1), &glow_target);
}

// ---------------------------------------------------------------- bare capsule

void ostrel1_capsule::CreateEntryAerodynamics() {
  airfoil_vertical = CreateAirfoil2(LIFT_VERTICAL, _V(0, 0, 0), VerticalLiftCoeff, kAirfoilChord,
                                    kAirfoilArea, kAirfoilAspect);
  airfoil_horizontal = CreateAirfoil2(LIFT_HORIZONTAL, _V(0, 0, 0), HorizontalLiftCoeff, kAirfoilChord,
                                      kAirfoilArea, kAirfoilAspect);

  SURFHANDLE reentry_plasma_texture = oapiRegisterExhaustTexture("contrail3");
  PARTICLESTREAMSPEC plasma_a = StreamSpec(3, 30, 0, 0.004, 0.2, 2, 1, kEmissive, kFlat, 0, 0.5, kLinear,
                                           4.5e7, 6e7, reentry_plasma_texture);
  PARTICLESTREAMSPEC plasma_b =
      StreamSpec(3, 20, 0, 0.008, 0.4, 20, 2, kDiffuse, kFlat, 0.25, 0.75, kLinear, 3e7, 6e7, nullptr);
  AddReentryStream(&plasma_a);
  AddReentryStream(&plasma_b);
}

void ostrel1_capsule::UpdateEntryAerodynamics(double altitude, double density) {
  // 0.65 up to 50 km, linear to 1 at 200 km, 1 above.
  drag_scale = Limit((altitude - 50000.0) * 0.35 / 150000.0 + 0.65, 0.65, 1.0);

  // As drag_scale falls the drag elements lose drag and the airfoils grow,
  // so the bare capsule flies with more lift relative to drag lower down.
  const double area = kAirfoilArea / drag_scale;
  EditAirfoil(airfoil_vertical, kAirfoilEditFlags, _V(0, 0, 0), EntryLiftCoeff, kAirfoilChord, area,
              kAirfoilAspect);
  EditAirfoil(airfoil_horizontal, kAirfoilEditFlags, _V(0, 0, 0), EntryLiftCoeff, kAirfoilChord, area,
              kAirfoilAspect);

  // Glow starts above Mach 10 and 3e-5 kg/m^3; full from Mach 14 and 1.3e-4 kg/m^3.
  const double m = Limit((GetMachNumber() - 10.0) * 0.25, 0.0, 1.0);
  const double d = Limit((density * 100000.0 - 3.0) / 10.0, 0.0, 1.0);
  glow_target = Limit(m * d, 0.0, 1.0);
}

// ---------------------------------------------------------------- touchdown

void ostrel1_capsule::UpdateTouchdownDust(double altitude) {
  // Armed only at exactly 0, so a bounce or a reload after the burst never
  // raises a second one.
  if (altitude < kDustAltitude && touchdown_timer == 0.0) touchdown_timer = kDustTimerStart;

  if (touchdown_timer > 0.0) {
    touchdown_timer += sim_dt;
    touchdown_stream_level = 1.0;
    if (touchdown_timer > kDustTimerEnd) {
      touchdown_timer = kDustSpent;
      touchdown_stream_level = 0.0;
      DelExhaustStream(touchdown_stream);
      // The host has dropped the stream; keep no handle to it.
      touchdown_stream = nullptr;
    }
  } else {
    touchdown_stream_level = 0.0;
  }
}

// ---------------------------------------------------------------- charring and glow

void ostrel1_capsule::CheckHeatShieldCharring() {
  const double q = GetDynPressure();
  bool char_now = false;
  if (q > kCharHardLimit) {
    char_now = true;
  } else if (q > kCharBandLow) {
    // Inside the band the peak is only known once q starts to fall.
    if (q < peak_dyn_pressure) {
      char_now = true;
    } else {
      peak_dyn_pressure = q;
    }
  }
  if (char_now) {
    heatshield_charred = 1;
    ApplyCharredTexture();
  }
}

void ostrel1_capsule::ApplyCharredTexture() {
  const MESHHANDLE meshes[2] = {capsule_mesh, hatch_mesh};
  for (MESHHANDLE mesh : meshes) {
    SURFHANDLE target = oapiGetTextureHandle(mesh, 1);
    // A mesh or image that failed to load leaves nothing to blit from or to.
    if (target == nullptr || charred_texture == nullptr) continue;
    oapiBlt(target, charred_texture, 0, 0, 0, 0, kCharredImageSize, kCharredImageSize, kNoColourKey);
  }
}

void ostrel1_capsule::UpdateHeatGlow() {
  const double step = kGlowRate * post_step_dt;
  if (glow_target > glow_level) {
    glow_level += step;
  } else if (glow_target < glow_level) {
    glow_level -= step;
  }
  glow_level = Limit(glow_level, 0.0, 1.0);

  MATERIAL *mat = oapiMeshMaterial(capsule_mesh, kGlowMaterial);
  if (mat == nullptr) return;
  mat->emissive.r = static_cast<float>(glow_level);
  mat->emissive.g = static_cast<float>(0.25 * glow_level);
  mat->emissive.b = 0.0f;
  mat->emissive.a = 1.0f;
  // The template keeps the colour, so a visual built later starts from it;
  // the device copy only exists while the vessel has a visual.
  if (capsule_devmesh != nullptr) oapiSetMaterial(capsule_devmesh, kGlowMaterial, mat);
}

// Only a charred shield glows, as in the post-step: a clean capsule must not
// start to glow because the crew switched views and a visual was rebuilt.
void ostrel1_capsule::clbkVisualCreated(VISHANDLE vis, int) {
  capsule_devmesh = GetDevMesh(vis, kMeshCapsule);
  if (heatshield_charred == 1) UpdateHeatGlow();
}

// Our choice: the host tells us when the visual goes, so the handle is
// dropped with it and the glow update stops writing into a dead device mesh.
void ostrel1_capsule::clbkVisualDestroyed(VISHANDLE, int) { capsule_devmesh = nullptr; }
