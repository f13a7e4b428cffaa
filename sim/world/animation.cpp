// Animations: the VESSEL operations that define and set them, and the pose
// queries that tell where they have moved a mesh group.
#include "sim/world/animation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "host/vessel.h"
#include "sim/world/world.h"

namespace sim {

namespace {

// Marks a centroid that does not exist. It fills all three components at once, so callers need
// test only x.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void HostWarn(const std::string &m) {
  if (World *w = World::Current()) w->Warn(m);
}

// The group list is read through the transform at each query. A null list names no group, whatever
// ngrp says.
bool NamesGroup(const MGROUP_TRANSFORM &t, UINT mesh, UINT group) {
  if (t.mesh != mesh || t.grp == nullptr) return false;
  for (UINT i = 0; i < t.ngrp; ++i)
    if (t.grp[i] == group) return true;
  return false;
}

// One component's own transform at progress f, applied to a point (with
// translation) or a direction (without).
VECTOR3 ApplyOwn(const AnimationComponent &c, double f, const VECTOR3 &p, bool is_point) {
  const MGROUP_TRANSFORM *t = c.transform;
  // Progress 0 returns the input bit for bit, so a group at rest picks up no rounding from a
  // rotation by 0.
  if (t == nullptr || f == 0.0) return p;
  switch (t->Type()) {
    case MGROUP_TRANSFORM::ROTATE: {
      const auto *r = static_cast<const MGROUP_ROTATE *>(t);
      const double len = length(r->axis);
      // Written as a negation so that a NaN length is caught along with a zero one; the division
      // below would turn either into NaN coordinates.
      if (!(len > 0.0)) return p;
      const VECTOR3 axis = r->axis / len;
      const double angle = f * static_cast<double>(r->angle);
      if (!is_point) return RotateAboutAxisHost(p, axis, angle);
      // Turns about the line through ref: ref is moved to the origin and back. With ref (0,1,0),
      // axis +x and a quarter turn, (0,1,1) becomes (0,0,1), then (0,1,0), and ends at (0,2,0).
      return r->ref + RotateAboutAxisHost(p - r->ref, axis, angle);
    }
    case MGROUP_TRANSFORM::TRANSLATE: {
      const auto *s = static_cast<const MGROUP_TRANSLATE *>(t);
      return is_point ? p + s->shift * f : p;
    }
    default:
      // Scaling and null transforms move nothing here; the module uses
      // neither.
      return p;
  }
}

// Carries p from the component up to its root, each step working on the result of the one before.
// As the child goes first, every ancestor still finds the point where its own ref and axis, given
// in rest coordinates, apply. Ancestors past the 256th step are not applied.
VECTOR3 ApplyChain(const Vessel &v, const AnimationComponent *c, VECTOR3 p, bool is_point) {
  // Guard against a cycle a broken record could hold; a real chain is short.
  for (int depth = 0; c != nullptr && depth < 256; ++depth, c = c->parent)
    p = ApplyOwn(*c, ComponentProgress(v, *c), p, is_point);
  return p;
}

// Each matching chain starts from where the last one left p, so the order of animation_components
// matters. When a child and its parent both name the group, the parent's transform acts twice:
// once within the child's chain and once through its own.
VECTOR3 ApplyAllNaming(const Vessel &v, UINT mesh, UINT group, VECTOR3 p, bool is_point) {
  for (const auto &c : v.animation_components)
    if (c->transform != nullptr && NamesGroup(*c->transform, mesh, group))
      p = ApplyChain(v, c.get(), p, is_point);
  return p;
}

// The one test of whether a group can be read: the slot exists, is not deleted, has its mesh
// loaded, and the mesh has that many groups. The pointer leads into the mesh and lasts no longer
// than its group list.
const MeshGroup *FindGroup(const Vessel &v, UINT mesh, UINT group) {
  if (mesh >= v.meshes.size()) return nullptr;
  const MeshSlot &slot = v.meshes[mesh];
  if (slot.deleted || slot.mesh == nullptr || group >= slot.mesh->groups.size()) return nullptr;
  return &slot.mesh->groups[group];
}

// Compares addresses and never reads through h, so a stale handle or one from another vessel can
// be asked about.
bool ValidComponent(const Vessel &v, const void *h) {
  for (const auto &c : v.animation_components)
    if (c.get() == h) return true;
  return false;
}

}  // namespace

