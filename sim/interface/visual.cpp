// Visuals: the device copies of a vessel's meshes a renderer would hold, and
// the material writes that go into them.
#include <memory>
#include <string>
#include <vector>

#include "host/oapi.h"
#include "host/vessel.h"
#include "sim/world/world.h"

namespace sim {

Visual *World::CreateVisual(Vessel *v) {
  if (FindVessel(static_cast<OBJHANDLE>(v)) == nullptr) return nullptr;
  // One visual per vessel: a second request hands back the one there is.
  if (v->visual) return v->visual.get();
  auto vis = std::make_unique<Visual>();
  vis->vessel = v;
  for (const MeshSlot &slot : v->meshes)
    vis->meshes.push_back(!slot.deleted && slot.mesh != nullptr ? std::make_unique<MeshTemplate>(*slot.mesh)
                                                                : nullptr);
  v->visual = std::move(vis);
  Visual *raw = v->visual.get();
  if (VESSEL2 *cb = Callbacks(v)) {
    ++callback_depth;
    cb->clbkVisualCreated(raw, 1);
    --callback_depth;
  }
  return raw;
}

void World::DestroyVisual(Vessel *v) {
  if (FindVessel(static_cast<OBJHANDLE>(v)) == nullptr || !v->visual) return;
  if (VESSEL2 *cb = Callbacks(v)) {
    ++callback_depth;
    cb->clbkVisualDestroyed(v->visual.get(), 0);
    --callback_depth;
  }
  v->visual.reset();
}

bool World::OwnsDevMesh(const void *m) const {
  if (m == nullptr) return false;
  for (const auto &v : vessels_) {
    if (!v->visual) continue;
    for (const auto &dm : v->visual->meshes)
      if (dm.get() == m) return true;
  }
  return false;
}

}  // namespace sim

DEVMESHHANDLE VESSEL::GetDevMesh(VISHANDLE vis, UINT idx) const {
  sim::Vessel *v = sim::Rec(this);
  if (v == nullptr || vis == nullptr || v->visual.get() != vis) return nullptr;
  if (idx >= v->visual->meshes.size()) return nullptr;
  return v->visual->meshes[idx].get();
}

int oapiSetMaterial(DEVMESHHANDLE hMesh, int matidx, const MATERIAL *mat) {
  sim::World *w = sim::World::Current();
  // A handle kept past its visual's end must not be written through.
  if (w == nullptr || mat == nullptr || !w->OwnsDevMesh(hMesh)) return 1;
  auto *mesh = static_cast<sim::MeshTemplate *>(hMesh);
  if (matidx < 0 || static_cast<size_t>(matidx) >= mesh->materials.size()) return 2;
  mesh->materials[matidx] = *mat;
  return 0;
}
