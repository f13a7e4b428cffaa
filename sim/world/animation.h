// Pose queries: where the host's animations have moved a vessel's mesh
// groups at the present animation states.
//
// A group is moved by every animation component whose transform names it
// (same mesh index, group listed), each at its own progress
//   f = clamp((state - state0) / (state1 - state0), 0, 1)
// of its own animation's state (a component with state0 == state1 jumps:
// f = 1 once state >= state1). A rotation turns by f * angle about the line
// through ref along axis; a translation moves by f * shift. A child is moved
// by its own transform first, then by its parent's, its grandparent's and so
// on, each ancestor at the progress of its own animation. Where several
// components name the same group, their chains apply in the order the
// components were added.
//
// Rotations follow the physical right-hand rule expressed in the host's
// left-handed frames: a positive angle about +x turns +z towards +y, about +y
// turns +x towards +z (so +z towards -x), about +z turns +y towards +x.
//
// Points and directions are in the mesh's own coordinates unless a function
// says "Vessel": those add the mesh slot's offset, giving vessel coordinates.
#pragma once

#include <vector>

#include "sim/world/records.h"

namespace sim {

// Local progress of one component at its animation's present state.
double ComponentProgress(const Vessel &v, const AnimationComponent &c);

// A point given in rest mesh coordinates, moved by one component's chain
// (the component, then its ancestors). Null component: unmoved.
VECTOR3 ComponentPoint(const Vessel &v, const AnimationComponent *c, const VECTOR3 &p);
// The same for a direction (rotations only, translations do not apply).
VECTOR3 ComponentDirection(const Vessel &v, const AnimationComponent *c, const VECTOR3 &d);

// A point of a group (rest mesh coordinates in, animated mesh coordinates
// out), moved by every component that names the group.
VECTOR3 AnimatedPoint(const Vessel &v, UINT mesh, UINT group, const VECTOR3 &p);
// The same for a direction attached to the group (a hinge line, a normal).
VECTOR3 AnimatedDirection(const Vessel &v, UINT mesh, UINT group, const VECTOR3 &d);

// True when the mesh slot holds a loaded mesh with that group.
bool HasGroup(const Vessel &v, UINT mesh, UINT group);
// Centroid of the group's vertices at rest, and animated. Both give NaN
// components when the slot has no loaded mesh or the mesh lacks the group.
VECTOR3 GroupRestCentroid(const Vessel &v, UINT mesh, UINT group);
VECTOR3 GroupCentroid(const Vessel &v, UINT mesh, UINT group);
// The animated centroid in vessel coordinates (plus the slot's offset).
VECTOR3 VesselGroupCentroid(const Vessel &v, UINT mesh, UINT group);

// Animated vertex positions of a group (mesh coordinates); empty when the
// group does not exist.
std::vector<VECTOR3> AnimatedVertices(const Vessel &v, UINT mesh, UINT group);

// Rotation of a vector by angle (rad) about a unit axis under the host's
// convention above. Exposed so tests and tools use the same rule.
VECTOR3 RotateAboutAxisHost(const VECTOR3 &v, const VECTOR3 &axis, double angle);

// Host-internal: reports (World::Message) every group that an animation
// component of this vessel names on mesh slot `mesh` and that the loaded mesh
// there lacks. Run when a component is added and when a mesh is added.
void CheckAnimationGroups(Vessel &v, UINT mesh);
void CheckComponentGroups(Vessel &v, const AnimationComponent &c);

}  // namespace sim