VECTOR3 RotateAboutAxisHost(const VECTOR3 &v, const VECTOR3 &axis, double angle) {
  // Rodrigues' formula with the physical cross product, which in the host's
  // left-handed components is the negative of crossp.
  const double c = std::cos(angle), s = std::sin(angle);
  // The axis must have length 1. For a quarter turn of (0,0,1) about +x, c is 0 and s is 1; crossp
  // gives (0,-1,0), and subtracting it yields (0,1,0): +z has gone to +y.
  return v * c - crossp(axis, v) * s + axis * (dotp(axis, v) * (1.0 - c));
}

// state0 may lie above state1, which runs the motion backwards: from 0.6 to 0.2, state 0.5 gives
// -0.1 / -0.4 = 0.25. An unknown animation gives 0, which leaves points unmoved.
double ComponentProgress(const Vessel &v, const AnimationComponent &c) {
  if (c.animation >= v.animations.size()) return 0.0;
  const double state = v.animations[c.animation].state;
  const double span = c.state1 - c.state0;
  if (span == 0.0) return state >= c.state1 ? 1.0 : 0.0;
  const double f = (state - c.state0) / span;
  return std::clamp(f, 0.0, 1.0);
}

VECTOR3 ComponentPoint(const Vessel &v, const AnimationComponent *c, const VECTOR3 &p) {
  return ApplyChain(v, c, p, true);
}

VECTOR3 ComponentDirection(const Vessel &v, const AnimationComponent *c, const VECTOR3 &d) {
  return ApplyChain(v, c, d, false);
}

// Does not check that the group exists: one that no component names comes back unmoved, so
// HasGroup has to tell the two cases apart.
VECTOR3 AnimatedPoint(const Vessel &v, UINT mesh, UINT group, const VECTOR3 &p) {
  return ApplyAllNaming(v, mesh, group, p, true);
}

VECTOR3 AnimatedDirection(const Vessel &v, UINT mesh, UINT group, const VECTOR3 &d) {
  return ApplyAllNaming(v, mesh, group, d, false);
}

bool HasGroup(const Vessel &v, UINT mesh, UINT group) { return FindGroup(v, mesh, group) != nullptr; }

// The plain mean of the vertices, not weighted by area; a position stored twice counts twice. A
// group without vertices gives NaN too.
VECTOR3 GroupRestCentroid(const Vessel &v, UINT mesh, UINT group) {
  const MeshGroup *g = FindGroup(v, mesh, group);
  if (g == nullptr || g->vertices.empty()) return {kNaN, kNaN, kNaN};
  VECTOR3 sum{0, 0, 0};
  for (const VECTOR3 &p : g->vertices) sum += p;
  return sum / static_cast<double>(g->vertices.size());
}

VECTOR3 GroupCentroid(const Vessel &v, UINT mesh, UINT group) {
  // Every transform is affine, so the centroid moves as a point does.
  const VECTOR3 rest = GroupRestCentroid(v, mesh, group);
  if (std::isnan(rest.x)) return rest;
  return AnimatedPoint(v, mesh, group, rest);
}

VECTOR3 VesselGroupCentroid(const Vessel &v, UINT mesh, UINT group) {
  const VECTOR3 c = GroupCentroid(v, mesh, group);
  if (std::isnan(c.x)) return c;
  // The index is in range here, since a missing slot has already returned NaN. The offset comes
  // last because refs and axes are in mesh coordinates.
  return c + v.meshes[mesh].offset;
}

// Keeps the order of the mesh's vertices, so indices into the group stay good for the result.
std::vector<VECTOR3> AnimatedVertices(const Vessel &v, UINT mesh, UINT group) {
  std::vector<VECTOR3> out;
  const MeshGroup *g = FindGroup(v, mesh, group);
  if (g == nullptr) return out;
  out.reserve(g->vertices.size());
  for (const VECTOR3 &p : g->vertices) out.push_back(AnimatedPoint(v, mesh, group, p));
  return out;
}

