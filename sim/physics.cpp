// PLACEHOLDER: the integrator lands with the physics work.
#include "sim/world.h"
namespace sim {
void AdvancePhysics(World &, double) {}
}  // namespace sim
