// The folding solar-array wings and their sun-tracking mount, as animated on
// the trunk mesh. The capsule (trunk mesh at index 2) and the separated trunk
// (its own mesh at index 0) build their animations from this one table, so
// the wings look the same before and after separation.
#pragma once

#include <vector>

#include "host/vessel.h"
#include "module/units.h"

namespace ostrel1 {
namespace solar_array {

// The tracking mount: a group-less rotation about x, one full turn over the
// animation's range. It carries both wings as their common parent.
const VECTOR3 kTrackRef = {0, 0, 0};
const VECTOR3 kTrackAxis = {1, 0, 0};
const double kTrackAngleDeg = 360.0;

// The panels fold about axes parallel to z. The mesh holds them spread out,
// so the animation folds them: state 0 deployed, 0.8..1 fully folded.
const VECTOR3 kPanelAxis = {0, 0, 1};
const double kDeployRangeEnd = 0.8;
const int kPanelCount = 8;

struct Panel {
  UINT group;   // trunk mesh group
  VECTOR3 ref;  // hinge point on the trunk mesh, m
  double angle_deg;
  int parent;  // index of the panel it hangs on; -1: the tracking mount
};

// Panels 1..4 form the +x wing, 5..8 the -x wing, each hanging on the one
// inboard of it.
const Panel kPanels[kPanelCount] = {
    {1, {1.733, 0, 0}, 100, -1},     {2, {2.959, -0.01, 0}, -180, 0},  {3, {4.603, 0.01, 0}, 180, 1},
    {4, {6.251, -0.01, 0}, -180, 2}, {5, {-1.733, 0, 0}, 100, -1},     {6, {-2.959, 0.011, 0}, -180, 4},
    {7, {-4.603, -0.01, 0}, 180, 5}, {8, {-6.251, 0.011, 0}, -180, 6},
};

// The transform records of one vessel class's two solar animations. The host
// keeps their addresses (and those of the group lists) for as long as the
// animations exist, so an owner keeps one set alive for the whole module and
// shares it between its instances.
class Transforms {
 public:
  explicit Transforms(UINT mesh)
      : track(mesh, nullptr, 0, kTrackRef, kTrackAxis, static_cast<float>(kTrackAngleDeg * kRadPerDeg)) {
    panels.reserve(kPanelCount);  // never grows again: the host holds element addresses
    for (int i = 0; i < kPanelCount; ++i) {
      groups[i] = kPanels[i].group;
      panels.emplace_back(mesh, &groups[i], 1, kPanels[i].ref, kPanelAxis,
                          static_cast<float>(kPanels[i].angle_deg * kRadPerDeg));
    }
  }
  Transforms(const Transforms &) = delete;
  Transforms &operator=(const Transforms &) = delete;

  // Creates the tracking animation, then the deployment animation whose
  // wings hang on the tracking mount. Both start at state 0.
  void Define(const VESSEL &v, UINT *track_anim, UINT *deploy_anim) {
    *track_anim = v.CreateAnimation(0.0);
    ANIMATIONCOMPONENT_HANDLE mount = v.AddAnimationComponent(*track_anim, 0.0, 1.0, &track);
    *deploy_anim = v.CreateAnimation(0.0);
    ANIMATIONCOMPONENT_HANDLE handles[kPanelCount];
    for (int i = 0; i < kPanelCount; ++i) {
      ANIMATIONCOMPONENT_HANDLE parent = kPanels[i].parent < 0 ? mount : handles[kPanels[i].parent];
      handles[i] = v.AddAnimationComponent(*deploy_anim, 0.0, kDeployRangeEnd, &panels[i], parent);
    }
  }

  MGROUP_ROTATE track;
  std::vector<MGROUP_ROTATE> panels;
  UINT groups[kPanelCount];
};

}  // namespace solar_array
}  // namespace ostrel1