// Only warns; the component stays in use. A mesh not loaded yet is passed over in silence, and
// CheckAnimationGroups looks again once it is there.
void CheckComponentGroups(Vessel &v, const AnimationComponent &c) {
  const MGROUP_TRANSFORM *t = c.transform;
  if (t == nullptr || t->grp == nullptr || t->mesh >= v.meshes.size()) return;
  const MeshSlot &slot = v.meshes[t->mesh];
  if (slot.deleted || slot.mesh == nullptr) return;
  for (UINT i = 0; i < t->ngrp; ++i) {
    if (t->grp[i] < slot.mesh->groups.size()) continue;
    HostWarn("vessel '" + v.name + "': animation " + std::to_string(c.animation) + " moves group " +
                std::to_string(t->grp[i]) + " of mesh " + std::to_string(t->mesh) + " '" + slot.name +
                "', which has only " + std::to_string(slot.mesh->groups.size()) + " groups");
  }
}

void CheckAnimationGroups(Vessel &v, UINT mesh) {
  for (const auto &c : v.animation_components)
    if (c->transform != nullptr && c->transform->mesh == mesh) CheckComponentGroups(v, *c);
}

}  // namespace sim

// ---------------- VESSEL operations ----------------

UINT VESSEL::CreateAnimation(double initial_state) const {
  sim::Vessel *v = sim::Rec(this);
  if (v == nullptr) return 0;
  sim::Animation a;
  // A NaN initial state would poison every pose; start such an animation at 0.
  const double s = std::isnan(initial_state) ? 0.0 : std::clamp(initial_state, 0.0, 1.0);
  // SetAnimation changes state alone, so default_state keeps the starting value.
  a.default_state = s;
  a.state = s;
  v->animations.push_back(std::move(a));
  return static_cast<UINT>(v->animations.size() - 1);
}

ANIMATIONCOMPONENT_HANDLE VESSEL::AddAnimationComponent(UINT anim, double state0, double state1,
                                                        MGROUP_TRANSFORM *trans,
                                                        ANIMATIONCOMPONENT_HANDLE parent) const {
  sim::Vessel *v = sim::Rec(this);
  if (v == nullptr) return nullptr;
  // A NaN limit would pass through the clamp in ComponentProgress into every point moved. Limits
  // outside 0 to 1 are accepted as given.
  if (anim >= v->animations.size() || trans == nullptr || std::isnan(state0) || std::isnan(state1)) {
    sim::HostWarn("vessel '" + v->name + "': AddAnimationComponent refused (animation " +
                     std::to_string(anim) + (trans == nullptr ? ", no transform)" : ")"));
    return nullptr;
  }
  sim::AnimationComponent *par = nullptr;
  if (parent != nullptr) {
    // The handle is untyped, so it must be found in this vessel's list before the cast. As a
    // parent must already exist, chains built here cannot loop.
    if (!sim::ValidComponent(*v, parent)) {
      sim::HostWarn("vessel '" + v->name + "': AddAnimationComponent with an unknown parent handle");
      return nullptr;
    }
    par = static_cast<sim::AnimationComponent *>(parent);
  }
  auto c = std::make_unique<sim::AnimationComponent>();
  c->animation = anim;
  c->state0 = state0;
  c->state1 = state1;
  // Kept by address, not copied: the transform and its group list must outlive every pose query
  // that reads them.
  c->transform = trans;
  c->parent = par;
  // Taken before the move empties c. The vessel's list owns the component; the animation, the
  // parent and the module only hold its address.
  sim::AnimationComponent *raw = c.get();
  v->animation_components.push_back(std::move(c));
  v->animations[anim].components.push_back(raw);
  if (par != nullptr) par->children.push_back(raw);
  sim::CheckComponentGroups(*v, *raw);
  return raw;
}

// Nothing is moved here: the pose queries work from the stored state when asked. A state out of
// range is clamped and still counts as success, so 1.2 stores 1.
bool VESSEL::SetAnimation(UINT anim, double state) const {
  sim::Vessel *v = sim::Rec(this);
  if (v == nullptr || anim >= v->animations.size() || std::isnan(state)) return false;
  v->animations[anim].state = std::clamp(state, 0.0, 1.0);
  return true;
}

// An unknown animation reads as 0, the same as one at its start.
double VESSEL::GetAnimation(UINT anim) const {
  sim::Vessel *v = sim::Rec(this);
  if (v == nullptr || anim >= v->animations.size()) return 0.0;
  return v->animations[anim].state;
}
